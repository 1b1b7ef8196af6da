// Runs a command on an X server of its own with a screen of the given size:
//   on_screen 1920x1080 program args...
// Tests that look at the keyboard focus or at a screen of another size use
// it: another test program on a shared display could take the focus away.
// Exits with the command's code (128 + signal number when a signal ended it).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "x_display.h"

int main(int argc, char** argv)
{
    int width = 0, height = 0;
    if (argc < 3 || std::sscanf(argv[1], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: on_screen WIDTHxHEIGHT program args...\n");
        return 2;
    }
    testsupport::Display display(width, height);
    if (!display.ok()) {
        std::fprintf(stderr, "on_screen: Xvfb did not start\n");
        return 2;
    }
    setenv("DISPLAY", display.name().c_str(), 1);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 2;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
