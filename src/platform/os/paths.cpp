/*
 * Answers DOS-style drive and folder questions from the POSIX working directory. cwd reads the
 * directory, below tests whether a path lies under a drive root, and locate picks the drive whose
 * root holds it; curDrive and curDir both build on locate. tempFolder takes TEMP or TMP when it
 * names a directory and otherwise falls back to /tmp.
 */
#include "platform/os/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/os/filename.h"

namespace os {

namespace {

std::string cwd()
{
    char buf[PATH_MAX];
    // An empty string when getcwd fails, such as a path longer than PATH_MAX; curDir then returns
    // empty.
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// The part of path below root, or false when path is not under root.
bool below(const std::string& path, std::string root, std::string& rest)
{
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/") {
        rest = path;
        return true;
    }
    if (path.compare(0, root.size(), root) != 0) return false;
    // The byte after the prefix must be a separator, so root /home/a holds /home/a/x but not
    // /home/ab.
    if (path.size() > root.size() && path[root.size()] != '/') return false;
    rest = path.substr(root.size());
    return true;
}

// The drive for the current directory and the part of it below the root.
char locate(const std::string& dir, std::string& rest)
{
    const char current = currentDrive();
    if (below(dir, driveRoot(current), rest)) return current;
    char best = current;
    size_t bestLen = 0;
    for (char d = 'A'; d <= 'Z'; ++d) {
        std::string root = driveRoot(d), r;
        // Only a strictly longer root replaces the best so far, so with roots /srv and /srv/d the
        // path /srv/d/x goes to the drive of /srv/d with rest /x.
        if (!root.empty() && root.size() > bestLen && below(dir, root, r)) {
            best = d;
            bestLen = root.size();
            rest = r;
        }
    }
    // No root holds dir: the whole path becomes the rest, under the current drive.
    if (bestLen == 0) rest = dir;
    return best;
}

}  // namespace

std::string curDrive()
{
    std::string rest;
    return std::string(1, locate(cwd(), rest));
}

std::string curDir()
{
    const std::string dir = cwd();
    if (dir.empty()) return {};
    std::string rest;
    locate(dir, rest);
    size_t b = rest.find_first_not_of('/');
    if (b == std::string::npos) return {};
    size_t e = rest.find_last_not_of('/');
    // Outer slashes are cut and inner ones turned into backslashes: rest /a/b/ gives a\b.
    std::string out = rest.substr(b, e - b + 1);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string tempFolder(bool tmpAfterMissingTemp)
{
    for (const char* var : {"TEMP", "TMP"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string dir = v;
        while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
        struct stat st;
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
        // Without tmpAfterMissingTemp, a TEMP that is set but is not a directory ends the search
        // before TMP; an unset or empty TEMP still moves on to TMP.
        if (!tmpAfterMissingTemp) break;
    }
    return "/tmp";
}

}  // namespace os
