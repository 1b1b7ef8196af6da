// Child processes for tests that drive other programs: started without a
// shell, with extra environment entries that replace inherited ones of the
// same name.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Starts argv in dir (the current one when null); quiet sends its output to
// /dev/null. The child's pid, or -1.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv, const char* dir = nullptr,
            bool quiet = false);
// Runs a command (no shell) and returns its exit code; -1 when it could not run.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, bool quiet = false);
// Runs a command (no shell) and returns what it wrote on standard output.
std::string output(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

}  // namespace testsupport
