// Run-time errors and the installed error handler.
//
// A run-time error is an object; raising it calls the installed handler at
// the point of failure. The handler answers Retry or Default, or quits the
// program with exit code 1 (it does not return then). The GUI kit installs
// its dialog as the handler; tests install a scripted one.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace xbase {

enum class Severity { Warning = 1, Error = 2, Catastrophic = 3 };

// General codes (the kind of failure), as other xBase runtimes number them.
enum GenCode : int {
    EG_ARG = 1,
    EG_BOUND = 2,
    EG_STROVERFLOW = 3,
    EG_NUMOVERFLOW = 4,
    EG_ZERODIV = 5,
    EG_NUMERR = 6,
    EG_SYNTAX = 7,
    EG_NOFUNC = 12,
    EG_NOMETHOD = 13,
    EG_NOVAR = 14,
    EG_NOALIAS = 15,
    EG_NOVARMETHOD = 16,
    EG_CREATE = 20,
    EG_OPEN = 21,
    EG_CLOSE = 22,
    EG_READ = 23,
    EG_WRITE = 24,
    EG_PRINT = 25,
    EG_UNSUPPORTED = 30,
    EG_LIMIT = 31,
    EG_CORRUPTION = 32,
    EG_DATATYPE = 33,
    EG_DATAWIDTH = 34,
    EG_NOTABLE = 35,
    EG_NOORDER = 36,
    EG_SHARED = 37,
    EG_UNLOCKED = 38,
    EG_READONLY = 39,
    EG_APPENDLOCK = 40,
    EG_LOCK = 41,
};

struct RuntimeError {
    std::string subsystem;   // "DBFCDX", "BASE", "TOleAuto", "WINOLE" ...
    int genCode = 0;         // GenCode
    int subCode = 0;         // subsystem's own code
    std::string description; // "Data width error"
    std::string fileName;    // the file concerned, if any
    std::string operation;   // the operation or field concerned, if any
    int osCode = 0;          // errno-like code, 0 when none
    bool canRetry = false;
    bool canDefault = false;
    Severity severity = Severity::Error;
};

enum class ErrorAnswer { Retry, Default };

// The error line: "Error " (or "(DOS Error n) ") + subsystem + "/" + subCode
// + "  " + description + ": " + fileName (or operation when no file name);
// the ": ..." part is left off when both are empty.
std::string errorLine(const RuntimeError& e);

// Writes the report of e to "error.log" in the current directory (replacing
// an earlier report): the date and time, the error line and every attribute
// of e, one a line. Returns false when the file cannot be written.
bool writeErrorLog(const RuntimeError& e);

class ErrorHandler {
public:
    virtual ~ErrorHandler() = default;
    // Decide what happens with e. Returns Retry only when e.canRetry and
    // Default only when e.canDefault; otherwise it quits (does not return).
    virtual ErrorAnswer handle(const RuntimeError& e) = 0;
};

// The plain default handler: writes "error.log", prints the error line on
// standard error and quits with exit code 1.
class PlainErrorHandler : public ErrorHandler {
public:
    ErrorAnswer handle(const RuntimeError& e) override;
};

// A scripted handler for tests: records every error and answers from a
// queue (Default when the queue is empty and the error allows it). Quit, or
// an answer the error does not allow, quits the program like a user
// pressing Quit.
class ScriptedErrorHandler : public ErrorHandler {
public:
    enum class Answer { Retry, Default, Quit };
    std::vector<RuntimeError> seen;
    std::vector<Answer> answers;  // taken from the front
    ErrorAnswer handle(const RuntimeError& e) override;
};

// Installs h (nullptr: the plain default). Returns the previous handler,
// which may be the plain default; the caller keeps ownership of h.
ErrorHandler* setErrorHandler(ErrorHandler* h);
ErrorHandler* errorHandler();  // the installed handler, never nullptr

// Raises e through the installed handler at the point of failure and
// returns its answer. While no event loop runs an answer of Retry ends the
// program as Quit does (exit code 1), and so does an answer that e does not
// allow.
ErrorAnswer raiseError(const RuntimeError& e);

// Whether the GUI event loop is running (set by the GUI kit).
void setEventLoopRunning(bool running);
bool eventLoopRunning();

// Ends the program with the given exit code after the quit hooks ran.
// Tests may replace the way the process ends (default: flush standard I/O,
// then std::exit). A replacement that returns all the same is followed by
// the default, so quitProgram never returns.
[[noreturn]] void quitProgram(int exitCode = 1);
void setQuitFunction(std::function<void(int)> f);  // must not return; empty: the default

// Registers work to do when quitProgram ends the program (closing tables,
// say). Hooks run once, the last registered first, before the process ends.
void addQuitHook(std::function<void()> hook);

// The table engine's network-error flag (NETERR()).
bool netErr();
void setNetErr(bool on);

}  // namespace xbase
