// One open DBF table: its record pointer, the buffer of the current record,
// its locks and its compound indexes.
//
// A Table is what a work area holds (workarea.h). It reads DBF files as
// dBASE III, FoxPro 2 and Visual FoxPro write them and writes only the
// bytes of the fields it is told to write (FORMAT.md beside this header
// describes the layout, the lock scheme and the write order).
//
// The current record lives in a buffer. Field writes change the buffer;
// the table writes the record, and hands it to every open index, when it
// leaves the record (a move, a seek, an append, unlock on a shared table)
// and when it closes. On a shared table the blank record of an append is
// written at once, under the append lock, so that other users see it, and
// every record and index page reaches the file when the record is left.
//
// A table held exclusively keeps what it writes in memory instead, in a
// block: the records left, the header's count and the changed index pages.
// The block is written whole at an append once it has grown past a bound
// (the blocks of every exclusive table then go together; a table that is
// only changed writes at a larger bound when a record is left), when the
// table closes, and when writeHeld() is called, which the program does
// before it waits for the user. The files then agree with each other, except while a block is being
// written; a kill then leaves the index marked, and the next open rebuilds
// it.
//
// Failures: the calls below are the boundary where the engine's failures
// become run-time errors of the installed error handler
// (platform/xbase/error.h). Each says what it raises and what a Default
// answer leaves; Retry repeats the failed step. Sharing conflicts and
// refused locks raise nothing: they return false, and set the
// network-error flag (xbase::netErr) where said.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rdd/dbf.h"
#include "platform/rdd/field.h"
#include "platform/rdd/file.h"
#include "platform/rdd/index.h"
#include "platform/rdd/record.h"
#include "platform/xbase/value.h"

namespace rdd {

enum class Driver {
    Dbf,     // the table file alone ("DBFNTX" in error lines)
    DbfCdx,  // with its structural compound index and CDX files ("DBFCDX")
};
enum class ShareMode {
    Default,    // exclusive when xbase::settings().exclusiveDefault, else shared
    Exclusive,
    Shared,
};
enum class AccessMode { ReadWrite, ReadOnly };

struct OpenOptions {
    Driver driver = Driver::Dbf;
    ShareMode share = ShareMode::Default;
    AccessMode access = AccessMode::ReadWrite;
};

// The function that opens compound index files for tables: openCdx
// unless a test replaces it (an empty function restores openCdx).
using IndexOpener = std::function<Status(const std::string& path, RecordSource& source, bool readOnly,
                                         std::unique_ptr<IndexFile>& out)>;
void setIndexOpener(IndexOpener opener);

// Writes the held blocks of every table open for exclusive use (what the
// program calls before it waits for the user). Does nothing while an engine
// error is being raised.
void writeHeld();
// Test hook: the bounds past which a held block is written (bytes of records
// of one table, changed pages of one index); 0 restores the defaults.
void setHeldBlockLimits(size_t bytes, size_t pages);

class Table final : public RecordSource {
public:
    // Opens the table dosPath (".dbf" added when it has no extension; the
    // name resolved by filename.h). Clears the network-error flag first.
    // Through Driver::DbfCdx the structural index (the table's name with
    // ".cdx", found without regard to case) is opened too, when it exists;
    // it gives no controlling order. The table stands on its first record.
    // Returns null when the open fails:
    //  - the file is held by a conflicting open (exclusive here or
    //    elsewhere, or shared elsewhere when exclusive is asked), or a
    //    read-write open is refused by the system (EACCES, EPERM, EROFS):
    //    the network-error flag is set and nothing is raised;
    //  - anything else (no such file or directory, a corrupt header, the
    //    structural index cannot be opened): "Open error" (EG_OPEN) with the
    //    file name and the OS code, allowing Retry and Default; Default
    //    leaves the network-error flag clear.
    static std::unique_ptr<Table> open(const std::string& dosPath, const OpenOptions& options);

    // Closes the table if still open (see close()).
    ~Table() override;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Leaves the current record (writing it when changed), flushes every
    // index, releases the locks and closes the file. A failing write raises
    // as the moves do; a failing index flush raises "Write error" naming the
    // index file (Default goes on). quiet: errors are not raised (used at
    // program exit).
    void close(bool quiet = false);
    bool isOpen() const { return file_ != nullptr; }

    // Writes this table's held block (exclusive use; see above). A failing
    // write raises "Write error" (Retry; Default gives the block up: the
    // table goes back to what its file holds, and its indexes are rebuilt
    // at the next open). False when something was given up.
    bool writeHeld();

    // Moves. Each leaves the current record first. With a controlling
    // order they follow it; records marked deleted are passed over while
    // xbase::settings().deletedHidden is on.
    //  goTop: the first visible record, or end of table (eof and bof) when
    //         there is none;
    //  goBottom: the last visible record, or end of table (eof and bof);
    //  skip(n): n visible records on (n < 0: back). Past the last one the
    //         table is at its end (eof); before the first one it stands on
    //         the first visible record with bof set. skip(0) rereads the
    //         current record.
    //  goTo(recno): that record, visible or not; outside 1..recCount the
    //         table is at its end (eof, recNo = recCount + 1); returns false
    //         then.
    // A failing read raises "Read error" (EG_READ; Retry, Default = end of
    // table). An index that names a record the table does not have raises
    // "Corruption detected" (EG_CORRUPTION; Default = end of table).
    void goTop();
    void goBottom();
    void skip(long n = 1);
    bool goTo(uint32_t recno);

    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    uint32_t recNo() const { return recno_; }  // recCount() + 1 at end of table
    // Records in the table, the one appended but not yet written included.
    // On a shared table the count is read again from the file.
    uint32_t recCount();
    bool deleted() const { return !record_.empty() && record_[0] == '*'; }

    // Appends a blank record, which becomes the current record. Clears the
    // network-error flag first. Returns false when it fails:
    //  - shared table whose append lock another user holds: the network-
    //    error flag is set, nothing is raised and nothing written;
    //  - read-only table: "Write not allowed" (EG_READONLY, Default);
    //  - an index that cannot be kept up to date: the error naming the tag
    //    (see fieldPut);
    //  - a write fails (shared tables write at once): "Write error"
    //    (EG_WRITE; Retry, Default = no record appended).
    // On a shared table the new record stays locked (other record locks are
    // released); the record count is taken from the header under the
    // append lock, so appends of several users land one after another.
    bool append();

    // The value of a field of the current record (readField in field.h);
    // the blank record's values at end of table. An unknown name raises
    // "Variable does not exist" (BASE, EG_NOVAR, with the name; Retry,
    // Default = Nil).
    xbase::Value fieldGet(std::string_view name);
    // By position: 0 .. fieldCount() - 1; Nil outside. Raises nothing.
    xbase::Value fieldGet(int index) { return fieldGetAt(index); }
    xbase::Value fieldGetAt(int index) const;
    int fieldCount() const { return static_cast<int>(header_.schema.fields.size()); }
    std::string fieldName(int index) const;

    // Stores value into a field of the current record by the store rules
    // (storeField in field.h). Returns true when stored as given. Raises,
    // and then changes nothing unless said:
    //  - unknown name: "Variable does not exist" (BASE, EG_NOVAR; Retry,
    //    Default);
    //  - an index that cannot be kept up to date (IndexFile::canMaintain):
    //    "Index cannot be kept up to date" naming the index file and the
    //    tag (no Retry; Default);
    //  - read-only table: "Write not allowed" (EG_READONLY; Default);
    //  - shared table whose current record this table has not locked:
    //    "Record not locked" (EG_UNLOCKED; Default);
    //  - a value of another kind than the field's: "Data type error"
    //    (EG_DATATYPE, operation = field name; Default);
    //  - a field type this engine does not write (anything but C, N, F, D,
    //    L): "Operation not supported" (EG_UNSUPPORTED; Default);
    //  - a number too wide for the field: the field is filled with "*" and
    //    "Data width error" (EG_DATAWIDTH, operation = field name; Default
    //    keeps the asterisks).
    // At end of table nothing is stored and false is returned.
    bool fieldPut(std::string_view name, const xbase::Value& value);
    // By position (0 .. fieldCount() - 1), with the same checks and errors;
    // false, and nothing raised, outside.
    bool fieldPutAt(int index, const xbase::Value& value);

    // Marks the current record deleted, or not. Same checks and errors as
    // fieldPut (without the field ones); false at end of table.
    bool deleteRecord();
    bool recall();

    // Locks the current record. Exclusive table: true at once, nothing
    // locked. Shared table: releases this table's other record locks, then
    // locks the record's byte without waiting; false when another user holds
    // it, or at end of table. A granted lock rereads the record.
    bool rLock();
    // Shared table: leaves the current record (writing it) and releases
    // this table's record locks. Exclusive table: does nothing.
    void unlock();
    bool isLocked(uint32_t recno) const;

    // Opens a compound index file (".cdx" added when it has no extension)
    // for this table, unless that file is open already. When the table has
    // no controlling order yet, the file's first tag becomes the controlling
    // order and the table goes to its first record in that order. Failing
    // opens raise "Open error" (DBFCDX, EG_OPEN, the file name; Retry,
    // Default = false); a table opened with Driver::Dbf raises "Operation not
    // supported" (Default = false).
    bool ordListAdd(const std::string& dosPath);
    // The controlling order: 0 = record order, n = the nth tag over the
    // open index files (in opening order, each file's tags in its own
    // order). false, and nothing changes, when there is no such tag. The
    // record pointer does not move.
    bool setOrder(int n);
    int order() const { return order_; }
    int orderCount() const;
    std::string orderName(int n) const;  // empty when no such tag

    // Exact seek in the controlling order: a record whose key equals key (a
    // text key may be shorter and is compared as a prefix). Seeks are exact
    // whatever xbase::settings().softSeek says: there is no positioning on
    // the nearest key. Records marked
    // deleted are passed over while they are hidden. Found: stands on it;
    // not found: end of table. Without a controlling order it raises
    // "Workarea not indexed" (EG_NOORDER; Default = not found, no move).
    bool seek(const xbase::Value& key);
    bool found() const { return found_; }

    const std::string& path() const { return path_; }  // the resolved file path
    Driver driver() const { return driver_; }
    bool shared() const { return shared_; }
    bool readOnly() const { return readOnly_; }
    const DbfHeader& header() const { return header_; }
    // The current record's bytes, deletion flag first.
    const std::string& recordBytes() const { return record_; }
    int indexCount() const { return static_cast<int>(indexes_.size()); }
    IndexFile* index(int i) const { return indexes_[static_cast<size_t>(i)].get(); }

    // RecordSource: the records as stored in the file. recordCount does
    // not include an append not yet written.
    const TableSchema& schema() const override { return header_.schema; }
    uint32_t recordCount() const override { return count_; }
    Status readRecord(uint32_t recno, std::string& bytes) override;
    bool sharedUse() const override { return shared_; }

private:
    Table() = default;

    const char* subsystem() const { return driver_ == Driver::DbfCdx ? "DBFCDX" : "DBFNTX"; }
    bool openStructuralIndex();
    bool openIndex(const std::string& path);

    // Writes the current record when changed (an exclusive append: the
    // record, then the header) and hands it to the indexes.
    void leave();
    void refreshCount();
    bool load(uint32_t recno);  // false: the read failed, the table is at its end
    void toEof();
    bool visible() const;
    uint32_t checkedRecno(uint32_t recno);  // a record number from the order, 0 when none or bad
    uint32_t firstInOrder(bool top);
    uint32_t neighbour(bool forward);
    bool scanFrom(uint32_t recno, bool forward);  // loads the first visible record from recno on

    bool checkWritable();
    bool checkLocked();
    bool checkIndexes();
    bool markDeleted(bool on);
    int lookupField(std::string_view name);
    void releaseLocks(uint32_t keep);
    void assignAutoIncrement(std::string& record);
    void restoreAutoIncrement();
    bool writeRetrying(uint64_t off, const std::string& bytes);
    bool commitCount(uint32_t count);
    bool beginIndexChange(std::vector<size_t>& begun);
    void abandonIndexes(const std::vector<size_t>& begun);
    bool checkIndexUpdates(const std::string* old);
    void updateIndexes(const std::string* old);
    bool appendShared();
    bool blockFull(size_t times) const;
    void revertToFile();

    std::unique_ptr<File> file_;
    DbfHeader header_;
    FieldNames names_;  // header_'s fields by name
    std::string path_;
    Driver driver_ = Driver::Dbf;
    bool shared_ = false;
    bool readOnly_ = false;

    uint32_t count_ = 0;      // records in the file (per the header)
    uint32_t recno_ = 1;
    bool eof_ = true;
    bool bof_ = true;
    bool found_ = false;
    std::string record_;      // the current record
    std::string stored_;      // the current record as the file (and indexes) hold it
    bool dirty_ = false;      // record_ differs from the file
    bool pending_ = false;    // exclusive append not yet written to the file
    bool unindexed_ = false;  // appended record not yet handed to the indexes
    bool dateStamped_ = false;
    std::vector<int32_t> autoIncSaved_;  // next values before the pending append

    std::vector<uint32_t> locks_;  // record locks held (shared tables)

    std::vector<std::unique_ptr<IndexFile>> indexes_;
    std::vector<std::string> indexMessages_;  // non-empty: the index failed an update
    int order_ = 0;
    int orderFile_ = -1;  // the index holding the controlling order
    std::unique_ptr<TagCursor> cursor_;
    bool cursorSynced_ = false;   // the cursor stands where the record pointer does
    bool cursorOnRecord_ = false; // the current record is in the order
    bool written_ = false;
};

}  // namespace rdd
