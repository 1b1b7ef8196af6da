// The running program for scenario tests: its own X server, the program
// started in a start directory, real pointer input, screenshots and the
// logs of the boxes it showed and the shell calls it made.
#pragma once

#include <QImage>

#include <string>
#include <sys/types.h>
#include <vector>

namespace scenario {

std::string binDir();
// Runs a command (no shell) and returns its exit code; -1 when it could not run.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, bool quiet = false);
// Runs a command (no shell) and returns what it wrote to its standard output.
std::string output(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// An Xvfb server of its own, so scenario tests can run side by side.
class Display {
public:
    Display(int width, int height);
    ~Display();
    bool ok() const { return number_ >= 0; }
    std::string name() const { return ":" + std::to_string(number_); }

private:
    pid_t pid_ = -1;
    int number_ = -1;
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
    void key(const std::string& keys);  // xdotool key names, e.g. "Down"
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
