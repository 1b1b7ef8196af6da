// Shared verbs of the table engine's tests: a temporary folder, the corpus,
// a scripted error handler, and child processes for the two-process cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rdd/create.h"
#include "platform/rdd/workarea.h"
#include "platform/xbase/error.h"
#include "platform/xbase/settings.h"
#include "platform/xbase/value.h"
#include "support/scratch_dir.h"

namespace rddtest {

// Thrown by the quit function the fixture installs, so that an error the
// test did not expect fails the test instead of ending the run.
struct QuitCalled {
    int code;
};

using TempDir = testsupport::ScratchDir;

// A value as short text for comparisons: "C:text", "N:18.5", "D:20050712"
// (or "D:" for the empty date), "L:T", "T:2449778/0", "Nil".
std::string show(const xbase::Value& v);

// A file of the shared corpus of real tables (corpus/xbase/rel).
std::string corpusFile(const std::string& rel);
std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);
void copyFile(const std::string& from, const std::string& to);

// A child process running body; body's result is its exit code. The two
// ends talk over a pair of pipes, one byte at a time. The child ends with
// _exit, so it never closes or writes the parent's tables.
class Child {
public:
    explicit Child(std::function<int(Child&)> body);
    ~Child();
    void send(char c);
    char receive();  // 0 when the other end is gone
    void sendWord(uint32_t w);
    bool receiveWord(uint32_t& w);  // false when the other end is gone
    // Waits for the child; its exit code, or 128 + signal number.
    int wait();
    void kill();
    int pid() const { return pid_; }
    int readFd() const { return in_; }

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

// Settings as start-up leaves them, except deleted records shown; a
// scripted error handler that answers Default unless told otherwise; the
// drive map reset; every table closed at the end.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The errors raised so far, by description.
    std::vector<std::string> errors() const;
    void clearErrors() { handler_.seen.clear(); }
    void answer(xbase::ScriptedErrorHandler::Answer a) { handler_.answers.push_back(a); }

    // A table at name in the temporary folder with these fields.
    std::string makeTable(const std::string& name, const std::vector<rdd::FieldSpec>& fields);

    xbase::ScriptedErrorHandler handler_;
    TempDir dir_;

private:
    xbase::Settings saved_;
    xbase::ErrorHandler* previous_ = nullptr;
};

}  // namespace rddtest
