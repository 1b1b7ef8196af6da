/*
 * Emulates ShellExecute on POSIX. plan trims the call, resolves the working directory and the
 * target, and fills argv: web addresses and ordinary files or folders go to xdg-open, and excel or
 * excel.exe goes to a spreadsheet program found on PATH. A result of 32 or less is an error code.
 * ShellExecute then passes the planned call to an installed hook, or only logs it to a file named
 * by an environment variable, or starts it with spawnDetached. spawnDetached forks twice and
 * reports a failed exec through a close-on-exec pipe. GetActiveWindow likewise defers to a
 * provider installed with setActiveWindowProvider.
 */
#include "platform/os/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/os/filename.h"
#include "platform/xbase/text.h"

namespace os {

namespace {

std::mutex g_hookMu;
std::function<void(const ShellCall&)> g_hook;

std::string trimmed(std::string_view s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    std::string out(s.substr(b, e - b + 1));
    // Only one outer pair of quotes is stripped after trimming, so a quoted name with spaces loses
    // its quotes; a lone quote is kept.
    if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
    return out;
}

bool isFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isDir(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The full path of program found through PATH; empty when it is not there.
std::string findProgram(const std::string& program)
{
    const char* env = std::getenv("PATH");
    // An unset PATH falls back to a fixed list. An empty PATH, like any empty element, searches
    // the current directory.
    std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The test is start <= size so that a trailing colon gives a last empty element: /bin: tries
    // /bin and then the current directory.
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = path.substr(start, colon - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        // Directories are skipped, so a folder that happens to have the program's name does not
        // match.
        if (isFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = colon + 1;
    }
    return {};
}

bool isWebAddress(const std::string& file)
{
    const std::string l = xbase::lowerAZ(file);
    if (l.rfind("mailto:", 0) == 0 || l.rfind("www.", 0) == 0) return true;
    size_t p = l.find("://");
    if (p == std::string::npos || p == 0) return false;
    for (size_t i = 0; i < p; ++i)
        if (!std::isalnum(static_cast<unsigned char>(l[i])) && l[i] != '+' && l[i] != '-' && l[i] != '.') return false;
    return true;
}

// path made absolute against the current directory (the started program
// runs in another one).
std::string absolute(const std::string& path)
{
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    std::string out = cwd;
    // The root directory / already ends in a separator, so none is added.
    if (out.back() != '/') out += '/';
    // A leading ./ is dropped: ./a.txt in /home/u becomes /home/u/a.txt.
    return out + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

// A DOS path relative to dir (an absolute folder; empty: the current
// directory), as an absolute path.
std::string resolveIn(const std::string& dir, const std::string& name)
{
    // A name that starts with a slash, a backslash or a drive letter such as D: ignores dir.
    const bool rooted = !name.empty() && (name[0] == '\\' || name[0] == '/' ||
                                          (name.size() >= 2 && name[1] == ':'));
    if (rooted || dir.empty()) return absolute(resolveFileName(name));
    std::string rel = name;
    for (char& c : rel)
        if (c == '\\') c = '/';
    // Backslashes become slashes before the name is looked up inside dir.
    return matchCaseIn(dir, rel);
}

// Tries localc, then soffice with --calc, then xdg-open. argv gets the program and its fixed
// flags. The returned path is empty, and argv left unchanged, when none of them is on PATH.
std::string spreadsheetProgram(std::vector<std::string>& argv)
{
    if (std::string p = findProgram("localc"); !p.empty()) {
        argv = {p};
        return p;
    }
    if (std::string p = findProgram("soffice"); !p.empty()) {
        argv = {p, "--calc"};
        return p;
    }
    if (std::string p = findProgram("xdg-open"); !p.empty()) {
        argv = {p};
        return p;
    }
    return {};
}

// Fills call.argv and returns the result the call gets (before starting).
int plan(ShellCall& call, std::string& workDir)
{
    const std::string op = xbase::lowerAZ(trimmed(call.operation));
    // Only an empty operation or open, in any case and after trimming, is served; any other verb
    // gets SE_ERR_NOASSOC.
    if (!op.empty() && op != "open") return SE_ERR_NOASSOC;
    workDir.clear();
    if (!trimmed(call.directory).empty()) {
        workDir = absolute(resolveFileName(trimmed(call.directory)));
        // A directory that is given but does not exist fails before the file is looked at.
        if (!isDir(workDir)) return SE_ERR_FNF;
    }
    const std::string file = trimmed(call.file);
    if (file.empty()) return SE_ERR_FNF;

    if (isWebAddress(file)) {
        std::string opener = findProgram("xdg-open");
        if (opener.empty()) return SE_ERR_NOASSOC;
        call.argv = {opener, file};
        return kShellExecuteOk;
    }
    const std::string l = xbase::lowerAZ(file);
    // Compared in lower case, so EXCEL.EXE also takes the spreadsheet branch; any other program
    // name is treated as a file to open.
    if (l == "excel.exe" || l == "excel") {
        if (spreadsheetProgram(call.argv).empty()) return SE_ERR_NOASSOC;
        const std::string book = trimmed(call.parameters);
        // A book's path is appended to argv. Without a book, only the xdg-open fallback is
        // refused, because the spreadsheet programs can start with no file.
        if (!book.empty()) {
            std::string path = resolveIn(workDir, book);
            if (!isFile(path)) {
                // A book given without an extension is tried as .xlsx and then .xls. If neither
                // exists, the path as first resolved is still passed on.
                for (const char* ext : {".xlsx", ".xls"}) {
                    std::string p = resolveIn(workDir, book + ext);
                    if (isFile(p)) {
                        path = p;
                        break;
                    }
                }
            }
            call.argv.push_back(path);
        } else if (call.argv.size() == 1 && call.argv[0].size() >= 8 &&
                   call.argv[0].compare(call.argv[0].size() - 8, 8, "xdg-open") == 0) {
            return SE_ERR_NOASSOC;  // the opener needs something to open
        }
        return kShellExecuteOk;
    }
    const std::string path = resolveIn(workDir, file);
    // Folders are accepted as well as files, and xdg-open receives the absolute path.
    if (!isFile(path) && !isDir(path)) return SE_ERR_FNF;
    std::string opener = findProgram("xdg-open");
    if (opener.empty()) return SE_ERR_NOASSOC;
    call.argv = {opener, path};
    return kShellExecuteOk;
}

// Starts argv detached (its own session, reparented to init) in workDir.
// Returns false when it could not be executed.
bool spawnDetached(const std::vector<std::string>& argv, const std::string& workDir)
{
    std::vector<char*> args;
    // execv takes char* pointers. These stay valid because argv is not changed before the exec,
    // and the list ends with the null pointer that execv needs.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    // With O_CLOEXEC a successful exec closes the write end, so the parent's read sees end of
    // file; a failed chdir or exec writes errno instead.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setsid();
        // The first child exits at once so the parent can reap it, which leaves the grandchild to
        // be reparented. Its exit code 1 marks a failed second fork.
        pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        // The standard streams point at /dev/null, so the started program does not write into this
        // program's terminal.
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
            int err = errno;
            (void)!::write(fds[1], &err, sizeof err);
            ::_exit(127);
        }
        ::execv(args[0], args.data());
        int err = errno;
        (void)!::write(fds[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    // Waits only for the intermediate child, which exits right after the second fork; a wait
    // interrupted by a signal is retried.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    do {
        // Blocks until the grandchild execs or exits, because only then is the last write end
        // closed.
        n = ::read(fds[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    // Nothing read: the exec succeeded and closed the pipe.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

}  // namespace

// Escapes tab, newline and carriage return, so no field can split the tab-separated log of one
// line per call; backslashes are left as they are.
std::string escapedLogField(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

namespace {

void appendToLog(const char* logFile, const ShellCall& call)
{
    // The fields are operation, file, parameters, directory, showCmd and result, then argv joined
    // by spaces.
    std::string line = "ShellExecute\t" + escapedLogField(call.operation) + "\t" + escapedLogField(call.file) + "\t" +
                       escapedLogField(call.parameters) + "\t" + escapedLogField(call.directory) + "\t" +
                       std::to_string(call.showCmd) + "\t" + std::to_string(call.result) + "\t";
    for (size_t i = 0; i < call.argv.size(); ++i) line += (i ? " " : "") + escapedLogField(call.argv[i]);
    line += "\n";
    // O_APPEND places each line at the end of the file even when several processes write. A log
    // that cannot be opened is skipped without an error.
    int fd = ::open(logFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

int ShellExecute(HWND owner, std::string_view operation, std::string_view file, std::string_view parameters,
                 std::string_view directory, int showCmd)
{
    ShellCall call;
    call.owner = owner;
    call.operation = std::string(operation);
    call.file = std::string(file);
    call.parameters = std::string(parameters);
    call.directory = std::string(directory);
    call.showCmd = showCmd;
    std::string workDir;
    call.result = plan(call, workDir);
    // Results of 32 or less are errors. Their argv is dropped, so hooks and the log see none.
    if (call.result <= 32) call.argv.clear();

    std::function<void(const ShellCall&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMu);
        // Copied under the lock and called outside it, so a hook may itself call setShellHook
        // without deadlock.
        hook = g_hook;
    }
    if (hook) {
        hook(call);
        return call.result;
    }
    // With no hook, a non-empty environment variable names a log file, and the call is then only
    // logged and never started.
    if (const char* log = std::getenv("NOCTEL_TEST_SHELLLOG"); log && *log) {
        appendToLog(log, call);
        return call.result;
    }
    if (call.result <= 32) return call.result;
    // Any failure to start is reported as SE_ERR_OOM, whatever its cause.
    return spawnDetached(call.argv, workDir) ? call.result : SE_ERR_OOM;
}

void setShellHook(std::function<void(const ShellCall&)> hook)
{
    std::lock_guard<std::mutex> lock(g_hookMu);
    g_hook = std::move(hook);
}

namespace {
std::mutex g_providerMu;
std::function<HWND()> g_activeWindow;
}  // namespace

HWND GetActiveWindow()
{
    std::function<HWND()> provider;
    {
        std::lock_guard<std::mutex> lock(g_providerMu);
        provider = g_activeWindow;
    }
    // With no provider installed, the window handle is 0.
    return provider ? provider() : 0;
}

void setActiveWindowProvider(std::function<HWND()> provider)
{
    std::lock_guard<std::mutex> lock(g_providerMu);
    g_activeWindow = std::move(provider);
}

}  // namespace os
