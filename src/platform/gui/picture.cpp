/*
 * Loads a picture by file name or resource name, giving an empty Picture on any failure. A file
 * must resolve to an existing regular file. Names ending ".bmp" after lowerAZ are read whole and
 * decoded by readBmp, and other files go to FreeImage by path.
 */
#include "platform/gui/picture_p.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "platform/os/resources.h"
#include "platform/rdd/filename.h"
#include "platform/xbase/text.h"

namespace gui {

namespace {

// Files larger than 256 MiB are refused.
constexpr long kMaxFile = 256l * 1024 * 1024;

bool endsWithBmp(const std::string& path)
{
    if (path.size() < 4) return false;
    return xbase::lowerAZ(path.substr(path.size() - 4)) == ".bmp";
}

// Sizes the file by seeking to its end, refuses a negative or oversized size, then requires every
// byte to be read. An empty file succeeds with empty out, and the file is always closed.
bool readFile(const std::string& path, std::vector<unsigned char>& out)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && size <= kMaxFile && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out.resize(size_t(size));
        ok = size == 0 || std::fread(out.data(), 1, out.size(), f) == out.size();
    }
    std::fclose(f);
    return ok;
}

}  // namespace

Picture loadPictureFile(std::string_view name)
{
    if (name.empty()) return {};
    const std::string path = rdd::resolveFileName(name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (endsWithBmp(path)) {
        std::vector<unsigned char> bytes;
        if (!readFile(path, bytes)) return {};
        return readBmp(bytes.data(), bytes.size());
    }
    return decodeFileWithFreeImage(path);
}

Picture loadPictureResource(std::string_view name)
{
    if (name.empty()) return {};
    const os::HMODULE module = os::GETRESOURCES();
    // An RCDATA resource that FreeImage cannot decode falls through to a BITMAP resource of the
    // same name.
    if (os::Resource raw = os::findResource(module, "RCDATA", name)) {
        Picture pic = decodeWithFreeImage(raw.data, raw.size);
        if (!pic.empty()) return pic;
    }
    if (os::Resource bmp = os::findResource(module, "BITMAP", name)) return readBmp(bmp.data, bmp.size);
    return {};
}

}  // namespace gui
