/*
 * Starts child processes for tests without a shell. The argv and environment strings are turned
 * into null-terminated char* arrays before forking, so the child only has to chdir, redirect and
 * exec. spawn returns the pid, run waits for the exit code, and output collects standard output
 * through a pipe while standard error goes to /dev/null.
 */
#include "process.h"

#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// The pointers point into v's own buffers, so v must outlive the result and must not grow. The
// trailing nullptr ends the list for execvpe.
std::vector<char*> cstrings(std::vector<std::string>& v)
{
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Each inherited entry is compared with each extra entry up to and including '=', so
// "DISPLAY=:5001" drops an inherited "DISPLAY=:0" but keeps "DISPLAYX=1". The extra entries are
// appended after the inherited ones.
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

}  // namespace

// argv is taken by value so that cstrings can point into a copy that lives until the exec. A
// failed chdir or exec ends the child with 127; a failed fork returns -1.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv, const char* dir, bool quiet)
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

// A child that failed to exec still counts as run and returns 127. -1 comes only from a failed
// fork, a failed wait, or a child ended by a signal.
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
    // The parent closes its write end so that read sees end of file once the child's copies are
    // closed too.
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // If fork failed, the read above met end of file at once and "" is returned without waiting.
    if (pid > 0) waitpid(pid, nullptr, 0);
    return out;
}

}  // namespace testsupport
