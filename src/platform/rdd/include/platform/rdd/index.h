// A compound index file bound to its table, as the table sees it.
//
// The table (work area) owns its open index files. It asks them for the
// order of records and for seeks, and hands them every record it writes so
// that every tag stays true. The CDX driver implements this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rdd/record.h"
#include "platform/rdd/status.h"
#include "platform/xbase/value.h"

namespace rdd {

// A position in one tag. Record numbers count from 1; 0 means none.
class TagCursor {
public:
    virtual ~TagCursor() = default;
    virtual uint32_t first() = 0;
    virtual uint32_t last() = 0;
    virtual uint32_t next() = 0;  // 0 past the end
    virtual uint32_t prev() = 0;  // 0 before the start
    // Positions on the record recno carrying the given record bytes (so that
    // skipping continues from there after a move by record number).
    virtual uint32_t position(uint32_t recno, const std::string& record) = 0;
    // Exact seek: the first record whose key equals key (a text key may be
    // shorter than the key length and is compared as a prefix); 0 when none.
    virtual uint32_t seek(const xbase::Value& key) = 0;
    // True when the entry the cursor stands on has a key equal to key by the
    // rule of seek (so that a seek can go on past records it must skip).
    virtual bool atKey(const xbase::Value& key) { (void)key; return false; }
    // Ok, or why the last move answered 0 although it should not have: a
    // corrupt page, a read error, a seek value of the wrong type.
    virtual Status status() const { return Status::ok(); }
};

class IndexFile {
public:
    virtual ~IndexFile() = default;
    virtual const std::string& path() const = 0;
    // Tags in the order of their header offsets (the first tag first).
    virtual int tagCount() const = 0;
    virtual std::string tagName(int tag) const = 0;
    virtual std::unique_ptr<TagCursor> cursor(int tag) = 0;
    // Ok when every tag can be kept exactly; otherwise a message naming the
    // tag and the reason. A table refuses every write while this fails.
    virtual Status canMaintain() const = 0;
    // Marks the index durably as being changed. The table calls it before it
    // writes anything of a record to its own file (updateRecord does it too,
    // for tables that write the record afterwards). Until the next successful
    // flush the index is not synced; a process that dies in between leaves
    // the mark behind and the next open rebuilds the index.
    virtual Status beginChange() { return Status::ok(); }
    // Works out what updateRecord would change for this record and checks
    // it (and the index pages it touches) without changing anything. The
    // table calls it before it writes the record, so that an index that
    // cannot take the change refuses it while the table is still as it was.
    virtual Status checkUpdate(uint32_t recno, const std::string* oldRecord, const std::string& newRecord)
    {
        (void)recno;
        (void)oldRecord;
        (void)newRecord;
        return Status::ok();
    }
    // Keeps every tag true for one record: oldRecord is null for a record
    // just appended. Called when the table leaves a changed record; the
    // index pages it changes are written to the file before it returns. Fails
    // before anything is changed when canMaintain() fails, when a candidate
    // tag would hold a key twice, or when the old key is not in a tag.
    virtual Status updateRecord(uint32_t recno, const std::string* oldRecord, const std::string& newRecord) = 0;
    // Writes whatever is held in memory, syncs the file and clears the mark
    // of beginChange. The table syncs its own file first.
    virtual Status flush() = 0;
    // The table's own write failed after beginChange: the index keeps the
    // mark (and writes nothing more), so the next open rebuilds it.
    virtual void abandon() {}
    // Exclusive use: the pages updates change are held in memory (bounded
    // by the table, which writes them with writeHeld) instead of being
    // written by each update. Off (the default): write-through.
    virtual void holdWrites(bool on) { (void)on; }
    virtual size_t heldPages() const { return 0; }
    // Writes the held pages (no sync).
    virtual Status writeHeld() { return Status::ok(); }
};

// One tag of an index to be created.
struct TagSpec {
    std::string name;     // 10 characters at most
    std::string key;      // key expression
    std::string forExpr;  // FOR expression, empty for none
    bool unique = false;      // only the first record of each key value
    bool descending = false;
    bool candidate = false;   // no key value twice
};

// Creates (or replaces) the compound index at path holding tags, built from
// every record of source. The file is written under a temporary name and
// renamed over path once complete, so a failure leaves path as it was.
// Fails with InvalidArgument when a tag's expression cannot be evaluated,
// a name is empty, too long or given twice, or a candidate tag would hold
// a key twice.
Status createCdx(const std::string& path, RecordSource& source, const std::vector<TagSpec>& tags);

// Rebuilds every tag of the index at path from source, keeping its tags,
// their order, expressions, options and key lengths (the same atomic
// replacement as createCdx). Fails without touching path when a tag cannot
// be rebuilt exactly.
Status rebuildCdx(const std::string& path, RecordSource& source);

// What checkIntegrity found, tag by tag.
struct TagReport {
    std::string name;
    uint32_t entries = 0;  // entries found in the tag
    uint32_t expected = 0; // entries the table calls for (0 when unknown)
    std::vector<std::string> problems;  // empty when the tag agrees
    std::string refusal;   // why the engine would not keep this tag; empty when it would
};
struct IntegrityReport {
    std::vector<TagReport> tags;
    std::vector<std::string> fileProblems;  // the file as a whole (pages shared, free list)
    // A session that wrote the index did not end (killed, or the machine
    // stopped): the next open for writing rebuilds it. Not a disagreement in
    // itself; the pages are checked as they lie.
    bool marked = false;
    bool ok() const;
};

// Checks every tag of the index against its table: one entry per record
// that the FOR clause admits (first record per key for unique tags), keys
// equal to the evaluated expressions, entries in (key, record) order,
// interior entries equal to the last entry of their child, sibling links on
// every level, leaves at one depth, no page reachable twice. The result
// says what disagrees; the Status fails only when the file cannot be
// opened or read at all.
Status checkIntegrity(const std::string& path, RecordSource& source, IntegrityReport& out);
Status checkIntegrity(IndexFile& index, RecordSource& source, IntegrityReport& out);

// Opens the CDX file at path for the table described by source. The source
// stays valid for the life of the index. Implemented by the CDX driver.
// Fails with IOError (or ReadOnly) when the file cannot be opened, and with
// Corruption when its header, tag directory or free list is damaged. No
// leaf is read at open: a damaged page shows when it is used, and a page
// out of byte order when a change would touch it (checkUpdate refuses the
// change, and canMaintain() names the tag from then on). An index whose
// tags cannot all be kept still opens; canMaintain() then says why. An index left marked by an
// interrupted write is rebuilt from source first (read-write), or read from a
// private rebuilt copy (read-only).
Status openCdx(const std::string& path, RecordSource& source, bool readOnly,
               std::unique_ptr<IndexFile>& out);

}  // namespace rdd
