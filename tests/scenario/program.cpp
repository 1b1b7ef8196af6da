/*
 * Drives one spawned instance of the program on a given X display for scenario tests. The
 * constructor starts the process with an environment that has it answer and log its boxes and log
 * its shell calls, and later calls poll the process through waitpid, the screen through a
 * screenshot helper, or the two log files. Pointer and key input go through xdotool, and window
 * geometry and names through xwininfo and xprop, each run as a child on the same DISPLAY. Every
 * waiting helper polls at a fixed step until its timeout, so a timeout of zero or less fails
 * without looking once. running() stores the exit status in status_, which wait() then reports.
 */
#include "program.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace scenario {

namespace {

using testsupport::spawn;

// A missing or unreadable file gives an empty list, so a log the program never wrote reads as no
// boxes or no calls.
std::vector<std::string> lines(const std::string& file)
{
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// The directory of the built binaries, fixed at build time by the NOCTEL_BIN_DIR definition.
std::string binDir() { return NOCTEL_BIN_DIR; }

Program::Program(const Display& display, const std::string& dir, const std::string& exe,
                 const std::vector<std::string>& extraEnv)
    : display_(display.name()), dir_(dir), boxLog_(dir + "/.boxes.log"), shellLog_(dir + "/.shell.log")
{
    std::vector<std::string> env = extraEnv;  // before the defaults: the first of a name counts
    env.insert(env.end(), {"DISPLAY=" + display_, "NOCTEL_TEST_AUTOANSWER=1", "NOCTEL_TEST_BOXLOG=" + boxLog_,
                           "NOCTEL_TEST_SHELLLOG=" + shellLog_, "QT_QPA_PLATFORM=xcb"});
    // An empty exe selects the built program in binDir(); pid_ keeps spawn's result, and running()
    // treats a value of zero or below as no child.
    pid_ = spawn({exe.empty() ? binDir() + "/noctel" : exe}, env, dir.c_str());
}

Program::~Program()
{
    // The SIGKILL is followed by waitpid so the child is reaped; a child that running() already
    // reaped is left alone.
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Program::running()
{
    // Once status_ is set the child has been reaped, so the stored answer stands and waitpid is
    // not called on that pid again.
    if (pid_ <= 0 || status_ != -1) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    // A normal exit keeps its code; a death by signal is stored as 1000 plus the signal number, so
    // SIGKILL (9) gives 1009, which wait() turns into -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return false;
}

int Program::wait(int timeoutMs)
{
    // Polls every 50 ms, so 15000 means up to 300 checks; a signal-ended process reports -1 just
    // like a timeout.
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (!running()) return status_ >= 1000 ? -1 : status_;
        sleepMs(50);
    }
    return -1;
}

QImage Program::screenshot(const std::string& saveAs)
{
    // Without saveAs every shot overwrites the same .screen.png in the start directory.
    const std::string file = saveAs.empty() ? dir_ + "/.screen.png" : saveAs;
    // A failed screenshot run gives a null QImage, which the waiting helpers treat as no match.
    if (run({binDir() + "/screenshot", file}, {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"}) != 0) return {};
    return QImage(QString::fromStdString(file));
}

bool Program::waitForPixel(int x, int y, unsigned rgb, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 200) {
        QImage shot = screenshot();
        // pixel() drops the alpha byte, so rgb is compared as 0xRRGGBB.
        if (!shot.isNull() && pixel(shot, x, y) == rgb) return true;
        sleepMs(200);
    }
    return false;
}

void Program::click(int x, int y)
{
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, {"DISPLAY=" + display_});
    // The pause lets the pointer motion land before the press, so the click reaches the window
    // under the new position.
    sleepMs(100);
    run({"xdotool", "click", "1"}, {"DISPLAY=" + display_});
}

void Program::wheel(int x, int y, bool towardsUser, int notches)
{
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, {"DISPLAY=" + display_});
    for (int i = 0; i < notches; ++i) {
        // X button 5 scrolls towards the user and 4 away; one click per notch, 50 ms apart.
        run({"xdotool", "click", towardsUser ? "5" : "4"}, {"DISPLAY=" + display_});
        sleepMs(50);
    }
}

void Program::hover(int x, int y)
{
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, {"DISPLAY=" + display_});
}

void Program::key(const std::string& keysym, const std::string& windowId)
{
    // --sync waits until the focus has moved, so the key goes to windowId and not to the window
    // that had it before.
    if (!windowId.empty()) run({"xdotool", "windowfocus", "--sync", windowId}, {"DISPLAY=" + display_});
    run({"xdotool", "key", keysym}, {"DISPLAY=" + display_});
}

std::vector<Window> Program::windows()
{
    const std::vector<std::string> env = {"DISPLAY=" + display_};
    std::vector<Window> out;
    // Finds windows by class, unlike windowNames(), which searches by the process id.
    std::string ids = output({"xdotool", "search", "--onlyvisible", "--class", "noctel"}, env);
    size_t at = 0;
    while (at < ids.size()) {
        const size_t end = ids.find('\n', at);
        const std::string id = ids.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? ids.size() : end + 1;
        if (id.empty()) continue;
        // xwininfo gives the client's place on the screen inside any frame.
        const std::string info = output({"xwininfo", "-id", id}, env);
        Window w;
        w.id = id;
        auto field = [&](const char* name) {
            const auto p = info.find(name);
            // A label that is absent yields -1; atoi skips the spaces after the label and reads
            // the number.
            return p == std::string::npos ? -1 : std::atoi(info.c_str() + p + std::strlen(name));
        };
        w.x = field("Absolute upper-left X:");
        w.y = field("Absolute upper-left Y:");
        w.width = field("Width:");
        w.height = field("Height:");
        // Windows of one pixel, or with a field missing (-1), are dropped.
        if (w.width > 1 && w.height > 1) out.push_back(w);
    }
    return out;
}

std::optional<Window> Program::waitForWindow(const std::function<bool(const Window&)>& wanted, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        for (const Window& w : windows())
            if (wanted(w)) return w;
        // The windows are checked before running(), so a matching window still counts when the
        // process ended in the same poll.
        if (!running()) return std::nullopt;
        sleepMs(100);
    }
    return std::nullopt;
}

bool Program::waitForScreen(const std::function<bool(const QImage&)>& wanted, int timeoutMs, QImage* last)
{
    for (int waited = 0; waited < timeoutMs; waited += 200) {
        QImage shot = screenshot();
        const bool good = !shot.isNull() && wanted(shot);
        // last receives every shot, null ones included, so after a timeout it holds the final
        // attempt.
        if (last) *last = shot;
        if (good) return true;
        sleepMs(200);
    }
    return false;
}

std::vector<std::string> Program::windowNames()
{
    std::vector<std::string> names;
    const std::string ids =
        output({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_)}, {"DISPLAY=" + display_});
    size_t start = 0;
    // Each newline-terminated id is taken; each entry is xprop's raw output, labels and line
    // breaks included.
    for (size_t end; (end = ids.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string id = ids.substr(start, end - start);
        if (!id.empty())
            names.push_back(output({"xprop", "-id", id, "WM_NAME", "_NET_WM_NAME"}, {"DISPLAY=" + display_}));
    }
    return names;
}

// Both logs are reread on each call, so they show what the program has logged so far.
std::vector<std::string> Program::boxes() const { return lines(boxLog_); }
std::vector<std::string> Program::shellCalls() const { return lines(shellLog_); }

namespace {

using testsupport::spawn;

// Matches text anywhere in a line and rereads the whole file every 100 ms.
bool waitForLine(const std::string& file, const std::string& text, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        for (const auto& line : lines(file))
            if (line.find(text) != std::string::npos) return true;
        sleepMs(100);
    }
    return false;
}

}  // namespace

// A line counts once even if it contains text twice.
size_t Program::boxCount(const std::string& text) const
{
    size_t n = 0;
    for (const auto& line : boxes())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

bool Program::waitForBoxes(const std::string& text, size_t count, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        // At least count lines: more matching lines still succeed.
        if (boxCount(text) >= count) return true;
        sleepMs(100);
    }
    return false;
}

bool Program::waitForBox(const std::string& text, int timeoutMs) { return waitForLine(boxLog_, text, timeoutMs); }

bool Program::waitForShellCall(const std::string& text, int timeoutMs)
{
    return waitForLine(shellLog_, text, timeoutMs);
}

unsigned pixel(const QImage& image, int x, int y)
{
    // QRgb is 0xAARRGGBB; the mask keeps the colour.
    return image.pixel(x, y) & 0xFFFFFF;
}

}  // namespace scenario
