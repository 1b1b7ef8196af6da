// Index key values: how each kind of expression result becomes the bytes a
// CDX tag orders by memcmp (see FORMAT.md, "Keys").
#pragma once

#include <cstdint>
#include <string>

namespace rdd::cdx {

enum class KeyType : uint8_t {
    Character,  // code-page bytes blank-padded to the key length
    Numeric,    // 8-byte double (N, F, B fields and numeric expressions)
    Date,       // 8-byte double of the Julian day number; empty date 0.0
    DateTime,   // 8-byte double: day number plus the fraction of the day
    Integer,    // 4-byte integer with the top bit flipped
    Currency,   // 8-byte integer (value times 10000) with the top bit flipped
    Logical,    // "T" or "F"
};

const char* keyTypeName(KeyType t);

// Bytes a leaf does not store at the end of a key (the trailing fill).
inline uint8_t fillByte(KeyType t) { return t == KeyType::Character ? 0x20 : 0x00; }

// Fixed key lengths of the non-character types.
int keyLengthOf(KeyType t);

// The byte forms. Each returns exactly keyLengthOf(type) bytes.
std::string encodeDouble(double v);
std::string encodeInteger(int32_t v);
std::string encodeCurrency(int64_t v);  // v = value * 10000
std::string encodeDate(int32_t julian); // 0 = the empty date
std::string encodeDateTime(int32_t julian, int32_t millis);
std::string encodeLogical(bool v);

// Inverse of encodeDouble (8 bytes).
double decodeDouble(const uint8_t* p);

}  // namespace rdd::cdx
