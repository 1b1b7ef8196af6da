#include "program.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace scenario {

namespace {

std::vector<char*> cstrings(std::vector<std::string>& v)
{
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const auto& x : extra) {
            const auto eq = x.find('=');
            if (std::strncmp(*e, x.c_str(), eq + 1) == 0) replaced = true;
        }
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv, const char* dir = nullptr,
            bool quiet = false)
{
    std::vector<std::string> env = environment(extraEnv);
    auto args = cstrings(argv);
    auto envp = cstrings(env);
    pid_t pid = fork();
    if (pid == 0) {
        if (dir && chdir(dir) != 0) _exit(127);
        if (quiet) {
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
        }
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

std::vector<std::string> lines(const std::string& file)
{
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Whether display n's lock file names server as its owner. A server that
// lost the number to another one may answer on it until it exits, and the
// display it would answer on is the other's.
bool ownsDisplay(int n, pid_t server)
{
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    long owner = 0;
    return lock >> owner && owner == server;
}

}  // namespace

std::string binDir() { return NOCTEL_BIN_DIR; }

int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet)
{
    pid_t pid = spawn(argv, env, nullptr, quiet);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string output(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::vector<std::string> all = environment(env);
    std::vector<std::string> args = argv;
    auto a = cstrings(args);
    auto e = cstrings(all);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        close(fds[0]);
        close(fds[1]);
        execvpe(a[0], a.data(), e.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return out;
}

// Display numbers are tried one after another from a number of this
// process's own: Xvfb takes its lock file atomically, so of two servers
// asking for one number one exits and the next number is tried. The
// server is ours once it answers and holds the lock file. With -noreset it
// does not reset when the probe, its first client, leaves (refusing the
// program's connection meanwhile).
Display::Display(int width, int height, Wm wm) : width_(width), height_(height), wm_(wm)
{
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    for (int attempt = 0; attempt < 40 && number_ < 0; ++attempt) {
        const int n = 5000 + (getpid() * 17 + attempt * 7) % 3000;
        const std::string display = ":" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (access(lock.c_str(), F_OK) == 0) continue;
        pid_t pid = fork();
        if (pid == 0) {
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        bool up = false;
        for (int waited = 0; waited < 10000 && !up; waited += 100) {
            sleepMs(100);
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // lost the number to another server
            up = ownsDisplay(n, pid) && run({"xdpyinfo", "-display", display}, {}, true) == 0;
        }
        if (up) {
            pid_ = pid;
            number_ = n;
            if (wm_ != Wm::None) startWm();
        } else {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

// The manager is up once its check window names itself (the desktop
// conventions' sign that a manager runs) and it has taken a probe window into
// its client list: windows mapped while it still starts up can be lost.
// Both are polled with a deadline.
void Display::startWm()
{
    const std::vector<std::string> env = {"DISPLAY=" + name()};
    pid_t pid = spawn({"openbox", "--sm-disable"}, env, nullptr, true);
    if (pid <= 0) return;
    auto managing = [&] {
        const std::string root = output({"xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"}, env);
        const auto hash = root.find("# ");
        if (hash == std::string::npos) return false;
        const std::string id = root.substr(hash + 2, root.find_first_of(" \n", hash + 2) - hash - 2);
        return output({"xprop", "-id", id, "-notype", "_NET_SUPPORTING_WM_CHECK"}, env).find("# " + id) !=
               std::string::npos;
    };
    auto hasClient = [&] {
        const std::string list = output({"xprop", "-root", "-notype", "_NET_CLIENT_LIST"}, env);
        return list.find("# 0x") != std::string::npos;
    };
    pid_t probe = -1;
    auto endProbe = [&] {
        if (probe <= 0) return;
        kill(probe, SIGTERM);
        waitpid(probe, nullptr, 0);
        probe = -1;
    };
    int probeAge = 0;
    for (int waited = 0; waited < 15000 && wmPid_ < 0; waited += 50, probeAge += 50) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        if (probe > 0 && probeAge >= 1000) endProbe();  // lost: another one
        if (probe < 0 && managing()) {
            probe = spawn({"xmessage", "probe"}, env, nullptr, true);
            probeAge = 0;
        }
        if (probe > 0 && hasClient()) wmPid_ = pid;
        else sleepMs(50);
    }
    endProbe();
    if (wmPid_ > 0) {
        // Gone from the list again before the program's windows come.
        for (int waited = 0; waited < 5000 && hasClient(); waited += 50) sleepMs(50);
        return;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

Display::~Display()
{
    if (wmPid_ > 0) {
        kill(wmPid_, SIGTERM);
        waitpid(wmPid_, nullptr, 0);
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

Program::Program(const Display& display, const std::string& dir, const std::string& exe,
                 const std::vector<std::string>& extraEnv)
    : display_(display.name()), dir_(dir), boxLog_(dir + "/.boxes.log"), shellLog_(dir + "/.shell.log")
{
    std::vector<std::string> env = extraEnv;  // before the defaults: the first of a name counts
    env.insert(env.end(), {"DISPLAY=" + display_, "NOCTEL_TEST_AUTOANSWER=1", "NOCTEL_TEST_BOXLOG=" + boxLog_,
                           "NOCTEL_TEST_SHELLLOG=" + shellLog_, "QT_QPA_PLATFORM=xcb"});
    pid_ = spawn({exe.empty() ? binDir() + "/noctel" : exe}, env, dir.c_str());
}

Program::~Program()
{
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Program::running()
{
    if (pid_ <= 0 || status_ != -1) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return false;
}

int Program::wait(int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (!running()) return status_ >= 1000 ? -1 : status_;
        sleepMs(50);
    }
    return -1;
}

QImage Program::screenshot(const std::string& saveAs)
{
    const std::string file = saveAs.empty() ? dir_ + "/.screen.png" : saveAs;
    if (run({binDir() + "/screenshot", file}, {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"}) != 0) return {};
    return QImage(QString::fromStdString(file));
}

bool Program::waitForPixel(int x, int y, unsigned rgb, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 200) {
        QImage shot = screenshot();
        if (!shot.isNull() && pixel(shot, x, y) == rgb) return true;
        sleepMs(200);
    }
    return false;
}

void Program::click(int x, int y)
{
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, {"DISPLAY=" + display_});
    sleepMs(100);
    run({"xdotool", "click", "1"}, {"DISPLAY=" + display_});
}

void Program::wheel(int x, int y, bool towardsUser, int notches)
{
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, {"DISPLAY=" + display_});
    for (int i = 0; i < notches; ++i) {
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
    if (!windowId.empty()) run({"xdotool", "windowfocus", "--sync", windowId}, {"DISPLAY=" + display_});
    run({"xdotool", "key", keysym}, {"DISPLAY=" + display_});
}

std::vector<Window> Program::windows()
{
    const std::vector<std::string> env = {"DISPLAY=" + display_};
    std::vector<Window> out;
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
            return p == std::string::npos ? -1 : std::atoi(info.c_str() + p + std::strlen(name));
        };
        w.x = field("Absolute upper-left X:");
        w.y = field("Absolute upper-left Y:");
        w.width = field("Width:");
        w.height = field("Height:");
        if (w.width > 1 && w.height > 1) out.push_back(w);
    }
    return out;
}

std::optional<Window> Program::waitForWindow(const std::function<bool(const Window&)>& wanted, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        for (const Window& w : windows())
            if (wanted(w)) return w;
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
    for (size_t end; (end = ids.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string id = ids.substr(start, end - start);
        if (!id.empty())
            names.push_back(output({"xprop", "-id", id, "WM_NAME", "_NET_WM_NAME"}, {"DISPLAY=" + display_}));
    }
    return names;
}

std::vector<std::string> Program::boxes() const { return lines(boxLog_); }
std::vector<std::string> Program::shellCalls() const { return lines(shellLog_); }

namespace {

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
    return image.pixel(x, y) & 0xFFFFFF;
}

}  // namespace scenario
