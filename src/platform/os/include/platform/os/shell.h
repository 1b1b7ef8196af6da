// The Windows shell's ShellExecute and the active window, on this desktop.
//
// ShellExecute starts the program that opens a file, a web address or the
// spreadsheet program, detached from this one and without a shell (no
// command string is ever formed):
//  - a web address ("scheme://...", "mailto:...", "www....") goes to the
//    desktop's opener, xdg-open;
//  - "excel.exe" (or "excel") starts the spreadsheet program: LibreOffice
//    Calc ("localc", else "soffice --calc") when installed, else xdg-open.
//    Its parameters name the workbook; a name that does not exist as given
//    is tried with ".xlsx", then ".xls", in the directory (so "vou" becomes
//    "vou.xlsx" or "vou.xls");
//  - any other file is a document, resolved as a DOS path (backslashes,
//    drive letter, case) against the directory, and goes to xdg-open.
// The directory (a DOS path; empty: the current directory) is the started
// program's working directory. The show command is accepted and not used:
// the desktop decides how the window shows.
//
// Test hook: with the environment variable NOCTEL_TEST_SHELLLOG naming a
// file, nothing is started; each call appends one line to that file:
//   ShellExecute<TAB>operation<TAB>file<TAB>parameters<TAB>directory<TAB>
//   show<TAB>result<TAB>argv[0] argv[1] ...
// (tabs and line breaks in the fields written as \t and \n). setShellHook()
// does the same in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

using HWND = std::uintptr_t;

// Result codes below 33 are failures, as on Windows.
inline constexpr int SE_ERR_OOM = 0;          // the program could not be started
inline constexpr int SE_ERR_FNF = 2;          // the file does not exist
inline constexpr int SE_ERR_NOASSOC = 31;     // nothing opens it / unknown operation
inline constexpr int kShellExecuteOk = 42;    // started (any value above 32)

// Starts what opens file (see above). operation "open" or empty opens; any
// other operation gives SE_ERR_NOASSOC. Returns kShellExecuteOk when the
// program was started, SE_ERR_FNF for a document that does not exist,
// SE_ERR_OOM when the program could not be executed.
int ShellExecute(HWND owner, std::string_view operation, std::string_view file,
                 std::string_view parameters, std::string_view directory, int showCmd);

struct ShellCall {
    HWND owner = 0;
    std::string operation, file, parameters, directory;
    int showCmd = 0;
    int result = 0;                 // what ShellExecute returns
    std::vector<std::string> argv;  // the program that would start; empty when none
};

// While a hook is set, ShellExecute hands it each call (after resolving what
// would start) instead of starting anything. An empty function removes it.
void setShellHook(std::function<void(const ShellCall&)> hook);

// A field of a tab-separated test log: tabs and line breaks as \t, \n, \r.
std::string escapedLogField(const std::string& s);

// The handle of the program's active top-level window, 0 when there is none.
// The GUI kit provides it through setActiveWindowProvider(); without a
// provider the answer is 0.
HWND GetActiveWindow();
void setActiveWindowProvider(std::function<HWND()> provider);

}  // namespace os
