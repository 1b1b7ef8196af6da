/*
 * Raising an error passes it to the installed handler, or to the plain one when none is installed,
 * and then checks the answer. An answer the error does not allow, or Retry while no event loop
 * runs, ends the program. Ending goes through quitProgram, which runs the registered hooks newest
 * first and then the quit function, falling back to flushing standard I/O and exiting. The handler
 * pointer, the quit function, the hook list and the two flags are process-wide state shared by
 * every caller.
 */
#include "platform/xbase/error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "platform/xbase/date.h"

namespace xbase {
namespace {

// A function-local static, so errorHandler() can return it before any handler is installed.
PlainErrorHandler& plainHandler() {
    static PlainErrorHandler h;
    return h;
}

ErrorHandler* g_handler = nullptr;  // nullptr: the plain handler
std::atomic<bool> g_eventLoop{false};
std::atomic<bool> g_netErr{false};

// Flushes both C++ standard streams and every open C output stream before exiting with the given
// code.
[[noreturn]] void defaultQuit(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::exit(code);
}

// A function-local static, so it already holds defaultQuit on first use, whatever order other
// statics are initialised in.
std::function<void(int)>& quitFunction() {
    static std::function<void(int)> f = defaultQuit;
    return f;
}

std::vector<std::function<void()>>& quitHooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

// A value outside the three named severities, such as Severity(7) cast from an int, gives
// "Unknown".
const char* severityName(Severity s) {
    switch (s) {
        case Severity::Warning: return "Warning";
        case Severity::Error: return "Error";
        case Severity::Catastrophic: return "Catastrophic";
    }
    return "Unknown";
}

const char* logical(bool b) { return b ? ".T." : ".F."; }

// Retry is checked against canRetry; the other answer, Default, against canDefault.
bool allowed(const RuntimeError& e, ErrorAnswer a) {
    return a == ErrorAnswer::Retry ? e.canRetry : e.canDefault;
}

}  // namespace

std::string errorLine(const RuntimeError& e) {
    // For example, osCode 2, subsystem "BASE", subCode 1001, description "Open error" and fileName
    // "x.dbf" give "(DOS Error 2) BASE/1001  Open error: x.dbf".
    std::string line = e.osCode != 0 ? "(DOS Error " + std::to_string(e.osCode) + ") " : "Error ";
    line += e.subsystem + "/" + std::to_string(e.subCode) + "  " + e.description;
    if (!e.fileName.empty()) line += ": " + e.fileName;
    else if (!e.operation.empty()) line += ": " + e.operation;
    return line;
}

bool writeErrorLog(const RuntimeError& e) {
    // Mode "wb" truncates, so each report replaces the last; a file that cannot be opened gives
    // false with nothing written.
    std::FILE* f = std::fopen("error.log", "wb");
    if (!f) return false;
    std::string report;
    report += "Date: " + dtoc(Date::today()) + "  Time: " + timeText() + "\n";
    report += errorLine(e) + "\n\n";
    report += "Error attributes:\n";
    report += "  subsystem   " + e.subsystem + "\n";
    report += "  gencode     " + std::to_string(e.genCode) + "\n";
    report += "  subcode     " + std::to_string(e.subCode) + "\n";
    report += "  severity    " + std::to_string(int(e.severity)) + " (" + severityName(e.severity) + ")\n";
    report += "  description " + e.description + "\n";
    report += "  filename    " + e.fileName + "\n";
    report += "  operation   " + e.operation + "\n";
    report += "  oscode      " + std::to_string(e.osCode) + "\n";
    report += "  canRetry    " + std::string(logical(e.canRetry)) + "\n";
    report += "  canDefault  " + std::string(logical(e.canDefault)) + "\n";
    // Success needs both the full write and a good close, since fclose may still flush buffered
    // bytes and fail.
    const bool written = std::fwrite(report.data(), 1, report.size(), f) == report.size();
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}

ErrorAnswer PlainErrorHandler::handle(const RuntimeError& e) {
    // A log that cannot be written is ignored; the error line still goes to standard error.
    writeErrorLog(e);
    std::fprintf(stderr, "%s\n", errorLine(e).c_str());
    quitProgram(1);
}

ErrorAnswer ScriptedErrorHandler::handle(const RuntimeError& e) {
    seen.push_back(e);
    // With the queue empty, the error is answered Default when it allows that; otherwise the
    // program quits.
    if (answers.empty()) {
        if (e.canDefault) return ErrorAnswer::Default;
        quitProgram(1);
    }
    const Answer a = answers.front();
    // The answer is used up even when it leads to a quit.
    answers.erase(answers.begin());
    if (a == Answer::Retry && e.canRetry) return ErrorAnswer::Retry;
    if (a == Answer::Default && e.canDefault) return ErrorAnswer::Default;
    // Quit, or an answer the error does not allow, reaches here.
    quitProgram(1);
}

ErrorHandler* setErrorHandler(ErrorHandler* h) {
    // The previous handler is the effective one, so the plain handler rather than nullptr when
    // none was installed.
    ErrorHandler* previous = errorHandler();
    g_handler = h;
    return previous;
}

ErrorHandler* errorHandler() { return g_handler ? g_handler : &plainHandler(); }

ErrorAnswer raiseError(const RuntimeError& e) {
    const ErrorAnswer a = errorHandler()->handle(e);
    // A handler answer the error does not allow is taken as Quit, and so is
    // Retry while no event loop runs.
    if (!allowed(e, a)) quitProgram(1);
    if (a == ErrorAnswer::Retry && !eventLoopRunning()) quitProgram(1);
    return a;
}

void setEventLoopRunning(bool running) { g_eventLoop = running; }
bool eventLoopRunning() { return g_eventLoop; }

void addQuitHook(std::function<void()> hook) { quitHooks().push_back(std::move(hook)); }

void quitProgram(int exitCode) {
    // Each hook runs once, the last added first; one that quits again
    // finds the list already taken.
    std::vector<std::function<void()>> hooks;
    // Hooks added while these run go into the emptied global list and are not run by this call.
    hooks.swap(quitHooks());
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
    quitFunction()(exitCode);
    // A replacement that returned all the same: end the process as the
    // default would.
    defaultQuit(exitCode);
}

// An empty function puts defaultQuit back, so quitFunction() always holds something callable.
void setQuitFunction(std::function<void(int)> f) { quitFunction() = f ? std::move(f) : defaultQuit; }

bool netErr() { return g_netErr; }
void setNetErr(bool on) { g_netErr = on; }

}  // namespace xbase
