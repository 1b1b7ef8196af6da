#include "x_display.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "process.h"

namespace testsupport {

namespace {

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

namespace {

// Asks a child to end; one that has not ended after a few seconds (an X
// server can sit in its shutdown) is killed, so a test never hangs here.
void endChild(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int waited = 0; waited < 5000; waited += 50) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        sleepMs(50);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

Display::~Display()
{
    if (wmPid_ > 0) endChild(wmPid_);
    if (pid_ > 0) endChild(pid_);
}

}  // namespace testsupport
