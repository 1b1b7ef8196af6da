/*
 * Creates an empty table file from field specifications and reports every failure through
 * raiseEngineError. createTable builds the header once, then calls writeEmptyTable, which opens
 * the file, takes an exclusive lock, empties the file and writes the header. A Retry answer to the
 * create error starts a new attempt; any other answer returns false.
 */
#include "platform/rdd/create.h"

#include <cerrno>
#include <memory>

#include "platform/rdd/file.h"
#include "platform/rdd/filename.h"
#include "platform/rdd/locks.h"
#include "platform/rdd/raise.h"

namespace rdd {

namespace {

// Writes an empty table with header h at path, replacing what is there.
// An existing file is truncated only once this process holds it alone.
Status writeEmptyTable(const std::string& path, const DbfHeader& h)
{
    std::unique_ptr<File> f;
    // Opening without creating keeps an existing file's contents until the lock is held; only a
    // missing file (ENOENT) is created, and it starts empty.
    Status s = File::open(path, File::Mode::ReadWrite, File::Create::No, f);
    bool existed = s.isOk();
    if (!s && s.osCode() == ENOENT) s = File::open(path, File::Mode::ReadWrite, File::Create::Truncate, f);
    if (!s) return s;
    s = lockOpenMode(f->fd(), OpenLock::Exclusive);
    // A lock held elsewhere is reported as an I/O error with EAGAIN rather than as a lock status.
    if (s.code() == Status::Code::Locked) return Status::ioError(path + ": the file is in use", EAGAIN);
    if (!s) return s;
    if (existed) {
        s = f->truncate(0);
        if (!s) return s;
    }
    std::string bytes = h.raw;
    bytes += kEofMark;
    return f->write(0, bytes.data(), bytes.size());
}

}  // namespace

bool createTable(const std::string& dosPath, const std::vector<FieldSpec>& fields)
{
    const std::string name = tableFileName(dosPath);
    DbfHeader h;
    Status s = buildDbfHeader(fields, h);
    if (!s) {
        raiseEngineError({"DBFNTX", xbase::EG_ARG, kSubCreate, "Argument error", "", s.message(), 0, false, true});
        return false;
    }
    for (;;) {
        // The name is resolved again on every attempt, retries included.
        const std::string path = resolveFileName(name);
        s = writeEmptyTable(path, h);
        if (s) return true;
        EngineError e{"DBFNTX", xbase::EG_CREATE, kSubCreate, "Create error", path, s.message(), s.osCode(), true, true};
        if (raiseEngineError(e) == xbase::ErrorAnswer::Retry) continue;
        return false;
    }
}

}  // namespace rdd
