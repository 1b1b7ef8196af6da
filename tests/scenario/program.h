// The running program for scenario tests: its own X server, the program
// started in a start directory, real pointer input, screenshots and the
// logs of the boxes it showed and the shell calls it made.
#pragma once

#include <QImage>

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/process.h"
#include "support/x_display.h"

namespace scenario {

std::string binDir();
using testsupport::output;
using testsupport::run;

using testsupport::Display;
using testsupport::Wm;

// A visible top-level window of the program: its client area on the screen.
struct Window {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

class Program {
public:
    // Starts exe (the program by default) in dir on display, with boxes
    // answered and logged and shell calls logged instead of made.
    Program(const Display& display, const std::string& dir, const std::string& exe = {},
            const std::vector<std::string>& extraEnv = {});
    ~Program();

    // Waits until the process ends; its exit code, or -1 on timeout/signal.
    int wait(int timeoutMs);
    bool running();
    QImage screenshot(const std::string& saveAs = {});
    // Waits until the pixel at (x, y) has the colour rgb (0xRRGGBB).
    bool waitForPixel(int x, int y, unsigned rgb, int timeoutMs);
    void click(int x, int y);
    void wheel(int x, int y, bool towardsUser, int notches);
    void hover(int x, int y);
    // A key to the window with the keyboard focus, given first to windowId if named.
    void key(const std::string& keysym, const std::string& windowId = {});

    // The program's visible top-level windows (boxes, dialogs, tooltips too).
    std::vector<Window> windows();
    // Waits until one of them satisfies wanted; polls the X server.
    std::optional<Window> waitForWindow(const std::function<bool(const Window&)>& wanted, int timeoutMs);
    // Waits until a screenshot satisfies wanted; the last one taken is kept in last.
    bool waitForScreen(const std::function<bool(const QImage&)>& wanted, int timeoutMs, QImage* last = nullptr);
    // The X names (WM_NAME and _NET_WM_NAME, as xprop prints them) of each
    // visible top-level window of the program.
    std::vector<std::string> windowNames();

    std::vector<std::string> boxes() const;       // lines of the box log
    std::vector<std::string> shellCalls() const;  // lines of the shell log
    // Waits until the box log holds a line containing text.
    bool waitForBox(const std::string& text, int timeoutMs);
    // Waits until the box log holds count lines containing text.
    bool waitForBoxes(const std::string& text, size_t count, int timeoutMs);
    size_t boxCount(const std::string& text) const;
    // Waits until the shell log holds a line containing text.
    bool waitForShellCall(const std::string& text, int timeoutMs);

private:
    std::string display_;
    std::string dir_;
    std::string boxLog_;
    std::string shellLog_;
    pid_t pid_ = -1;
    int status_ = -1;
};

unsigned pixel(const QImage& image, int x, int y);  // 0xRRGGBB

}  // namespace scenario
