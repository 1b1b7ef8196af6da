// The one narrow door through which the engine reaches files.
//
// Every read and write of a table or index goes through File, so tests can
// make the Nth write fail (once, or from then on) and check what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

    // Reads n bytes at off (held writes included); a short read past the
    // end is Corruption unless got is given, which then receives the count
    // actually read.
    Status read(uint64_t off, void* buf, size_t n, size_t* got = nullptr) const;
    // Writes n bytes at off: to the file, or into memory while writes are
    // held. Subject to the armed write failure when the bytes reach the file.
    Status write(uint64_t off, const void* buf, size_t n);
    // The size of the file with the held writes.
    Status size(uint64_t& out) const;
    // Subject to the armed write failure as well. Writes what is held first.
    Status truncate(uint64_t length);
    // Writes what is held, then syncs.
    Status sync();

    // Holding: writes are kept in memory (reads see them) until
    // writeHeld(), which writes them in offset order, except that the bytes
    // before headEnd (the file's header) go last: a header never describes
    // more than the file holds. Ending the hold writes what is held.
    Status hold(bool on, uint64_t headEnd = 0);
    bool holding() const { return holding_; }
    size_t heldBytes() const { return heldBytes_; }
    // Writes every held byte; on a failure what is not written stays held.
    Status writeHeld();
    // Forgets the held bytes (after a failed writeHeld that is given up).
    void dropHeld();

    // Keeps what is read from the file in a bounded cache of blocks, so
    // that reading the same place again costs no system call. Only for a
    // file no other program writes (exclusive use): the cache follows this
    // object's own writes, nobody else's.
    void cacheReads(bool on);

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    bool writable() const { return mode_ == Mode::ReadWrite; }

private:
    File(int fd, std::string path, Mode mode) : fd_(fd), path_(std::move(path)), mode_(mode) {}
    Status writeNow(uint64_t off, const void* buf, size_t n);
    Status readDisk(uint64_t off, void* buf, size_t n, size_t& got) const;
    void holdBytes(uint64_t off, const char* p, size_t n);
    // readDisk through the block cache when it is on.
    Status readBase(uint64_t off, void* buf, size_t n, size_t& got) const;
    void forgetCached(uint64_t off, size_t n);
    int fd_;
    std::string path_;
    Mode mode_;
    bool holding_ = false;
    uint64_t headEnd_ = 0;
    std::map<uint64_t, std::string> held_;  // disjoint, never adjacent runs of held bytes by offset
    size_t heldBytes_ = 0;
    struct CachedBlock {
        uint64_t start = UINT64_MAX;  // offset of the block, UINT64_MAX when the slot is empty
        std::unique_ptr<char[]> bytes;
    };
    bool caching_ = false;
    mutable std::vector<CachedBlock> cache_;  // by block number modulo its size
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
    // Called before each counted write with the file's path (a test stops
    // a process there); empty: none.
    static void probe(std::function<void(const std::string& path)> f);
};

}  // namespace rdd
