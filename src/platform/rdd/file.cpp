/*
 * Wraps a POSIX descriptor for positional reads and writes of a table file, with two optional
 * layers. A direct-mapped cache of 4096-byte blocks serves small reads; writeNow and truncate drop
 * the affected cached blocks before changing the file, so writes made through this File leave no
 * stale blocks. In hold mode, writes collect in held_ as separate runs keyed by offset, and read
 * and size see them laid over the file's own bytes. writeHeld writes them out on hold(false),
 * sync, truncate or destruction. WriteFaults lets tests count real writes and make chosen ones
 * fail.
 */
#include "platform/rdd/file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rdd/filename.h"

namespace rdd {

namespace {

// gWrites counts every call of injectedFailure since the last arm or disarm; gFailAt is the number
// of the write to fail, or 0 for none.
std::atomic<long> gWrites{0};
std::atomic<long> gFailAt{0};
std::atomic<bool> gPersistent{false};

std::function<void(const std::string&)>& probeFunction()
{
    static std::function<void(const std::string&)> f;
    return f;
}

// True when this write must fail because a test armed a fault.
bool injectedFailure(const std::string& path)
{
    // The probe sees every write attempt, armed or not, before the count goes up.
    if (probeFunction()) probeFunction()(path);
    long n = ++gWrites;
    long at = gFailAt.load();
    if (at <= 0) return false;
    // arm(3, false) fails only the third write; arm(3, true) fails the third and every later one.
    return n == at || (gPersistent.load() && n > at);
}

std::string osText(int err) { return std::strerror(err); }

}  // namespace

void syncDirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "a/b.dbf" gives "a", "/b.dbf" gives "/" and "b.dbf" gives ".". A directory that cannot be
    // opened is skipped without error.
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void WriteFaults::arm(long n, bool persistent)
{
    gWrites = 0;
    gPersistent = persistent;
    gFailAt = n;
}

void WriteFaults::disarm()
{
    gFailAt = 0;
    gPersistent = false;
    gWrites = 0;
}

long WriteFaults::count() { return gWrites.load(); }

void WriteFaults::probe(std::function<void(const std::string&)> f) { probeFunction() = std::move(f); }

File::~File()
{
    // Held bytes are written out first. A destructor cannot return a failure, so any failure here
    // is dropped.
    if (!held_.empty()) (void)writeHeld();
    if (fd_ >= 0) ::close(fd_);
}

Status File::open(const std::string& path, Mode mode, Create create, std::unique_ptr<File>& out)
{
    // A NUL would cut the path short: such a path names no file.
    if (!isValidFileName(path)) return Status::ioError(shownFileName(path) + ": not a valid file name", EINVAL);
    // Without blocking, so that a FIFO in a table's place is refused rather
    // than waited on.
    int flags = (mode == Mode::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
    if (create == Create::Truncate) flags |= O_CREAT | O_TRUNC;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        // Refused write access is reported as readOnly, not as a plain I/O error.
        if (mode == Mode::ReadWrite && (err == EACCES || err == EPERM || err == EROFS)) {
            return Status::readOnly(path + ": " + osText(err), err);
        }
        if (err == ENXIO || err == EISDIR) return Status::ioError(path + ": not a regular file", err);
        return Status::ioError(path + ": " + osText(err), err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        ::close(fd);
        return Status::ioError(path + ": not a regular file", err);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out.reset(new File(fd, path, mode));
    return Status::ok();
}

Status File::read(uint64_t off, void* buf, size_t n, size_t* got) const
{
    size_t done = 0;
    if (!held_.empty()) {
        auto* out = static_cast<char*>(buf);
        // upper_bound followed by prev finds the last run starting at or before off, which is the
        // only run that can cover the whole range.
        auto it = held_.upper_bound(off);
        if (it != held_.begin()) {
            auto before = std::prev(it);
            if (before->first + before->second.size() >= off + n) {
                // Wholly held: no read of the file.
                std::memcpy(out, before->second.data() + (off - before->first), n);
                if (got) *got = n;
                return Status::ok();
            }
            it = before;
        }
        Status s = readBase(off, out, n, done);
        if (!s) return s;
        // What the held runs add past the file's end reads as written; a gap
        // before them as the zeros the file would get.
        const auto& last = *held_.rbegin();
        const uint64_t heldEnd = last.first + last.second.size();
        // With a 100-byte file and a held run at [120, 130), reading 50 bytes at 90 gets 10 bytes
        // from the file, zeros for 100 to 120 and the run for 120 to 130, so done is 40.
        if (heldEnd > off + done) {
            size_t upTo = static_cast<size_t>(std::min<uint64_t>(n, heldEnd - off));
            if (upTo > done) {
                std::memset(out + done, 0, upTo - done);
                done = upTo;
            }
        }
        // Held runs are laid over whatever came from the file or the cache.
        for (; it != held_.end() && it->first < off + n; ++it) {
            const uint64_t from = std::max(off, it->first);
            const uint64_t to = std::min(off + n, it->first + it->second.size());
            if (from < to) std::memcpy(out + (from - off), it->second.data() + (from - it->first), to - from);
        }
        // When got is given, a short read is accepted; without it, fewer than n bytes counts as
        // corruption.
        if (got) {
            *got = done;
            return Status::ok();
        }
        if (done < n) return Status::corruption(path_ + ": file ends before offset " + std::to_string(off + n));
        return Status::ok();
    }
    Status s = readBase(off, buf, n, done);
    if (!s) return s;
    if (got) {
        *got = done;
        return Status::ok();
    }
    if (done < n) return Status::corruption(path_ + ": file ends before offset " + std::to_string(off + n));
    return Status::ok();
}

namespace {

constexpr size_t kCacheBlock = 4096;
constexpr size_t kCacheSlots = 2048;  // 8 MB at most

}  // namespace

void File::cacheReads(bool on)
{
    caching_ = on;
    if (!on) cache_.clear();
}

Status File::readBase(uint64_t off, void* buf, size_t n, size_t& done) const
{
    // Reads larger than a block, or made with caching off, go straight to the file.
    if (!caching_ || n > kCacheBlock) return readDisk(off, buf, n, done);
    if (cache_.empty()) cache_.resize(kCacheSlots);
    done = 0;
    auto* out = static_cast<char*>(buf);
    while (done < n) {
        const uint64_t at = off + done;
        const uint64_t start = at / kCacheBlock * kCacheBlock;
        const size_t from = static_cast<size_t>(at - start);
        const size_t take = std::min(n - done, kCacheBlock - from);
        // Direct-mapped: block k sits in slot k mod 2048 and replaces whatever block was there. A
        // read at offset 5000 uses the block at 4096, in slot 1, starting at byte 904 of it.
        CachedBlock& b = cache_[(start / kCacheBlock) % kCacheSlots];
        if (b.start != start) {
            if (!b.bytes) b.bytes = std::make_unique<char[]>(kCacheBlock);
            // The slot is marked empty before the read, so a failed or short read leaves no stale
            // block behind.
            b.start = UINT64_MAX;
            size_t got = 0;
            Status s = readDisk(start, b.bytes.get(), kCacheBlock, got);
            if (!s) return s;
            if (got < kCacheBlock) {
                // Where the file ends: not kept, as any write may lengthen it.
                const size_t have = got > from ? std::min(take, got - from) : 0;
                std::memcpy(out + done, b.bytes.get() + from, have);
                done += have;
                break;
            }
            b.start = start;
        }
        std::memcpy(out + done, b.bytes.get() + from, take);
        done += take;
    }
    return Status::ok();
}

void File::forgetCached(uint64_t off, size_t n)
{
    if (cache_.empty() || n == 0) return;
    const uint64_t first = off / kCacheBlock, last = (off + n - 1) / kCacheBlock;
    // A range spanning every slot empties the whole cache; otherwise only the slots holding a
    // block of the range are cleared.
    if (last - first >= kCacheSlots) {
        for (CachedBlock& b : cache_) b.start = UINT64_MAX;
        return;
    }
    for (uint64_t k = first; k <= last; ++k) {
        CachedBlock& b = cache_[k % kCacheSlots];
        if (b.start == k * kCacheBlock) b.start = UINT64_MAX;
    }
}

Status File::readDisk(uint64_t off, void* buf, size_t n, size_t& done) const
{
    done = 0;
    auto* p = static_cast<char*>(buf);
    while (done < n) {
        ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Status::ioError(path_ + ": read failed: " + osText(errno), errno);
        }
        // At end of file, done stays below n and the caller decides what that means.
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return Status::ok();
}

Status File::write(uint64_t off, const void* buf, size_t n)
{
    if (mode_ != Mode::ReadWrite) return Status::readOnly(path_ + ": opened for reading only");
    if (holding_) {
        if (n) holdBytes(off, static_cast<const char*>(buf), n);
        return Status::ok();
    }
    return writeNow(off, buf, n);
}

void File::holdBytes(uint64_t off, const char* p, size_t n)
{
    const uint64_t end = off + n;
    auto it = held_.upper_bound(off);
    if (it != held_.begin()) {
        auto before = std::prev(it);
        const uint64_t beforeEnd = before->first + before->second.size();
        // The write lies wholly inside the run before it, so it is copied in place.
        if (beforeEnd >= end) {
            std::memcpy(before->second.data() + (off - before->first), p, n);
            return;
        }
        // The run before joins the merge when it ends at or after off, so merely touching counts.
        if (beforeEnd >= off) it = before;
    }
    // Every run that overlaps or touches [off, end) becomes one.
    uint64_t start = off, stop = end;
    auto last = it;
    // Runs [0, 10) and [20, 30) with a write of [10, 20) become the single run [0, 30).
    for (; last != held_.end() && last->first <= end; ++last) {
        start = std::min(start, last->first);
        stop = std::max<uint64_t>(stop, last->first + last->second.size());
    }
    std::string run;
    if (it != last && it->first == start) {
        run = std::move(it->second);  // grows in place: the usual append
        // heldBytes_ always totals the held runs: merged runs are subtracted here, and the new run
        // is added afterwards.
        heldBytes_ -= run.size();
        ++it;
    }
    run.resize(static_cast<size_t>(stop - start));
    for (auto k = it; k != last; ++k) {
        std::memcpy(run.data() + (k->first - start), k->second.data(), k->second.size());
        heldBytes_ -= k->second.size();
    }
    std::memcpy(run.data() + (off - start), p, n);
    held_.erase(held_.lower_bound(start), last);
    heldBytes_ += run.size();
    held_.emplace(start, std::move(run));
}

Status File::hold(bool on, uint64_t headEnd)
{
    if (on) {
        // Holding turns on only for a file opened read-write; for other files, write refuses
        // anyway.
        holding_ = mode_ == Mode::ReadWrite;
        headEnd_ = headEnd;
        return Status::ok();
    }
    Status s = writeHeld();
    // If writing fails, holding stays on and the unwritten bytes stay held.
    if (s) holding_ = false;
    return s;
}

Status File::writeHeld()
{
    // The body first, in offset order, then the head.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto it = held_.begin(); it != held_.end();) {
            const uint64_t start = it->first, end = start + it->second.size();
            // Pass 0 writes each run's part from headEnd_ onwards and trims the run to the part
            // before it; pass 1 writes the head parts that remain.
            const uint64_t from = pass == 0 ? std::max(start, headEnd_) : start;
            if (from >= end) {
                ++it;
                continue;
            }
            Status s = writeNow(from, it->second.data() + (from - start), static_cast<size_t>(end - from));
            // A failure returns with the written parts already removed and the rest still held, so
            // a later call picks up where this one stopped.
            if (!s) return s;
            heldBytes_ -= static_cast<size_t>(end - from);
            if (from == start) {
                it = held_.erase(it);
            } else {
                it->second.resize(static_cast<size_t>(from - start));
                ++it;
            }
        }
    }
    return Status::ok();
}

void File::dropHeld()
{
    held_.clear();
    heldBytes_ = 0;
}

Status File::writeNow(uint64_t off, const void* buf, size_t n)
{
    // Every real write, and every truncate, counts toward an armed fault.
    if (injectedFailure(path_)) return Status::ioError(path_ + ": write failed (injected)", EIO);
    // Before the write: a write that fails half way leaves the file's bytes
    // unknown, so they are read again.
    forgetCached(off, n);
    size_t done = 0;
    auto* p = static_cast<const char*>(buf);
    // pwrite may write less than asked, so the loop continues from where it stopped and retries on
    // EINTR.
    while (done < n) {
        ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Status::ioError(path_ + ": write failed: " + osText(errno), errno);
        }
        done += static_cast<size_t>(r);
    }
    return Status::ok();
}

Status File::size(uint64_t& out) const
{
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Status::ioError(path_ + ": " + osText(errno), errno);
    out = static_cast<uint64_t>(st.st_size);
    // Held runs past the end make the file look as long as the end of the last run.
    if (!held_.empty()) out = std::max<uint64_t>(out, held_.rbegin()->first + held_.rbegin()->second.size());
    return Status::ok();
}

Status File::truncate(uint64_t length)
{
    if (mode_ != Mode::ReadWrite) return Status::readOnly(path_ + ": opened for reading only");
    if (!held_.empty()) {
        Status s = writeHeld();
        // Held bytes are written before truncating, so any of them past length are cut off too.
        if (!s) return s;
    }
    if (injectedFailure(path_)) return Status::ioError(path_ + ": truncate failed (injected)", EIO);
    // All cached blocks are dropped, since any of them may lie past the new end.
    for (CachedBlock& b : cache_) b.start = UINT64_MAX;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
        return Status::ioError(path_ + ": truncate failed: " + osText(errno), errno);
    return Status::ok();
}

Status File::sync()
{
    if (!held_.empty()) {
        Status s = writeHeld();
        if (!s) return s;
    }
    // fdatasync flushes the data, plus the metadata needed to read it back.
    if (::fdatasync(fd_) != 0) return Status::ioError(path_ + ": sync failed: " + osText(errno), errno);
    return Status::ok();
}

}  // namespace rdd
