/*
 * Turns DOS-style paths into names on this file system and formats paths for messages.
 * resolveFileName replaces backslashes and maps a drive letter through the process-wide drive map.
 * matchCase and lookupFrom then walk the path one component at a time, trying each as spelled,
 * then in its UTF-8 form, then by a case-insensitive folder scan. The drive map is the only shared
 * state: every accessor takes its mutex, and resolveFileName copies the root and current drive out
 * before it touches the disk.
 */
#include "platform/os/filename.h"

#include <cctype>
#include <dirent.h>
#include <initializer_list>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include "platform/xbase/text.h"

namespace os {

namespace {

struct DriveMap {
    std::mutex mu;
    // Keys are upper-case letters only, since every setter upper-cases through upperAZ.
    std::map<char, std::string> roots{{'C', "/"}};
    char current = 'C';
};

DriveMap& drives()
{
    static DriveMap* m = new DriveMap;  // never destroyed: used from exit paths
    return *m;
}

using xbase::equalsIgnoringCaseAZ;


bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string join(std::string_view root, std::string_view rel)
{
    std::string out(root);
    if (out.empty() || out.back() != '/') out += '/';
    size_t i = 0;
    while (i < rel.size() && rel[i] == '/') ++i;
    out.append(rel.substr(i));
    return out;
}

// Whether s is well-formed UTF-8 (as names from this system are).
bool isUtf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: C2 to DF two bytes, E0 to EF three, F0 to F4
        // four; any other byte of 0x80 or above cannot start a sequence.
        size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

bool isAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The one entry of folder dir (empty: the current directory) whose name
// equals one of names without regard to case; empty when none.
std::string findIgnoringCase(const std::string& dir, std::initializer_list<std::string_view> names)
{
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string best;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        bool same = false;
        // An entry matches when it equals any of the candidate spellings, so one scan covers both
        // the raw and the converted form.
        for (std::string_view name : names) same = same || equalsIgnoringCaseAZ(n, name);
        if (!same) continue;
        if (best.empty() || n < best) best = std::string(n);
    }
    ::closedir(d);
    return best;
}

// base joined with the components of rel, each that does not exist as
// spelled looked up. A component may come from this system (the current
// directory, UTF-8) or from the program's own text (code page 437): one
// that is not found as spelled is tried in its UTF-8 form too, and one
// found in neither form is given in UTF-8 unless it already is well-formed
// UTF-8.
std::string lookupFrom(std::string out, std::string_view rel)
{
    bool lost = false;  // a component was not found: the rest stays as spelled
    size_t start = 0;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        if (slash == std::string_view::npos) slash = rel.size();
        const std::string_view c = rel.substr(start, slash - start);
        start = slash + 1;
        if (c.empty()) continue;
        // An ASCII component converts to itself, so the conversion runs only when some byte is
        // 0x80 or above.
        const std::string fromCp437 = isAscii(c) ? std::string(c) : xbase::cp437ToUtf8(c);
        const std::string_view systemForm = isUtf8(c) ? c : std::string_view(fromCp437);
        const std::string dir = out;
        std::string next = out;
        // An empty out means a relative path, which must not gain a leading slash.
        if (!next.empty() && next.back() != '/') next += '/';
        if (lost || c == "." || c == ".." || exists(next + std::string(c))) {
            // Once lost, the component is written in its system form, so the unresolved tail is
            // UTF-8 throughout; a component found as spelled keeps its bytes.
            next.append(lost ? systemForm : c);
        } else if (fromCp437 != c && exists(next + fromCp437)) {
            next += fromCp437;
        } else {
            // dir is out before the separator was added, so for a relative path it is empty and
            // findIgnoringCase reads the current directory.
            std::string found = findIgnoringCase(dir, {c, fromCp437});
            if (found.empty()) {
                lost = true;
                next.append(systemForm);
            } else {
                next += found;
            }
        }
        out = std::move(next);
    }
    return out;
}

std::string matchCase(const std::string& path)
{
    if (path.empty() || exists(path)) return path;
    std::string out = lookupFrom(path.front() == '/' ? "/" : "", path);
    // lookupFrom drops empty components, so a trailing slash must be put back; otherwise "/data/"
    // would come back as "/data".
    if (path.back() == '/' && (out.empty() || out.back() != '/')) out += '/';
    return out;
}

}  // namespace

std::string resolveFileName(std::string_view dosPath)
{
    std::string s(dosPath);
    for (char& c : s)
        if (c == '\\') c = '/';

    std::string path;
    // Example: with D mapped to "/mnt/d", "D:\Data\vou" becomes "/mnt/d/Data/vou" before case
    // matching; with C current, "C:vou" becomes the relative "vou".
    if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
        char drive = xbase::upperAZ(s[0]);
        std::string rest = s.substr(2);
        std::string root;
        char current;
        {
            auto& m = drives();
            std::lock_guard<std::mutex> lock(m.mu);
            auto it = m.roots.find(drive);
            if (it != m.roots.end()) root = it->second;
            current = m.current;
        }
        // Returned before matchCase, so "E:\x" with E unmapped comes back as "E:/x".
        if (root.empty()) return s;  // unmapped drive: nothing under it exists
        if (!rest.empty() && rest.front() == '/')
            path = join(root, rest);
        else if (drive == current)
            path = rest;
        else
            path = join(root, rest);
    } else if (!s.empty() && s.front() == '/') {
        std::string root = driveRoot(currentDrive());
        // A current drive with no root in the map falls back to the file system root.
        path = join(root.empty() ? "/" : root, s);
    } else {
        path = s;
    }
    return matchCase(path);
}

std::string matchCaseIn(const std::string& dir, std::string_view rel)
{
    return lookupFrom(dir.empty() ? std::string(".") : dir, rel);
}

bool isValidFileName(std::string_view path)
{
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

std::string shownFileName(std::string_view path)
{
    std::string out(path);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return out;
}

std::string shownFileNameUtf8(std::string_view path)
{
    const std::string shown = shownFileName(path);
    std::string out;
    size_t start = 0;
    // Each component is converted on its own, so a UTF-8 folder next to a code page 437 name keeps
    // its bytes; separators are copied as they stand.
    while (start <= shown.size()) {
        size_t sep = shown.find_first_of("\\/", start);
        if (sep == std::string::npos) sep = shown.size();
        const std::string_view c = std::string_view(shown).substr(start, sep - start);
        out += isUtf8(c) ? std::string(c) : xbase::cp437ToUtf8(c);
        if (sep < shown.size()) out += shown[sep];
        start = sep + 1;
    }
    return out;
}

bool fileExists(std::string_view dosPath)
{
    // Checked first because c_str would otherwise end the name at an embedded NUL.
    if (!isValidFileName(dosPath)) return false;
    std::string path = resolveFileName(dosPath);
    struct stat st;
    // stat follows symbolic links, so a link to a file counts and a link to a folder does not.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string withDefaultExtension(std::string_view dosPath, std::string_view ext)
{
    // ':' counts as a separator, so "D:vou" gives "D:vou.dbf", and "data.old\vou" still gains the
    // extension; a trailing separator leaves the path unchanged.
    size_t sep = dosPath.find_last_of("/\\:");
    std::string_view last = sep == std::string_view::npos ? dosPath : dosPath.substr(sep + 1);
    std::string out(dosPath);
    if (!last.empty() && last.find('.') == std::string_view::npos) out.append(ext);
    return out;
}

void setDriveRoot(char drive, std::string root)
{
    auto& m = drives();
    std::lock_guard<std::mutex> lock(m.mu);
    // Once a letter is removed, "X:" paths on it come back from resolveFileName unresolved.
    if (root.empty())
        m.roots.erase(xbase::upperAZ(drive));
    else
        m.roots[xbase::upperAZ(drive)] = std::move(root);
}

std::string driveRoot(char drive)
{
    auto& m = drives();
    std::lock_guard<std::mutex> lock(m.mu);
    auto it = m.roots.find(xbase::upperAZ(drive));
    return it == m.roots.end() ? std::string() : it->second;
}

void setCurrentDrive(char drive)
{
    auto& m = drives();
    std::lock_guard<std::mutex> lock(m.mu);
    m.current = xbase::upperAZ(drive);
}

char currentDrive()
{
    auto& m = drives();
    std::lock_guard<std::mutex> lock(m.mu);
    return m.current;
}

void resetDriveMap()
{
    auto& m = drives();
    std::lock_guard<std::mutex> lock(m.mu);
    m.roots = {{'C', "/"}};
    m.current = 'C';
}

}  // namespace os
