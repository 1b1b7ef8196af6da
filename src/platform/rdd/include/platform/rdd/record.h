// The layout of a table's records as the index drivers see it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rdd/status.h"

namespace rdd {

struct FieldDesc {
    std::string name;     // upper case as stored (10 chars at most)
    char type = 'C';      // C N F D L M G P I Y T B V Q W 0 ...
    uint32_t offset = 0;  // from the start of the record (the deletion flag is byte 0)
    uint8_t length = 0;
    uint8_t decimals = 0;
    uint8_t flags = 0;    // Visual FoxPro field flags (0x02 nullable ...)
};

struct TableSchema {
    uint8_t version = 0x03;     // DBF version byte
    uint16_t headerLength = 0;
    uint16_t recordLength = 0;  // deletion flag included
    std::vector<FieldDesc> fields;

    // Index of the field, matched without regard to case; -1 when absent.
    int fieldIndex(std::string_view name) const;
};

// Read access to a table's stored records, for index builds, rebuilds and
// integrity checks. Record numbers count from 1.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual const TableSchema& schema() const = 0;
    virtual uint32_t recordCount() const = 0;
    // Fills bytes with the record's recordLength bytes (deletion flag first).
    virtual Status readRecord(uint32_t recno, std::string& bytes) = 0;
    // True when other processes may change the table (and its indexes)
    // while it is open: indexes then lock and re-read around every access.
    virtual bool sharedUse() const { return false; }
};

}  // namespace rdd
