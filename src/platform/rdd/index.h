// A compound index file bound to its table, as the table sees it.
//
// The table (work area) owns its open index files. It asks them for the
// order of records and for seeks, and hands them every record it writes so
// that every tag stays true. The CDX driver implements this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
    // Keeps every tag true for one record: oldRecord is null for a record
    // just appended. Called when the table leaves a changed record.
    virtual Status updateRecord(uint32_t recno, const std::string* oldRecord, const std::string& newRecord) = 0;
    // Writes whatever is held in memory.
    virtual Status flush() = 0;
};

// Opens the CDX file at path for the table described by source. The source
// stays valid for the life of the index. Implemented by the CDX driver.
Status openCdx(const std::string& path, RecordSource& source, bool readOnly,
               std::unique_ptr<IndexFile>& out);

}  // namespace rdd
