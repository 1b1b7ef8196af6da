// The DBF file layout: reading and checking a table header, building the
// header of a new table, and where records live in the file.
//
// The layout (dBASE III, FoxPro 2 and Visual FoxPro variants) is described
// in FORMAT.md beside this header. Everything read from disk is checked
// here before the rest of the engine relies on it: a header that does not
// add up gives Corruption with a message naming the file and the fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rdd/file.h"
#include "platform/rdd/record.h"
#include "platform/rdd/status.h"

namespace rdd {

// Where a field's bits live in the Visual FoxPro "_NullFlags" field; -1 when
// the field has none.
struct NullBits {
    int nullBit = -1;    // set: the field holds the null value
    int lengthBit = -1;  // Varchar/Varbinary: set when the last byte holds the length
};

struct DbfHeader {
    TableSchema schema;         // version, header and record lengths, fields
    uint32_t recordCount = 0;   // as stored in the header
    std::string raw;            // the header bytes (headerLength of them) as on disk
    std::vector<NullBits> bits; // one per field
    int nullFlagsField = -1;    // index of "_NullFlags", -1 when absent

    uint8_t flags() const { return raw.size() > 28 ? static_cast<uint8_t>(raw[28]) : 0; }
    bool visualFoxPro() const { return schema.version >= 0x30 && schema.version <= 0x32; }
    // Record and append locks at the high offsets (FORMAT.md, "Locks").
    bool highLockScheme() const { return (flags() & 0x01) != 0 || visualFoxPro(); }
    // Visual FoxPro autoincrement field (integer with flags 0x0C).
    bool autoIncrement(int field) const;
};

// Reads and checks the header of an open table file. The record count is
// cut to the whole records the file holds when the header claims more
// (FORMAT.md, "Record count"). Fails with Corruption (bad header) or
// IOError (read failed).
Status readDbfHeader(const File& file, DbfHeader& out);

// Checks header bytes already in memory (at least the first 32; the whole
// header when the first 32 are sound). fileSize is the size of the file.
// Fails with Corruption naming `name`.
Status parseDbfHeader(const std::string& bytes, uint64_t fileSize, const std::string& name, DbfHeader& out);

// A field of a table to be created.
struct FieldSpec {
    std::string name;
    char type = 'C';
    int width = 0;
    int decimals = 0;
};

// The header of a new, empty dBASE III table (version 0x03, code page
// mark 437) with the given fields: names upper-cased; D fields get width 8
// and L fields width 1. Fails with InvalidArgument naming the field when a
// name, type, width or decimal count cannot be stored.
Status buildDbfHeader(const std::vector<FieldSpec>& fields, DbfHeader& out);

// Byte offset of record recno (from 1).
inline uint64_t recordOffset(const TableSchema& s, uint32_t recno)
{
    return static_cast<uint64_t>(s.headerLength) + static_cast<uint64_t>(recno - 1) * s.recordLength;
}

// Sets the record count and today's date as the last update in h.raw.
void stampHeader(DbfHeader& h, uint32_t count);

// The end-of-file mark written after the last record.
constexpr char kEofMark = 0x1A;

}  // namespace rdd
