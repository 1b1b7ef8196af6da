/*
 * Puts two kinds of advisory lock on a table's file. An open-mode lock with flock covers the whole
 * file, shared or exclusive, and fails at once on conflict. Record and append locks use fcntl
 * open-file-description locks on one byte, at offsets that depend on the header's lock scheme.
 * Such locks belong to the open description, so closing the descriptor ends them all.
 */
#include "platform/rdd/locks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>

namespace rdd {

Status lockOpenMode(int fd, OpenLock mode)
{
    // LOCK_NB: a conflicting lock gives EWOULDBLOCK, reported as Locked, instead of waiting.
    int op = (mode == OpenLock::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int r;
    do {
        r = ::flock(fd, op);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return Status::ok();
    int err = errno;
    if (err == EWOULDBLOCK) return Status::locked("the file is in use by another open");
    return Status::ioError(std::string("cannot lock the file: ") + std::strerror(err), err);
}

// Low scheme example: header 100 bytes, record 50 bytes, recno 3 gives 0x40000000 + 100 + 2 * 50 =
// 0x400000C8. High scheme: recno 1 gives 0x7FFFFFFD.
uint64_t recordLockOffset(const DbfHeader& h, uint32_t recno)
{
    if (h.highLockScheme()) return 0x7FFFFFFEull - recno;
    return 0x40000000ull + h.schema.headerLength + static_cast<uint64_t>(recno - 1) * h.schema.recordLength;
}

// In the high scheme, record bytes count down from just below this value, so the append byte never
// equals a record's byte.
uint64_t appendLockOffset(const DbfHeader& h) { return h.highLockScheme() ? 0x7FFFFFFEull : 0x40000000ull; }

namespace {

// Locks one byte, retrying on EINTR. Returns 0 or the errno; F_OFD_SETLK does not wait.
int setLock(int fd, uint64_t off, short type, int cmd = F_OFD_SETLK)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(off);
    fl.l_len = 1;
    int r;
    do {
        r = ::fcntl(fd, cmd, &fl);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

}  // namespace

Status lockByte(int fd, uint64_t off, bool writable)
{
    int err = setLock(fd, off, writable ? F_WRLCK : F_RDLCK);
    if (err == 0) return Status::ok();
    // A conflict is a Locked status, which callers turn into a false result rather than an error.
    if (err == EAGAIN || err == EACCES) return Status::locked("the record is locked by another user");
    return Status::ioError(std::string("cannot lock: ") + std::strerror(err), err);
}

Status waitLockByte(int fd, uint64_t off, bool write)
{
    int err = setLock(fd, off, write ? F_WRLCK : F_RDLCK, F_OFD_SETLKW);
    if (err == 0) return Status::ok();
    return Status::ioError(std::string("cannot lock: ") + std::strerror(err), err);
}

void unlockByte(int fd, uint64_t off) { setLock(fd, off, F_UNLCK); }

// A failing query answers false. A lock held through this same open description does not conflict,
// so it is not reported.
bool byteLockedElsewhere(int fd, uint64_t off)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(off);
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

}  // namespace rdd
