/*
 * Gives Windows-style module handles over dlopen. LoadLibraryA finds a library through
 * openLibrary's search order and stores its dlopen handle in a mutex-guarded table under a small
 * 32-bit number. GetProcAddress, FreeLibrary and moduleFileName look that number up again. The
 * program itself has a fixed handle outside the table, and the last load failure is kept per
 * thread.
 */
#include "platform/os/library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include "platform/os/filename.h"

namespace os {

namespace {

constexpr HMODULE kOwnModule = 0x00400000;  // the classic image base, well above 32
constexpr HMODULE kFirstHandle = 0x1000;

struct Loaded {
    void* dl = nullptr;
    // Counts LoadLibraryA calls for this library; each also took one dlopen reference, which
    // FreeLibrary returns through dlclose, so both counts fall together.
    int refs = 0;
    std::string path;
};

struct Table {
    std::mutex mu;
    std::map<HMODULE, Loaded> byHandle;
    // Handles only grow and are never reused after a library is unloaded.
    HMODULE next = kFirstHandle;
};

Table& table()
{
    static Table* t = new Table;  // never destroyed: libraries stay until exit
    return *t;
}

thread_local std::string t_lastError;

bool isFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// dir + "/" + the entry of dir named name without regard to case; empty when none.
std::string findInDir(const std::string& dir, std::string_view name)
{
    std::string path = matchCaseIn(dir, name);
    return isFile(path) ? path : std::string();
}

void* openDl(const std::string& spec)
{
    // Clears any earlier message so that the one read after a failure belongs to this dlopen.
    dlerror();
    void* h = ::dlopen(spec.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* msg = dlerror();
        t_lastError = msg ? msg : "dlopen failed";
    }
    return h;
}

// Finds and opens the library named fileName; nullptr when it cannot be had.
void* openLibrary(std::string_view fileName, std::string& path)
{
    std::string name(fileName);
    if (name.find_first_of("/\\:") != std::string::npos) {
        path = resolveFileName(name);
        if (!isFile(path)) return nullptr;
        // dlopen treats a name without a slash as a search name, so "./" ties it to the current
        // directory.
        return openDl(path.find('/') == std::string::npos ? "./" + path : path);
    }
    // "PRINT" becomes "PRINT.DLL"; a name with any dot, such as "print.so", is kept as it is.
    if (name.find('.') == std::string::npos) name += ".DLL";
    if (std::string p = findInDir(executableDir(), name); !p.empty()) {
        path = p;
        return openDl(p);
    }
    dlerror();
    // A failure here is not recorded; only a file that was found and then fails to open sets
    // t_lastError. On success the bare name is stored as the path.
    if (void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        path = name;
        return h;
    }
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) {
        if (std::string p = findInDir(cwd, name); !p.empty()) {
            path = p;
            return openDl(p);
        }
    }
    return nullptr;
}

}  // namespace

HMODULE ownModule() { return kOwnModule; }

std::string executableDir()
{
    char buf[PATH_MAX];
    // readlink adds no terminating NUL, so the length n bounds the string.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    // "/prog" gives "/", and a result with no slash at all gives ".".
    return slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "/" : ".") : p.substr(0, slash);
}

HMODULE LoadLibraryA(std::string_view fileName)
{
    t_lastError.clear();
    if (fileName.empty()) return 0;
    std::string path;
    void* dl = openLibrary(fileName, path);
    if (!dl) return 0;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    // dlopen hands back the same handle for a library already loaded.
    for (auto& [h, l] : t.byHandle) {
        if (l.dl == dl) {
            ++l.refs;
            return h;
        }
    }
    HMODULE h = t.next++;
    t.byHandle[h] = Loaded{dl, 1, path};
    return h;
}

FARPROC GetProcAddress(HMODULE module, std::string_view procName)
{
    std::string name(procName);
    if (module == kOwnModule) {
        // dlopen(nullptr) opens the program's global symbol scope; the static opens it once, with
        // thread-safe initialisation.
        static void* self = ::dlopen(nullptr, RTLD_NOW);
        return self ? ::dlsym(self, name.c_str()) : nullptr;
    }
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.byHandle.find(module);
    if (it == t.byHandle.end()) return nullptr;
    return ::dlsym(it->second.dl, name.c_str());
}

bool FreeLibrary(HMODULE module)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.byHandle.find(module);
    if (it == t.byHandle.end()) return false;
    ::dlclose(it->second.dl);
    if (--it->second.refs == 0) t.byHandle.erase(it);
    return true;
}

std::string moduleFileName(HMODULE module)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.byHandle.find(module);
    return it == t.byHandle.end() ? std::string() : it->second.path;
}

std::string lastLoadError() { return t_lastError; }

}  // namespace os
