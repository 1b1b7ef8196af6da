// Field values in a record buffer: reading them as runtime values and
// storing runtime values by the store rules.
//
// A record buffer is the record's raw bytes (deletion flag first). Only the
// bytes of the field concerned are ever changed, so fields of types the
// engine does not write (memo pointers, Visual FoxPro binary fields ...)
// stay byte for byte as another program wrote them. FORMAT.md lists how
// each type is stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rdd/dbf.h"
#include "platform/xbase/value.h"

namespace rdd {

// The value of field `field` in record:
//   C       text, blanks kept (code page 437 bytes as stored);
//   V       Visual FoxPro varchar: its text, cut to the stored length;
//   N, F    number (blank or unreadable text gives 0);
//   D       date (blank or invalid gives the empty date);
//   L       logical (T, t, Y, y are true; anything else false);
//   I       4-byte integer; Y currency (value / 10000); B 8-byte double;
//   T       date-time (Julian day and milliseconds);
//   others  (memo, general, picture, blob, varbinary, _NullFlags and types
//           this engine does not know) Nil.
// A Visual FoxPro field whose null bit is set reads as Nil.
xbase::Value readField(const DbfHeader& h, int field, const std::string& record);

enum class StoreResult {
    Stored,
    TooWide,      // numeric value too wide: the field now holds "*" over its width
    WrongType,    // the value's kind does not fit the field; nothing changed
    Unsupported,  // this engine does not write fields of this type; nothing changed
};

// Stores value into field `field` of record:
//   C  text, cut or padded with blanks to the width;
//   N, F number, rounded half away from zero to the field's decimals and
//      right-aligned; too wide gives TooWide (field full of "*");
//   D  date as YYYYMMDD (the empty date as blanks);
//   L  logical as "T" or "F".
// Nil into a Visual FoxPro nullable field sets its null bit; any other
// stored value clears it. Other field types give Unsupported.
StoreResult storeField(const DbfHeader& h, int field, const xbase::Value& value, std::string& record);

// A blank record: deletion flag blank, text-like fields blank, binary
// fields (I, Y, T, B, Visual FoxPro memo pointers, _NullFlags) zero.
std::string blankRecord(const DbfHeader& h);

// A table's field positions by name, matched without regard to case (as
// TableSchema::fieldIndex matches them: the first field of that name),
// through a hash table built once.
class FieldNames {
public:
    FieldNames() = default;
    explicit FieldNames(const TableSchema& schema);
    int find(std::string_view name) const;  // -1 when absent

private:
    // A name of up to 16 bytes, upper-cased and zero-padded, and its length.
    struct Key {
        uint64_t lo = 0, hi = 0;
        uint32_t length = 0;
    };
    static constexpr size_t kKeyBytes = 16;
    static Key keyOf(std::string_view name);
    size_t slotOf(const Key& k) const;

    std::vector<Key> keys_;       // by position
    std::vector<int32_t> slots_;  // position + 1, 0 for a free slot; a power of two long
    int shift_ = 60;              // slotOf keeps the hash's top log2(slots) bits
    // Names longer than a key (not in DBF headers, but possible in a schema).
    std::vector<int32_t> long_;
    std::vector<std::string> longNames_;
};

}  // namespace rdd
