/*
 * Implements a DBF table: opening under a shared or exclusive open lock with its structural CDX
 * index, and moving in natural or index order while skipping deleted records when they are hidden.
 * The current record lives in record_, with its bytes as read or last written in stored_. Edits
 * only mark it dirty, and leave() writes it and updates the indexes before any move, unlock,
 * append or close. Exclusive writable tables hold their writes in memory and join a module list
 * whose blocks writeHeld() writes out. Shared tables lock records by byte and append under an
 * append lock.
 */
#include "platform/rdd/table.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "platform/rdd/field.h"
#include "platform/rdd/filename.h"
#include "platform/rdd/locks.h"
#include "platform/rdd/raise.h"
#include "platform/xbase/error.h"
#include "platform/xbase/settings.h"
#include "platform/xbase/wait.h"

namespace rdd {

namespace {

using xbase::ErrorAnswer;

// Matches by device and inode when both paths can be stat'ed, so two spellings of one file compare
// equal. Otherwise it falls back to comparing the text.
bool samePath(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a == b;
}

// The path without the extension of its last component.
std::string stripExtension(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "/a.b/c" is returned whole, while
    // "/a/c.dbf" gives "/a/c".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

// memcpy reads in host byte order and needs no alignment.
int32_t getInt32(const std::string& b, size_t at)
{
    int32_t v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

void putInt32(std::string& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, sizeof v); }

// Every error of a table goes through raise(), so that a close at program
// exit can go quietly (every error answered Default, nothing shown).
thread_local bool tQuiet = false;
// Errors being raised: the handler may wait for the user, and what is held
// must not be written from the middle of the operation that failed.
int gRaising = 0;

ErrorAnswer raise(const EngineError& e)
{
    // A quiet scope answers Default without calling the handler. Otherwise gRaising counts the
    // nesting while the handler runs.
    if (tQuiet) return ErrorAnswer::Default;
    ++gRaising;
    ErrorAnswer a = raiseEngineError(e);
    --gRaising;
    return a;
}

// A held block is written at the next append once it holds this many bytes
// of records, or an index holds this many changed pages: an append starts a
// new row of a posting, so tables posted together are written at the same
// row. A table that is only changed writes its block at kHardBound times
// that, when the record is left. Many pages to a block pay: in large books
// the scattered keys of a posting dirty the same leaves again and again.
constexpr size_t kBlockBytes = 256 * 1024;
constexpr size_t kBlockPages = 8192;
constexpr size_t kHardBound = 2;
// Current limits, replaced through setHeldBlockLimits. With the defaults, an append writes the
// block at 256 KiB of records or 8192 pages in one index; leaving a record writes it at 512 KiB or
// 16384 pages.
size_t gBlockBytes = kBlockBytes;
size_t gBlockPages = kBlockPages;

// The exclusive writable tables holding writes: open adds a table and close removes it. A
// function-local static exists before first use.
std::vector<Table*>& heldTables()
{
    static std::vector<Table*> v;
    return v;
}

// Can only turn quiet on. Restoring the saved flag keeps a quiet outer close quiet through the
// calls nested in it.
struct QuietScope {
    bool saved;
    explicit QuietScope(bool on) : saved(tQuiet) { tQuiet = tQuiet || on; }
    ~QuietScope() { tQuiet = saved; }
};

// Empty unless setIndexOpener is called; openIndex uses it in place of openCdx when it is set.
IndexOpener& indexOpener()
{
    static IndexOpener f;
    return f;
}

}  // namespace

void setIndexOpener(IndexOpener opener) { indexOpener() = std::move(opener); }

void setHeldBlockLimits(size_t bytes, size_t pages)
{
    // Zero for either limit restores its default.
    gBlockBytes = bytes ? bytes : kBlockBytes;
    gBlockPages = pages ? pages : kBlockPages;
}

void writeHeld()
{
    if (gRaising > 0) return;
    // A copy: a failed write may raise, and the handler may close tables.
    const std::vector<Table*> tables = heldTables();
    for (Table* t : tables)
        if (std::find(heldTables().begin(), heldTables().end(), t) != heldTables().end()) t->writeHeld();
}

// Each pass resolves the name anew, so a Retry after an error sees the file as it is then. A
// read-only refusal or a conflicting open lock sets the net-error flag and returns null without
// raising; other failures raise "Open error" with Retry and Default.
std::unique_ptr<Table> Table::open(const std::string& dosPath, const OpenOptions& options)
{
    xbase::setNetErr(false);
    const std::string name = tableFileName(dosPath);
    // With ShareMode::Default, the settings decide between exclusive and shared.
    const bool exclusive = options.share == ShareMode::Exclusive ||
                           (options.share == ShareMode::Default && xbase::settings().exclusiveDefault);
    const bool readOnly = options.access == AccessMode::ReadOnly;
    const char* sub = options.driver == Driver::DbfCdx ? "DBFCDX" : "DBFNTX";
    for (;;) {
        const std::string path = resolveFileName(name);
        std::unique_ptr<File> file;
        Status s = File::open(path, readOnly ? File::Mode::ReadOnly : File::Mode::ReadWrite, File::Create::No, file);
        if (s.code() == Status::Code::ReadOnly) {
            xbase::setNetErr(true);
            return nullptr;
        }
        // Runs only if the file opened; on a conflict the next check returns at once.
        if (s) s = lockOpenMode(file->fd(), exclusive ? OpenLock::Exclusive : OpenLock::Shared);
        if (s.code() == Status::Code::Locked) {
            xbase::setNetErr(true);
            return nullptr;
        }
        DbfHeader header;
        if (s) s = readDbfHeader(*file, header);
        if (s) {
            std::unique_ptr<Table> t(new Table);
            t->file_ = std::move(file);
            t->header_ = std::move(header);
            t->names_ = FieldNames(t->header_.schema);
            t->path_ = path;
            t->driver_ = options.driver;
            t->shared_ = !exclusive;
            t->readOnly_ = readOnly;
            t->count_ = t->header_.recordCount;
            // A blank record at count + 1 leaves the table at eof until goTop below finds the
            // first visible record.
            t->record_ = t->stored_ = blankRecord(t->header_);
            t->recno_ = t->count_ + 1;
            // When the structural index fails to open, the table is discarded, and its destructor
            // closes the file quietly.
            if (options.driver == Driver::DbfCdx && !t->openStructuralIndex()) return nullptr;
            // No other open can change an exclusive file, so its reads may be cached. Writable
            // ones also hold writes, as do their indexes, and register the module-wide writeHeld
            // as a wait hook.
            if (exclusive) t->file_->cacheReads(true);
            if (exclusive && !readOnly) {
                (void)t->file_->hold(true, t->header_.schema.headerLength);
                for (auto& ix : t->indexes_) ix->holdWrites(true);
                heldTables().push_back(t.get());
                xbase::addWaitHook(&rdd::writeHeld);
            }
            t->goTop();
            return t;
        }
        EngineError e{sub, xbase::EG_OPEN, kSubOpen, "Open error", path, s.message(), s.osCode(), true, true};
        if (raise(e) == ErrorAnswer::Retry) continue;
        return nullptr;
    }
}

// Quiet, so destroying an open table raises nothing.
Table::~Table() { close(true); }

bool Table::openStructuralIndex()
{
    // The table's path with ".cdx" in place of its extension. A missing file or a directory means
    // no structural index, which is not an error.
    std::string cdx = resolveFileName(stripExtension(path_) + ".cdx");
    struct stat st;
    if (::stat(cdx.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return true;  // the table has none
    return openIndex(cdx);
}

bool Table::openIndex(const std::string& path)
{
    for (;;) {
        std::unique_ptr<IndexFile> index;
        // Tries the installed opener when there is one, otherwise the CDX driver.
        Status s = indexOpener() ? indexOpener()(path, *this, readOnly_, index) : openCdx(path, *this, readOnly_, index);
        if (s && index) {
            // An index opened while the table holds writes holds its own too, so both are written
            // together.
            if (file_->holding()) index->holdWrites(true);
            indexes_.push_back(std::move(index));
            // indexMessages_ stays parallel to indexes_. An empty message means the index is still
            // maintained; any text means it was given up and later writes refuse or skip it.
            indexMessages_.emplace_back();
            return true;
        }
        EngineError e{"DBFCDX", xbase::EG_OPEN, kSubOpen, "Open error", path, s.message(), s.osCode(), true, true};
        if (raise(e) == ErrorAnswer::Retry) continue;
        return false;
    }
}

void Table::close(bool quiet)
{
    // A second close, such as the destructor's after an explicit close, does nothing.
    if (!file_) return;
    QuietScope q(quiet);
    // The current record is written first, then the held block. Only then does the table leave the
    // held list, so a failed write could still raise with the table intact.
    leave();
    const bool held = writeHeld();
    auto& tables = heldTables();
    tables.erase(std::remove(tables.begin(), tables.end(), this), tables.end());
    if (!held) (void)file_->hold(false);  // given up: nothing is held any more
    if (!indexes_.empty()) {
        // The table is synced before any index is flushed, so a written index never names records
        // the disk lacks.
        Status s = file_->sync();
        if (!s) raise({subsystem(), xbase::EG_WRITE, kSubWrite, "Write error", path_, s.message(), s.osCode(), false, true});
        for (size_t i = 0; i < indexes_.size(); ++i) {
            if (!indexMessages_[i].empty()) continue;  // abandoned: its mark makes the next open rebuild it
            // The table's records may not be on disk: leave the index marked so
            // that the next open rebuilds it from what the table holds then.
            if (!s) {
                indexes_[i]->abandon();
                continue;
            }
            Status f = indexes_[i]->flush();
            if (!f)
                raise({"DBFCDX", xbase::EG_WRITE, kSubWrite, "Write error", indexes_[i]->path(), f.message(), f.osCode(),
                       false, true});
        }
    }
    cursor_.reset();
    indexes_.clear();
    indexMessages_.clear();
    locks_.clear();
    file_.reset();  // closing the descriptor ends the open-mode lock and every byte lock
    eof_ = bof_ = true;
    order_ = 0;
}

// ---------------------------------------------------------------------------
// Moving

void Table::refreshCount()
{
    // Only a shared table re-reads the count, because other processes may append. Exclusive tables
    // keep count_.
    if (!shared_ || !file_) return;
    char b[4];
    if (!file_->read(4, b, 4)) return;
    uint32_t n = 0;
    // Builds the count from header bytes 4 to 7 with b[0] least significant.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(b[i]);
    uint64_t size = 0;
    if (file_->size(size) && size >= header_.schema.headerLength) {
        uint64_t whole = (size - header_.schema.headerLength) / header_.schema.recordLength;
        // Caps the count at the records the file really holds. Example: header 100 bytes, record
        // 50, file 1000 bytes gives (1000 - 100) / 50 = 18, so a header count of 20 reads as 18.
        if (n > whole) n = static_cast<uint32_t>(whole);
    }
    count_ = n;
    // At eof, recno follows the new count.
    if (eof_) recno_ = count_ + 1;
}

uint32_t Table::recCount()
{
    if (!file_) return 0;
    refreshCount();
    // An exclusive append not yet written (pending_) already counts.
    return count_ + (pending_ ? 1u : 0u);
}

// Stands on a blank record at count + 1. dirty_ is cleared so leave writes nothing, and the cursor
// must be repositioned before the next index move.
void Table::toEof()
{
    recno_ = count_ + 1;
    record_ = stored_ = blankRecord(header_);
    eof_ = true;
    dirty_ = false;
    cursorSynced_ = false;
}

// Fills both record_ and stored_ so the record counts as unchanged. After a read error answered
// Default, the table goes to eof and load returns false.
bool Table::load(uint32_t recno)
{
    for (;;) {
        std::string buf(header_.schema.recordLength, '\0');
        Status s = file_->read(recordOffset(header_.schema, recno), buf.data(), buf.size());
        if (s) {
            record_ = buf;
            stored_ = std::move(buf);
            recno_ = recno;
            eof_ = false;
            dirty_ = false;
            return true;
        }
        EngineError e{subsystem(), xbase::EG_READ, kSubRead, "Read error", path_, s.message(), s.osCode(), true, true};
        if (raise(e) == ErrorAnswer::Retry) continue;
        toEof();
        return false;
    }
}

// A deleted record is hidden only while the deletedHidden setting is on.
bool Table::visible() const { return !(xbase::settings().deletedHidden && deleted()); }

// Checks a record number the index cursor gave. A 0 with a failing cursor status raises according
// to its kind: I/O gives "Read error", invalid argument gives "Data type error", anything else
// "Corruption detected". A number past count_ also raises corruption; for example, 12 in a table
// of 10. Both cases return 0, which callers treat as the end. In natural order the number passes
// unchecked.
uint32_t Table::checkedRecno(uint32_t recno)
{
    if (!cursor_) return recno;
    const std::string& indexPath = indexes_[static_cast<size_t>(orderFile_)]->path();
    if (recno == 0) {
        Status s = cursor_->status();
        if (!s) {
            int gen = xbase::EG_CORRUPTION;
            const char* what = "Corruption detected";
            if (s.code() == Status::Code::IOError) {
                gen = xbase::EG_READ;
                what = "Read error";
            } else if (s.code() == Status::Code::InvalidArgument) {
                gen = xbase::EG_DATATYPE;
                what = "Data type error";
            }
            raise({"DBFCDX", gen, kSubCorruption, what, indexPath, s.message(), s.osCode(), false, true});
        }
        return 0;
    }
    if (recno > count_) {
        raise({"DBFCDX", xbase::EG_CORRUPTION, kSubCorruption, "Corruption detected", indexPath,
               "the index names record " + std::to_string(recno) + " of a table of " + std::to_string(count_), 0, false,
               true});
        return 0;
    }
    return recno;
}

// In index order the cursor moves to the tag's first or last key and counts as synced on it.
// Natural order gives 1 or count_, and 0 for an empty table.
uint32_t Table::firstInOrder(bool top)
{
    if (cursor_) {
        cursorSynced_ = true;
        cursorOnRecord_ = true;
        return checkedRecno(top ? cursor_->first() : cursor_->last());
    }
    if (count_ == 0) return 0;
    return top ? 1 : count_;
}

uint32_t Table::neighbour(bool forward)
{
    // From eof, forward gives nothing, while backward gives the last record in order, so skip(-1)
    // at eof reaches the last record.
    if (eof_) return forward ? 0 : firstInOrder(false);
    if (cursor_) {
        // After a goTo, lock or write, the cursor is repositioned on the current record before it
        // can step.
        if (!cursorSynced_) {
            cursorOnRecord_ = cursor_->position(recno_, record_) != 0;
            cursorSynced_ = true;
        }
        if (!cursorOnRecord_) return 0;  // the record is not in this order (a FOR clause keeps it out)
        return checkedRecno(forward ? cursor_->next() : cursor_->prev());
    }
    // Example: on record 5 of 5, forward gives 0, the end.
    if (forward) return recno_ < count_ ? recno_ + 1 : 0;
    return recno_ > 1 ? recno_ - 1 : 0;
}

// Steps from recno along the order until a visible record is loaded. Returns false at the end, or
// when a load failed and already went to eof.
bool Table::scanFrom(uint32_t recno, bool forward)
{
    while (recno != 0) {
        if (!load(recno)) return false;
        if (cursor_) {
            cursorSynced_ = true;
            cursorOnRecord_ = true;
        }
        if (visible()) return true;
        if (cursor_)
            recno = checkedRecno(forward ? cursor_->next() : cursor_->prev());
        else
            recno = forward ? (recno < count_ ? recno + 1 : 0) : recno - 1;
    }
    return false;
}

void Table::goTop()
{
    if (!file_) return;
    // Writes any change first. If no visible record exists, the table stands at eof with bof set.
    leave();
    refreshCount();
    found_ = false;
    bof_ = false;
    if (!scanFrom(firstInOrder(true), true)) {
        toEof();
        bof_ = true;
    }
}

void Table::goBottom()
{
    if (!file_) return;
    leave();
    refreshCount();
    found_ = false;
    bof_ = false;
    if (!scanFrom(firstInOrder(false), false)) {
        toEof();
        bof_ = true;
    }
}

void Table::skip(long n)
{
    if (!file_) return;
    leave();
    refreshCount();
    found_ = false;
    if (n == 0) {
        // skip(0) rereads the current record after leave wrote any change, picking up what the
        // file holds.
        if (!eof_) load(recno_);
        return;
    }
    bof_ = false;
    const bool forward = n > 0;
    // Each step moves to the next visible record. Example, natural order with nothing hidden:
    // skip(-3) on record 2 loads 1; the next step finds no neighbour, so the table stands on
    // record 1 with bof set.
    for (long left = forward ? n : -n; left > 0; --left) {
        if (forward && eof_) break;
        if (scanFrom(neighbour(forward), forward)) continue;
        if (forward) {
            toEof();
        } else {
            // Before the first record: stand on the first visible one, bof set.
            if (!scanFrom(firstInOrder(true), true)) toEof();
            bof_ = true;
        }
        break;
    }
}

bool Table::goTo(uint32_t recno)
{
    if (!file_) return false;
    leave();
    refreshCount();
    found_ = false;
    bof_ = false;
    cursorSynced_ = false;
    // Loads any record in range, hidden or not. Out of range, the table goes to eof and returns
    // false.
    if (recno >= 1 && recno <= count_) return load(recno);
    toEof();
    return false;
}

bool Table::seek(const xbase::Value& key)
{
    if (!file_) return false;
    // Without an order, raises "Workarea not indexed" and changes no position.
    if (!cursor_) {
        raise({subsystem(), xbase::EG_NOORDER, kSubNotIndexed, "Workarea not indexed", path_, "seek", 0, false, true});
        found_ = false;
        return false;
    }
    leave();
    refreshCount();
    bof_ = false;
    found_ = false;
    uint32_t r = checkedRecno(cursor_->seek(key));
    cursorSynced_ = true;
    cursorOnRecord_ = true;
    // Skips hidden matches only while the cursor stays on the key. Example: keys A, A, B with the
    // first A deleted and hidden finds the second A; if both A were hidden, B ends the search, and
    // the table goes to eof.
    while (r != 0) {
        if (!load(r)) break;
        if (visible()) {
            found_ = true;
            break;
        }
        uint32_t next = cursor_->next();
        if (next != 0 && !cursor_->atKey(key)) next = 0;
        r = checkedRecno(next);
    }
    if (!found_) toEof();
    return found_;
}

// ---------------------------------------------------------------------------
// Orders

int Table::orderCount() const
{
    int n = 0;
    // Sums the tags of every open index file, in the order the files were added.
    for (const auto& idx : indexes_) n += idx->tagCount();
    return n;
}

std::string Table::orderName(int n) const
{
    // Numbers run across files. With files of 2 and 3 tags, order 4 is the second tag of the
    // second file.
    if (n < 1) return {};
    for (const auto& idx : indexes_) {
        if (n <= idx->tagCount()) return idx->tagName(n - 1);
        n -= idx->tagCount();
    }
    return {};
}

bool Table::setOrder(int n)
{
    if (!file_) return false;
    // 0 selects natural order. Neither branch moves the record; the cursor is repositioned on the
    // next move.
    if (n == 0) {
        cursor_.reset();
        order_ = 0;
        orderFile_ = -1;
        return true;
    }
    // A negative number or one past the last tag returns false with the order unchanged.
    if (n < 0) return false;
    int left = n;
    for (size_t i = 0; i < indexes_.size(); ++i) {
        int tags = indexes_[i]->tagCount();
        if (left <= tags) {
            std::unique_ptr<TagCursor> c = indexes_[i]->cursor(left - 1);
            if (!c) return false;
            cursor_ = std::move(c);
            order_ = n;
            orderFile_ = static_cast<int>(i);
            cursorSynced_ = false;
            return true;
        }
        left -= tags;
    }
    return false;
}

bool Table::ordListAdd(const std::string& dosPath)
{
    if (!file_) return false;
    const std::string path = resolveFileName(indexFileName(dosPath));
    if (driver_ != Driver::DbfCdx) {
        raise({subsystem(), xbase::EG_UNSUPPORTED, kSubUnsupported, "Operation not supported", path,
               "this table was opened without the CDX driver", 0, false, true});
        return false;
    }
    int at = -1;
    for (size_t i = 0; i < indexes_.size(); ++i)
        if (samePath(indexes_[i]->path(), path)) at = static_cast<int>(i);
    if (at < 0) {
        if (!openIndex(path)) return false;
        at = static_cast<int>(indexes_.size()) - 1;
    }
    // When no order is active, the file's first tag becomes the order and the table goes to top.
    // Example: earlier files with 2 tags and this one at position 1 give order 3.
    if (order_ == 0 && indexes_[static_cast<size_t>(at)]->tagCount() > 0) {
        int first = 1;
        for (int i = 0; i < at; ++i) first += indexes_[static_cast<size_t>(i)]->tagCount();
        if (setOrder(first)) goTop();
    }
    return true;
}

// ---------------------------------------------------------------------------
// Fields

int Table::lookupField(std::string_view name)
{
    // An unknown name raises "Variable does not exist"; Retry looks again and Default gives -1.
    for (;;) {
        int i = names_.find(name);
        if (i >= 0) return i;
        EngineError e{"BASE", xbase::EG_NOVAR, kSubNoField, "Variable does not exist", "", std::string(name), 0, true, true};
        if (raise(e) == ErrorAnswer::Retry) continue;
        return -1;
    }
}

xbase::Value Table::fieldGet(std::string_view name)
{
    if (!file_) return xbase::Nil{};
    int i = lookupField(name);
    if (i < 0) return xbase::Nil{};
    return readField(header_, i, record_);
}

xbase::Value Table::fieldGetAt(int index) const
{
    // By position, raising nothing; a closed table or an index out of range gives Nil.
    if (!file_ || index < 0 || index >= fieldCount()) return xbase::Nil{};
    return readField(header_, index, record_);
}

std::string Table::fieldName(int index) const
{
    if (index < 0 || index >= fieldCount()) return {};
    return header_.schema.fields[static_cast<size_t>(index)].name;
}

bool Table::checkWritable()
{
    if (!readOnly_) return true;
    raise({subsystem(), xbase::EG_READONLY, kSubReadOnly, "Write not allowed", path_, "", 0, false, true});
    return false;
}

bool Table::checkIndexes()
{
    // The first index that has a recorded message, or whose canMaintain fails, raises and refuses
    // the write.
    for (size_t i = 0; i < indexes_.size(); ++i) {
        std::string why = indexMessages_[i];
        if (why.empty()) {
            Status s = indexes_[i]->canMaintain();
            if (s) continue;
            why = s.message();
        }
        raise({"DBFCDX", xbase::EG_UNSUPPORTED, kSubIndexStale, "Index cannot be kept up to date: " + why,
               indexes_[i]->path(), why, 0, false, true});
        return false;
    }
    return true;
}

bool Table::checkLocked()
{
    // An exclusive table needs no record lock.
    if (!shared_ || isLocked(recno_)) return true;
    raise({subsystem(), xbase::EG_UNLOCKED, kSubUnlocked, "Record not locked", path_, "", 0, false, true});
    return false;
}

bool Table::fieldPut(std::string_view name, const xbase::Value& value)
{
    if (!file_) return false;
    int i = lookupField(name);
    return i >= 0 && fieldPutAt(i, value);
}

bool Table::fieldPutAt(int i, const xbase::Value& value)
{
    // Nothing is written at eof. The checks run in order: writable, then locked, then indexes.
    if (!file_ || i < 0 || i >= fieldCount() || eof_) return false;
    if (!checkWritable() || !checkLocked() || !checkIndexes()) return false;
    const FieldDesc& f = header_.schema.fields[static_cast<size_t>(i)];
    // In place: storeField changes the record only when it stores.
    switch (storeField(header_, i, value, record_)) {
    case StoreResult::Stored:
        dirty_ = true;
        return true;
    case StoreResult::TooWide:
        // Marks the record changed; leave compares record_ with stored_, so identical bytes are
        // still not written.
        dirty_ = true;
        raise({subsystem(), xbase::EG_DATAWIDTH, kSubDataWidth, "Data width error", "", f.name, 0, false, true});
        return false;
    case StoreResult::WrongType:
        raise({subsystem(), xbase::EG_DATATYPE, kSubDataType, "Data type error", "", f.name, 0, false, true});
        return false;
    case StoreResult::Unsupported:
        raise({subsystem(), xbase::EG_UNSUPPORTED, kSubUnsupported, "Operation not supported", "",
               f.name + ": fields of type " + std::string(1, f.type) + " are not written by this engine", 0, false, true});
        return false;
    }
    return false;
}

bool Table::markDeleted(bool on)
{
    if (!file_ || eof_) return false;
    if (!checkWritable() || !checkLocked() || !checkIndexes()) return false;
    // The record's first byte carries the mark; leave writes it.
    record_[0] = on ? '*' : ' ';
    dirty_ = true;
    return true;
}

bool Table::deleteRecord() { return markDeleted(true); }
bool Table::recall() { return markDeleted(false); }

// ---------------------------------------------------------------------------
// Locks

bool Table::isLocked(uint32_t recno) const
{
    // In an exclusive table every record counts as locked.
    if (!shared_) return true;
    return std::find(locks_.begin(), locks_.end(), recno) != locks_.end();
}

// Unlocks every held record byte except keep. Record numbers start at 1, so 0 keeps none.
void Table::releaseLocks(uint32_t keep)
{
    std::vector<uint32_t> kept;
    for (uint32_t r : locks_) {
        if (r == keep)
            kept.push_back(r);
        else
            unlockByte(file_->fd(), recordLockOffset(header_, r));
    }
    locks_ = std::move(kept);
}

// One record lock at a time: others are released before locking. A conflict returns false without
// raising. A read-only table takes a read lock, others a write lock.
bool Table::rLock()
{
    if (!file_) return false;
    if (!shared_) return true;
    if (eof_) return false;
    if (isLocked(recno_)) return true;
    releaseLocks(0);
    if (!lockByte(file_->fd(), recordLockOffset(header_, recno_), !readOnly_)) return false;
    locks_.push_back(recno_);
    if (!dirty_) load(recno_);  // another user may have changed it before the lock
    cursorSynced_ = false;
    return true;
}

void Table::unlock()
{
    if (!file_ || !shared_) return;
    // The change is written while the lock is still held.
    leave();
    releaseLocks(0);
}

// ---------------------------------------------------------------------------
// Appending and writing

void Table::assignAutoIncrement(std::string& record)
{
    // For each autoincrement field, copies the header's next value into the record and advances
    // the header copy by the step, where 0 counts as 1. Example: next 41, step 0 puts 41 in the
    // record and leaves 42. Old values are saved in field order for restoreAutoIncrement.
    autoIncSaved_.clear();
    for (int i = 0; i < fieldCount(); ++i) {
        if (!header_.autoIncrement(i)) continue;
        size_t d = 32 + 32 * static_cast<size_t>(i);
        int32_t next = getInt32(header_.raw, d + 19);
        int step = static_cast<uint8_t>(header_.raw[d + 23]);
        autoIncSaved_.push_back(next);
        putInt32(record, header_.schema.fields[static_cast<size_t>(i)].offset, next);
        putInt32(header_.raw, d + 19, static_cast<int32_t>(static_cast<uint32_t>(next) + static_cast<uint32_t>(step ? step : 1)));
    }
}

void Table::restoreAutoIncrement()
{
    // Puts the saved values back in the same field order, in memory only.
    size_t k = 0;
    for (int i = 0; i < fieldCount() && k < autoIncSaved_.size(); ++i)
        if (header_.autoIncrement(i)) putInt32(header_.raw, 32 + 32 * static_cast<size_t>(i) + 19, autoIncSaved_[k++]);
    autoIncSaved_.clear();
}

bool Table::writeRetrying(uint64_t off, const std::string& bytes)
{
    for (;;) {
        Status s = file_->write(off, bytes.data(), bytes.size());
        if (s) {
            // written_ records that this open changed the file.
            written_ = true;
            return true;
        }
        EngineError e{subsystem(), xbase::EG_WRITE, kSubWrite, "Write error", path_, s.message(), s.osCode(), true, true};
        if (raise(e) == ErrorAnswer::Retry) continue;
        return false;
    }
}

// The record just written is the table's new last one: the autoincrement
// values first, then the count (and date), so that a process that dies in
// between leaves a header that counts only complete records.
bool Table::commitCount(uint32_t count)
{
    for (int i = 0; i < fieldCount(); ++i) {
        if (!header_.autoIncrement(i)) continue;
        size_t d = 32 + 32 * static_cast<size_t>(i) + 19;
        if (!writeRetrying(d, header_.raw.substr(d, 4))) return false;
    }
    // If the count cannot be written, the header bytes and recordCount go back to what they were,
    // so memory matches the file.
    std::string saved = header_.raw.substr(1, 7);
    uint32_t savedCount = header_.recordCount;
    stampHeader(header_, count);
    if (!writeRetrying(1, header_.raw.substr(1, 7))) {
        header_.raw.replace(1, 7, saved);
        header_.recordCount = savedCount;
        return false;
    }
    dateStamped_ = true;
    return true;
}

// Starts a change on every maintained index. begun names those started, so a later failure
// abandons exactly them. Retry repeats a failed start; Default returns false.
bool Table::beginIndexChange(std::vector<size_t>& begun)
{
    for (size_t i = 0; i < indexes_.size(); ++i) {
        if (!indexMessages_[i].empty()) continue;
        for (;;) {
            Status s = indexes_[i]->beginChange();
            if (s) {
                begun.push_back(i);
                break;
            }
            EngineError e{"DBFCDX", xbase::EG_WRITE, kSubWrite, "Write error", indexes_[i]->path(), s.message(), s.osCode(),
                          true, true};
            if (raise(e) == ErrorAnswer::Retry) continue;
            return false;
        }
    }
    return true;
}

void Table::abandonIndexes(const std::vector<size_t>& begun)
{
    for (size_t i : begun) {
        indexes_[i]->abandon();
        // The message makes checkIndexes refuse later writes and leaves the index out of every
        // later update.
        indexMessages_[i] = "the index was left behind by a failed write; it is rebuilt when the table is opened again";
    }
}

// Asks each maintained index before anything is written. Unsupported raises "Index cannot be kept
// up to date"; any other failure raises "Write error".
bool Table::checkIndexUpdates(const std::string* old)
{
    for (size_t i = 0; i < indexes_.size(); ++i) {
        if (!indexMessages_[i].empty()) continue;
        Status s = indexes_[i]->checkUpdate(recno_, old, record_);
        if (s) continue;
        if (s.code() == Status::Code::Unsupported) {
            raise({"DBFCDX", xbase::EG_UNSUPPORTED, kSubIndexStale, "Index cannot be kept up to date: " + s.message(),
                   indexes_[i]->path(), s.message(), 0, false, true});
        } else {
            raise({"DBFCDX", xbase::EG_WRITE, kSubWrite, "Write error", indexes_[i]->path(), s.message(), s.osCode(), false,
                   true});
        }
        return false;
    }
    return true;
}

void Table::updateIndexes(const std::string* old)
{
    for (size_t i = 0; i < indexes_.size(); ++i) {
        if (!indexMessages_[i].empty()) continue;
        Status s = indexes_[i]->updateRecord(recno_, old, record_);
        if (s) continue;
        // The failing index is given up; the others are still updated.
        indexMessages_[i] = s.message();
        raise({"DBFCDX", xbase::EG_WRITE, kSubWrite, "Write error", indexes_[i]->path(), s.message(), s.osCode(), false,
               true});
    }
}

bool Table::blockFull(size_t times) const
{
    // times is 1 at an append and kHardBound when a record is left.
    if (file_->heldBytes() >= times * gBlockBytes) return true;
    for (const auto& ix : indexes_)
        if (ix->heldPages() >= times * gBlockPages) return true;
    return false;
}

// If the table's block fails and the error is answered Default, the block is dropped, every
// maintained index abandoned and the state re-read from the file. An index that fails is given up
// alone, since the table's data is already written.
bool Table::writeHeld()
{
    if (!file_ || !file_->holding()) return true;
    // The records and the header first: an index page never names a record
    // the table's file lacks once the block is written.
    for (;;) {
        Status s = file_->writeHeld();
        if (s) break;
        EngineError e{subsystem(), xbase::EG_WRITE, kSubWrite, "Write error", path_, s.message(), s.osCode(), true, true};
        if (raise(e) == ErrorAnswer::Retry) continue;
        file_->dropHeld();
        std::vector<size_t> all;
        for (size_t i = 0; i < indexes_.size(); ++i)
            if (indexMessages_[i].empty()) all.push_back(i);
        abandonIndexes(all);
        revertToFile();
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < indexes_.size(); ++i) {
        if (!indexMessages_[i].empty()) continue;
        Status s = indexes_[i]->writeHeld();
        if (s) continue;
        indexMessages_[i] = s.message();
        raise({"DBFCDX", xbase::EG_WRITE, kSubWrite, "Write error", indexes_[i]->path(), s.message(), s.osCode(), false,
               true});
        ok = false;
    }
    return ok;
}

// After a held block was given up: the header, the count and the current
// record as the file holds them (an append not yet left stays the new last).
void Table::revertToFile()
{
    DbfHeader h;
    // The header is adopted only if the record length still matches.
    if (readDbfHeader(*file_, h) && h.schema.recordLength == header_.schema.recordLength) {
        header_ = std::move(h);
        count_ = header_.recordCount;
    }
    dateStamped_ = false;
    cursorSynced_ = false;
    if (pending_) {
        recno_ = count_ + 1;
    } else if (!eof_ && recno_ <= count_) {
        // stored_ takes the bytes on disk, while an unsaved edit stays in record_.
        std::string buf(header_.schema.recordLength, '\0');
        if (file_->read(recordOffset(header_.schema, recno_), buf.data(), buf.size())) {
            stored_ = buf;
            if (!dirty_) record_ = std::move(buf);
        }
    } else if (!eof_) {
        toEof();
    }
}

// Writes the current record and brings the indexes up to date. unindexed_ alone means a shared
// append whose bytes are on disk but whose keys are not yet indexed.
void Table::leave()
{
    if (!file_ || eof_) return;
    // A pending append always counts as changed; an edit counts only if its bytes differ from
    // stored_.
    const bool changed = pending_ || (dirty_ && record_ != stored_);
    if (!changed && !unindexed_) {
        dirty_ = false;
        return;
    }
    const std::string old = stored_;
    const bool appended = unindexed_;
    if (changed) {
        // An index that cannot take the change refuses it before anything
        // is written; the record then stays as stored, as after a failed write.
        bool ok = checkIndexUpdates(appended ? nullptr : &old);
        std::vector<size_t> begun;
        if (ok) {
            ok = beginIndexChange(begun);
            if (!ok) abandonIndexes(begun);
        }
        if (ok) {
            if (pending_) {
                // A new last record: its bytes and the end mark, then the header.
                ok = writeRetrying(recordOffset(header_.schema, recno_), record_ + kEofMark) && commitCount(recno_);
                if (ok) {
                    count_ = recno_;
                    pending_ = false;
                }
            } else {
                ok = writeRetrying(recordOffset(header_.schema, recno_), record_);
                // Only the first write since open or since a revert rewrites header bytes 1 to 3
                // through stampHeader.
                if (ok && !dateStamped_) {
                    std::string saved = header_.raw.substr(1, 3);
                    stampHeader(header_, header_.recordCount);
                    if (writeRetrying(1, header_.raw.substr(1, 3)))
                        dateStamped_ = true;
                    else
                        header_.raw.replace(1, 3, saved);
                }
            }
            if (!ok) abandonIndexes(begun);
        }
        if (!ok) {
            if (pending_) {
                // The append did not happen.
                pending_ = false;
                unindexed_ = false;
                // Undoes the append in memory: the autoincrement values return and the table goes
                // to eof.
                restoreAutoIncrement();
                toEof();
                return;
            }
            record_ = stored_;
            dirty_ = false;
            // A shared append whose rewrite failed falls through, so the blank record already on
            // disk still gets its keys.
            if (!appended) return;
        } else {
            stored_ = record_;
            dirty_ = false;
        }
    }
    // A record that was just appended has no old bytes, so null is passed.
    updateIndexes(appended ? nullptr : &old);
    unindexed_ = false;
    cursorSynced_ = false;  // the record's key may have moved in the order
    // A table that is only changed writes its block at the hard bound.
    if (file_->holding() && blockFull(kHardBound)) rdd::writeHeld();
}

bool Table::append()
{
    // Cleared first; a lock conflict in appendShared sets it again.
    xbase::setNetErr(false);
    if (!file_) return false;
    if (!checkWritable() || !checkIndexes()) return false;
    // Done before leave, so the block is written at the start of this append.
    if (file_->holding() && blockFull(1)) rdd::writeHeld();
    leave();
    if (shared_) return appendShared();
    // The new record exists only in memory until leave writes it and the count.
    std::string rec = blankRecord(header_);
    assignAutoIncrement(rec);
    record_ = stored_ = std::move(rec);
    recno_ = count_ + 1;
    pending_ = true;
    unindexed_ = true;
    dirty_ = true;
    eof_ = bof_ = found_ = false;
    cursorSynced_ = false;
    return true;
}

// Locks the append byte, re-reads the header to learn the count, locks the new record's byte, then
// writes the blank record and the count at once. Only the new record's lock is kept. Example:
// count_ 18 while others appended up to 20 gives record 21.
bool Table::appendShared()
{
    const int fd = file_->fd();
    const uint64_t appendByte = appendLockOffset(header_);
    if (!lockByte(fd, appendByte, true)) {
        xbase::setNetErr(true);
        return false;
    }
    // Under the append lock the header tells how many records there are.
    DbfHeader now;
    Status s = readDbfHeader(*file_, now);
    if (s && (now.schema.headerLength != header_.schema.headerLength ||
              now.schema.recordLength != header_.schema.recordLength ||
              now.schema.fields.size() != header_.schema.fields.size()))
        s = Status::corruption(path_ + ": the table's structure changed while it was open");
    if (!s) {
        unlockByte(fd, appendByte);
        raise({subsystem(), xbase::EG_CORRUPTION, kSubCorruption, "Corruption detected", path_, s.message(), s.osCode(),
               false, true});
        return false;
    }
    // The header bytes are adopted, so autoincrement values continue from other processes'
    // appends.
    header_.raw = now.raw;
    header_.recordCount = now.recordCount;
    const uint32_t recno = now.recordCount + 1;
    const uint64_t recordByte = recordLockOffset(header_, recno);
    if (!lockByte(fd, recordByte, true)) {
        unlockByte(fd, appendByte);
        xbase::setNetErr(true);
        return false;
    }
    std::string rec = blankRecord(header_);
    assignAutoIncrement(rec);
    std::vector<size_t> begun;
    bool ok = beginIndexChange(begun) && writeRetrying(recordOffset(header_.schema, recno), rec + kEofMark) &&
              commitCount(recno);
    // Undoes in reverse, releasing both locks and going back to the count read under the lock.
    if (!ok) {
        abandonIndexes(begun);
        restoreAutoIncrement();
        unlockByte(fd, recordByte);
        unlockByte(fd, appendByte);
        count_ = now.recordCount;
        return false;
    }
    unlockByte(fd, appendByte);
    releaseLocks(0);
    locks_.push_back(recno);
    count_ = recno;
    recno_ = recno;
    record_ = stored_ = std::move(rec);
    dirty_ = false;
    pending_ = false;
    // The record is on disk but not yet in the indexes; the next leave adds its keys.
    unindexed_ = true;
    eof_ = bof_ = found_ = false;
    cursorSynced_ = false;
    return true;
}

// Reads the record from the file, not record_, so unsaved edits are not seen. Only records 1 to
// count_ are served.
Status Table::readRecord(uint32_t recno, std::string& bytes)
{
    if (!file_) return Status::invalidArgument("the table is closed");
    if (recno < 1 || recno > count_)
        return Status::invalidArgument(path_ + ": no record " + std::to_string(recno) + " (the table has " +
                                       std::to_string(count_) + ")");
    bytes.assign(header_.schema.recordLength, '\0');
    return file_->read(recordOffset(header_.schema, recno), bytes.data(), bytes.size());
}

}  // namespace rdd
