/*
 * Rebuilds a relative path under a folder, one slash-separated component at a time. Each component
 * that is not on disk as spelled is replaced by the folder entry that equals it without regard to
 * case.
 */
#include "platform/os/casefold_p.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>

namespace os::detail {

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    // lstat, so a dangling symbolic link still counts as present.
    return ::lstat(path.c_str(), &st) == 0;
}

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string matchCaseIn(const std::string& dir, std::string_view rel)
{
    std::string out = dir.empty() ? std::string(".") : dir;
    bool lost = false;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        if (slash == std::string_view::npos) slash = rel.size();
        std::string_view part = rel.substr(start, slash - start);
        start = slash + 1;
        // Empty components are dropped, so "a//b" and "/a" resolve like "a/b" and "a".
        if (part.empty()) continue;
        std::string next = out;
        if (next.back() != '/') next += '/';
        if (lost || part == "." || part == ".." || exists(next + std::string(part))) {
            out = next + std::string(part);
            continue;
        }
        std::string best;
        if (DIR* d = ::opendir(out.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string_view n = e->d_name;
                // Among several matches the smallest name in byte order wins, so the result does
                // not depend on readdir order.
                if (sameIgnoringCase(n, part) && (best.empty() || n < best)) best = std::string(n);
            }
            ::closedir(d);
        }
        if (best.empty()) {
            // Nothing can exist below a component that matched nothing, so later components are
            // appended as spelled without reading the disk.
            lost = true;
            best = std::string(part);
        }
        out = next + best;
    }
    return out;
}

}  // namespace os::detail
