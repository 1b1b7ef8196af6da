#include "platform/rdd/file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rdd/filename.h"

namespace rdd {

namespace {

std::atomic<long> gWrites{0};
std::atomic<long> gFailAt{0};
std::atomic<bool> gPersistent{false};

// True when this write must fail because a test armed a fault.
bool injectedFailure()
{
    long n = ++gWrites;
    long at = gFailAt.load();
    if (at <= 0) return false;
    return n == at || (gPersistent.load() && n > at);
}

std::string osText(int err) { return std::strerror(err); }

}  // namespace

void syncDirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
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

File::~File()
{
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
    auto* p = static_cast<char*>(buf);
    while (done < n) {
        ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Status::ioError(path_ + ": read failed: " + osText(errno), errno);
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    if (got) {
        *got = done;
        return Status::ok();
    }
    if (done < n) return Status::corruption(path_ + ": file ends before offset " + std::to_string(off + n));
    return Status::ok();
}

Status File::write(uint64_t off, const void* buf, size_t n)
{
    if (mode_ != Mode::ReadWrite) return Status::readOnly(path_ + ": opened for reading only");
    if (injectedFailure()) return Status::ioError(path_ + ": write failed (injected)", EIO);
    size_t done = 0;
    auto* p = static_cast<const char*>(buf);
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
    return Status::ok();
}

Status File::truncate(uint64_t length)
{
    if (mode_ != Mode::ReadWrite) return Status::readOnly(path_ + ": opened for reading only");
    if (injectedFailure()) return Status::ioError(path_ + ": truncate failed (injected)", EIO);
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
        return Status::ioError(path_ + ": truncate failed: " + osText(errno), errno);
    return Status::ok();
}

Status File::sync()
{
    if (::fdatasync(fd_) != 0) return Status::ioError(path_ + ": sync failed: " + osText(errno), errno);
    return Status::ok();
}

}  // namespace rdd
