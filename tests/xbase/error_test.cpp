/*
 * Tests the xbase runtime error path. It covers errorLine's one-line summary of a RuntimeError,
 * writeErrorLog's report file, and raiseError's routing of an error to the installed ErrorHandler,
 * including its overruling of answers the error does not allow. It also covers quitProgram with
 * its hooks and replaceable quit function. The Errors fixture gives each test its own scratch
 * directory, swaps in a quit function that throws Quit so quitting can be seen in-process, and
 * installs a ScriptedErrorHandler. That handler replays queued answers and records every error it
 * receives. Tests that need the real end of the process run it in an EXPECT_EXIT child.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/xbase/date.h"
#include "platform/xbase/error.h"
#include "settings_guard.h"
#include "support/scratch_dir.h"

using namespace xbase;
namespace fs = std::filesystem;

namespace {

// A data-width error that allows Default but not Retry, and names an operation but no file.
RuntimeError dataWidthError() {
    RuntimeError e;
    e.subsystem = "DBFCDX";
    e.genCode = EG_DATAWIDTH;
    e.subCode = 1021;
    e.description = "Data width error";
    e.operation = "DEBE";
    e.canDefault = true;
    return e;
}

// A create error with a file name and OS code 13 that allows both Retry and Default.
RuntimeError createError() {
    RuntimeError e;
    e.subsystem = "DBFCDX";
    e.genCode = EG_CREATE;
    e.subCode = 1004;
    e.description = "Create error";
    e.fileName = "vouxls.dbf";
    e.osCode = 13;
    e.canRetry = true;
    e.canDefault = true;
    return e;
}

// An error with a negative sub-code that allows neither Retry nor Default.
RuntimeError oleError() {
    RuntimeError e;
    e.subsystem = "TOleAuto";
    e.genCode = 1001;
    e.subCode = -1;
    e.description = "CO_E_CLASSSTRING";
    e.operation = "Excel.Application";
    return e;
}

// Reads the whole file as bytes into one string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The thrown stand-in for the end of the process.
struct Quit {
    // The exit code that was passed to the quit function.
    int code;
};

// Each test runs in a directory of its own (for "error.log"), with the
// startup settings, no event loop and a quit that throws; everything is put
// back afterwards.
class Errors : public StartupSettings {
protected:
    // The scratch directory is set up before any test writes error.log by relative path, and the
    // handler being replaced is kept so TearDown can reinstall it.
    void SetUp() override {
        StartupSettings::SetUp();
        scratch_.emplace("xbase_error", testsupport::ScratchDir::Enter);
        dir_ = scratch_->path();
        setEventLoopRunning(false);
        setQuitFunction([](int code) { throw Quit{code}; });
        previous_ = setErrorHandler(&scripted);
    }
    // Undoes SetUp in reverse order, releasing the scratch directory just before the settings are
    // put back.
    void TearDown() override {
        setErrorHandler(previous_);
        setQuitFunction(nullptr);
        setEventLoopRunning(false);
        scratch_.reset();
        StartupSettings::TearDown();
    }
    // The exit code when raising e quits, -1 when it returns.
    int quitCodeOf(const RuntimeError& e) {
        // A Quit thrown anywhere inside raiseError unwinds to here and carries its code out.
        try {
            raiseError(e);
        } catch (const Quit& q) {
            return q.code;
        }
        return -1;
    }

    // Tests queue answers in scripted.answers and read the errors it received from scripted.seen.
    ScriptedErrorHandler scripted;
    fs::path dir_;

private:
    // Held in an optional so the directory is created in SetUp and released in TearDown, rather
    // than living as long as the fixture object.
    std::optional<testsupport::ScratchDir> scratch_;
    ErrorHandler* previous_ = nullptr;
};

}  // namespace

// errorLine starts with '(DOS Error n)' in place of 'Error' when the OS code is non-zero. Then
// come subsystem/sub-code, two spaces and the description, followed after a colon by the file name
// if there is one, else the operation, else nothing.
TEST(ErrorLine, Forms) {
    RuntimeError noTarget = dataWidthError();
    noTarget.operation.clear();
    RuntimeError both = createError();
    // With the OS code cleared and an operation added, the file name still wins, as the 'file name
    // before operation' row expects.
    both.osCode = 0;
    both.operation = "CREATE";
    RuntimeError winole;
    winole.subsystem = "WINOLE";
    winole.subCode = 1009;
    winole.description = "No exported method";
    winole.operation = "FOO";
    winole.osCode = -2147352570;
    const struct {
        const char* name;
        RuntimeError e;
        const char* line;
    } rows[] = {
        {"operation when no file name", dataWidthError(), "Error DBFCDX/1021  Data width error: DEBE"},
        {"negative sub-code", oleError(), "Error TOleAuto/-1  CO_E_CLASSSTRING: Excel.Application"},
        {"OS code as signed decimal", winole, "(DOS Error -2147352570) WINOLE/1009  No exported method: FOO"},
        {"file name before operation", both, "Error DBFCDX/1004  Create error: vouxls.dbf"},
        {"positive OS code", createError(), "(DOS Error 13) DBFCDX/1004  Create error: vouxls.dbf"},
        {"neither file nor operation", noTarget, "Error DBFCDX/1021  Data width error"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(errorLine(r.e), r.line);
    }
}

// The second write replaces the first report instead of appending to it. The report lists each
// field after a twelve-character label, with logical values written as .T. and .F., and an empty
// file name ends its line at once.
TEST_F(Errors, ErrorLogHoldsTheReportAndReplacesAnEarlierOne) {
    ASSERT_TRUE(writeErrorLog(createError()));
    ASSERT_TRUE(writeErrorLog(dataWidthError()));
    const std::string log = readFile("error.log");
    EXPECT_NE(log.find("Error DBFCDX/1021  Data width error: DEBE\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Create error"), std::string::npos) << "the earlier report is gone";
    for (const char* attr : {"subsystem   DBFCDX", "gencode     34", "subcode     1021", "severity    2 (Error)",
                             "description Data width error", "filename    \n", "operation   DEBE",
                             "oscode      0", "canRetry    .F.", "canDefault  .T."}) {
        EXPECT_NE(log.find(attr), std::string::npos) << attr << "\n" << log;
    }
    // The first line carries today's date in the program's format.
    EXPECT_EQ(log.rfind("Date: " + dtoc(Date::today()) + "  Time: ", 0), 0u) << log;
}

TEST_F(Errors, ErrorLogThatCannotBeWrittenReportsFalse) {
    // A directory named error.log cannot be opened as a file, so the write fails and writeErrorLog
    // returns false.
    fs::create_directory("error.log");
    EXPECT_FALSE(writeErrorLog(dataWidthError()));
}

// With the event loop running, queued answers are used in order. Once the queue is empty, the
// scripted handler answers Default for an error that allows it, and seen records all three errors.
TEST_F(Errors, ScriptedAnswersWithinTheEventLoop) {
    setEventLoopRunning(true);
    scripted.answers = {ScriptedErrorHandler::Answer::Retry, ScriptedErrorHandler::Answer::Default};
    EXPECT_EQ(raiseError(createError()), ErrorAnswer::Retry);
    EXPECT_EQ(raiseError(createError()), ErrorAnswer::Default);
    EXPECT_EQ(raiseError(dataWidthError()), ErrorAnswer::Default) << "empty queue: Default when allowed";
    ASSERT_EQ(scripted.seen.size(), 3u);
    EXPECT_EQ(scripted.seen[2].operation, "DEBE");
}

// Every row ends in quit code 1: an explicit Quit, a Retry or Default the error does not allow, or
// an empty queue for an error without Default. seen still counts all four errors.
TEST_F(Errors, ScriptedQuits) {
    setEventLoopRunning(true);
    using A = ScriptedErrorHandler::Answer;
    const struct {
        const char* name;
        RuntimeError e;
        std::vector<A> answers;
    } rows[] = {
        {"Quit", createError(), {A::Quit}},
        {"Retry not allowed", dataWidthError(), {A::Retry}},
        {"Default not allowed", oleError(), {A::Default}},
        {"empty queue, no default", oleError(), {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scripted.answers = r.answers;
        EXPECT_EQ(quitCodeOf(r.e), 1);
    }
    EXPECT_EQ(scripted.seen.size(), 4u);
}

// A handler that answers what the error does not allow is overruled.
TEST_F(Errors, RaiseOverrulesAnAnswerTheErrorDoesNotAllow) {
    // A handler that answers Default whatever the error allows.
    struct Careless : ErrorHandler {
        ErrorAnswer handle(const RuntimeError&) override { return ErrorAnswer::Default; }
    } careless;
    setErrorHandler(&careless);
    setEventLoopRunning(true);
    // oleError forbids Default, so raiseError quits with 1; dataWidthError allows it, so
    // raiseError returns and quitCodeOf gives -1.
    EXPECT_EQ(quitCodeOf(oleError()), 1);
    EXPECT_EQ(quitCodeOf(dataWidthError()), -1);
    // Puts back the handler SetUp installed, so TearDown restores the earlier one as usual.
    setErrorHandler(&scripted);
}

// Before the event loop runs, a Retry answer is not honoured and quits with 1, while Default still
// returns.
TEST_F(Errors, RetryBeforeTheEventLoopQuits) {
    scripted.answers = {ScriptedErrorHandler::Answer::Retry};
    EXPECT_EQ(quitCodeOf(createError()), 1);
    scripted.answers = {ScriptedErrorHandler::Answer::Default};
    EXPECT_EQ(quitCodeOf(createError()), -1) << "Default returns during start-up";
}

TEST_F(Errors, RetryBeforeTheEventLoopEndsTheProcessWithCode1) {
    // In the child, with the default quit function back, a Retry before the event loop must end
    // the process with code 1 before exit(0) is reached.
    EXPECT_EXIT(
        {
            setQuitFunction(nullptr);
            scripted.answers = {ScriptedErrorHandler::Answer::Retry};
            raiseError(createError());
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

// With no handler installed, the plain handler writes error.log, prints the error line to stderr
// and quits with 1; the log file is then checked from the parent through dir_.
TEST_F(Errors, PlainHandlerLogsPrintsAndQuits) {
    EXPECT_EXIT(
        {
            setQuitFunction(nullptr);
            setErrorHandler(nullptr);
            raiseError(dataWidthError());
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "Error DBFCDX/1021  Data width error: DEBE");
    EXPECT_NE(readFile(dir_ / "error.log").find("Error DBFCDX/1021  Data width error: DEBE"), std::string::npos);
}

TEST_F(Errors, InstalledHandlerAndDefault) {
    // setErrorHandler returns the handler it replaces, and installing null falls back to a
    // PlainErrorHandler rather than leaving no handler.
    EXPECT_EQ(errorHandler(), &scripted);
    ErrorHandler* prev = setErrorHandler(nullptr);
    EXPECT_EQ(prev, &scripted);
    ASSERT_NE(errorHandler(), nullptr);
    EXPECT_NE(dynamic_cast<PlainErrorHandler*>(errorHandler()), nullptr);
    setErrorHandler(&scripted);
}

// Hooks run in reverse order of adding, before the quit function, and only on the first
// quitProgram: the second call adds nothing to order.
TEST_F(Errors, QuitHooksRunOnceLastFirstBeforeTheEnd) {
    std::string order;
    addQuitHook([&] { order += "a"; });
    addQuitHook([&] { order += "b"; });
    try {
        quitProgram(7);
    } catch (const Quit& q) {
        EXPECT_EQ(q.code, 7);
        order += "|";
    }
    try {
        quitProgram(1);
    } catch (const Quit&) {
    }
    EXPECT_EQ(order, "ba|");
}

// No fixture here, so the real quit function runs; the fully buffered stderr must be flushed on
// the way out, or 'pending line' would never reach the parent.
TEST(Quit, DefaultEndsWithTheCodeAndKeepsPendingOutput) {
    EXPECT_EXIT(
        {
            static char buf[256];
            std::setvbuf(stderr, buf, _IOFBF, sizeof buf);
            std::fputs("pending line", stderr);
            quitProgram(2);
        },
        ::testing::ExitedWithCode(2), "pending line");
}

// A quit function that returns does not stop the end: quitProgram still exits with its code.
TEST(Quit, ReplacementThatReturnsStillEnds) {
    EXPECT_EXIT(
        {
            setQuitFunction([](int) {});
            quitProgram(3);
        },
        ::testing::ExitedWithCode(3), "");
}

// Restores the flag's earlier value because it outlives the test.
TEST(NetErr, FlagSetsAndClears) {
    const bool was = netErr();
    setNetErr(true);
    EXPECT_TRUE(netErr());
    setNetErr(false);
    EXPECT_FALSE(netErr());
    setNetErr(was);
}
