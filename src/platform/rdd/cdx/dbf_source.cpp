/*
 * Opens a table file read-only and serves its records by 1-based number, and finds the table's
 * structural index file beside it. open() reads the header and then trims the header's record
 * count to the whole records the file really holds, so readRecord() works only within that trimmed
 * count. structuralIndexPath() stands apart and touches no table state.
 */
#include "platform/rdd/cdx/dbf_source.h"

#include <dirent.h>
#include <strings.h>

namespace rdd::cdx {

Status DbfSource::open(const std::string& path, std::unique_ptr<DbfSource>& out)
{
    std::unique_ptr<DbfSource> src(new DbfSource());
    Status s = File::open(path, File::Mode::ReadOnly, File::Create::No, src->file_);
    if (!s) return s;
    if (!(s = readDbfHeader(*src->file_, src->header_))) return s;
    uint64_t size;
    if (!(s = src->file_->size(size))) return s;
    const TableSchema& sc = src->header_.schema;
    // Only complete records after the header count. A 1000-byte file with a 200-byte header and
    // 100-byte records gives 8. A zero record length, or a file no larger than its header, gives 0
    // and avoids dividing by zero.
    uint64_t whole = size > sc.headerLength && sc.recordLength ? (size - sc.headerLength) / sc.recordLength : 0;
    src->count_ = static_cast<uint32_t>(std::min<uint64_t>(src->header_.recordCount, whole));
    out = std::move(src);
    return Status::ok();
}

Status DbfSource::readRecord(uint32_t recno, std::string& bytes)
{
    // Record numbers start at 1, so 0 is refused along with any number past the trimmed count.
    if (recno == 0 || recno > count_)
        return Status::invalidArgument(file_->path() + ": no record " + std::to_string(recno));
    bytes.resize(header_.schema.recordLength);
    return file_->read(recordOffset(header_.schema, recno), bytes.data(), bytes.size());
}

std::string structuralIndexPath(const std::string& tablePath)
{
    size_t slash = tablePath.rfind('/');
    // For "/t.dbf" the slash is at 0, so the directory becomes "/" rather than empty. A name with
    // no slash is searched for in ".".
    std::string dir = slash == std::string::npos ? "." : tablePath.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? tablePath : tablePath.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
    std::string want = base + ".cdx";
    std::string found;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (::strcasecmp(e->d_name, want.c_str()) == 0) {
                // The result keeps the caller's directory prefix but uses the name as spelled on
                // disk. The scan goes on after a case-insensitive match, so an exact spelling
                // later in the directory still replaces it.
                found = (slash == std::string::npos ? std::string() : tablePath.substr(0, slash + 1)) + e->d_name;
                if (want == e->d_name) break;  // the exact spelling wins
            }
        }
        ::closedir(d);
    }
    // Empty when nothing matches or the directory cannot be opened.
    return found;
}

}  // namespace rdd::cdx
