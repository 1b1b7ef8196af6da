#include "program.h"

#include <chrono>
#include <csignal>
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

// Display numbers are tried one after another from a number of this
// process's own: Xvfb takes its lock file atomically, so of two servers
// asking for one number one exits and the next number is tried. The
// server is ours once it answers and holds the lock file. With -noreset it
// does not reset when the probe, its first client, leaves (refusing the
// program's connection meanwhile).
Display::Display(int width, int height)
{
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    for (int attempt = 0; attempt < 40 && number_ < 0; ++attempt) {
        const int n = 5000 + (getpid() * 17 + attempt * 7) % 3000;
        const std::string display = ":" + std::to_string(n);
        if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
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
        } else {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

Display::~Display()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

Program::Program(const Display& display, const std::string& dir, const std::string& exe,
                 const std::vector<std::string>& extraEnv)
    : display_(display.name()), dir_(dir), boxLog_(dir + "/.boxes.log"), shellLog_(dir + "/.shell.log")
{
    std::vector<std::string> env = {"DISPLAY=" + display_, "NOCTEL_TEST_AUTOANSWER=1", "NOCTEL_TEST_BOXLOG=" + boxLog_,
                                    "NOCTEL_TEST_SHELLLOG=" + shellLog_, "QT_QPA_PLATFORM=xcb"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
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

std::vector<std::string> Program::boxes() const { return lines(boxLog_); }
std::vector<std::string> Program::shellCalls() const { return lines(shellLog_); }

bool Program::waitForBox(const std::string& text, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        for (const auto& line : boxes())
            if (line.find(text) != std::string::npos) return true;
        sleepMs(100);
    }
    return false;
}

unsigned pixel(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFF;
}

}  // namespace scenario
