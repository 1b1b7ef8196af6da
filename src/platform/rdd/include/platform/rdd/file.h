// The one narrow door through which the engine reaches files.
//
// Every read and write of a table or index goes through File, so tests can
// make the Nth write fail (once, or from then on) and check what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/rdd/status.h"

namespace rdd {

class File {
public:
    enum class Mode { ReadOnly, ReadWrite };
    enum class Create { No, Truncate };

    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens path. Fails with IOError (osCode = errno) when it cannot; EACCES,
    // EPERM and EROFS give ReadOnly for a read-write open.
    static Status open(const std::string& path, Mode mode, Create create, std::unique_ptr<File>& out);

    // Reads n bytes at off; a short read past the end is Corruption unless
    // got is given, which then receives the count actually read.
    Status read(uint64_t off, void* buf, size_t n, size_t* got = nullptr) const;
    // Writes n bytes at off. Subject to the armed write failure.
    Status write(uint64_t off, const void* buf, size_t n);
    Status size(uint64_t& out) const;
    // Subject to the armed write failure as well.
    Status truncate(uint64_t length);
    Status sync();

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    bool writable() const { return mode_ == Mode::ReadWrite; }

private:
    File(int fd, std::string path, Mode mode) : fd_(fd), path_(std::move(path)), mode_(mode) {}
    int fd_;
    std::string path_;
    Mode mode_;
};

// Makes the directory entry of path (a file's creation, removal or rename)
// durable. Does nothing when the directory cannot be opened.
void syncDirectoryOf(const std::string& path);

// Test hook: counts writes (and truncates) of every File of the process.
// After arm(n, persistent) the nth counted write fails with IOError; with
// persistent every later one fails too.
struct WriteFaults {
    static void arm(long n, bool persistent);
    static void disarm();
    static long count();  // writes seen since the last arm/disarm
};

}  // namespace rdd
