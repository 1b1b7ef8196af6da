/*
 * Turns typed values into fixed-width byte strings whose unsigned bytewise order matches the
 * values' order, so keys can be compared with memcmp. It also names each key type and gives its
 * key length. Non-negative doubles get the sign bit set and negative ones have every bit inverted;
 * integers and currency flip only the sign bit. Dates and datetimes go through the double
 * encoding, and decodeDouble reverses it from big-endian bytes.
 */
#include "platform/rdd/cdx/key.h"

#include <cstring>

namespace rdd::cdx {

const char* keyTypeName(KeyType t)
{
    switch (t) {
    case KeyType::Character: return "character";
    case KeyType::Numeric: return "numeric";
    case KeyType::Date: return "date";
    case KeyType::DateTime: return "datetime";
    case KeyType::Integer: return "integer";
    case KeyType::Currency: return "currency";
    case KeyType::Logical: return "logical";
    }
    return "?";
}

int keyLengthOf(KeyType t)
{
    switch (t) {
    case KeyType::Integer: return 4;
    case KeyType::Logical: return 1;
    // Character keys have no fixed width here, so 0 is returned.
    case KeyType::Character: return 0;
    default: return 8;
    }
}

namespace {

// Writes the low `bytes` bytes of u, most significant first, and drops any higher bytes; e.g.
// bigEndian(0x0102, 2) yields 0x01 0x02.
std::string bigEndian(uint64_t u, int bytes)
{
    std::string out(static_cast<size_t>(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<char>(u & 0xFF);
        u >>= 8;
    }
    return out;
}

}  // namespace

std::string encodeDouble(double v)
{
    if (v == 0.0) v = 0.0;  // -0 sorts as +0
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    // Non-negative values get the sign bit set; negative ones are inverted,
    // so that unsigned byte order is numeric order.
    if (u & 0x8000000000000000ull) u = ~u;
    else u |= 0x8000000000000000ull;
    return bigEndian(u, 8);
}

double decodeDouble(const uint8_t* p)
{
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = (u << 8) | p[i];
    // A set top bit means the value was non-negative, so only that bit is cleared; otherwise every
    // bit had been inverted.
    if (u & 0x8000000000000000ull) u &= ~0x8000000000000000ull;
    else u = ~u;
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

std::string encodeInteger(int32_t v)
{
    // Flipping the sign bit maps INT32_MIN..INT32_MAX onto 0..0xFFFFFFFF in order; e.g. -1 becomes
    // 0x7FFFFFFF and 0 becomes 0x80000000.
    return bigEndian(static_cast<uint32_t>(v) ^ 0x80000000u, 4);
}

std::string encodeCurrency(int64_t v)
{
    return bigEndian(static_cast<uint64_t>(v) ^ 0x8000000000000000ull, 8);
}

std::string encodeDate(int32_t julian) { return encodeDouble(static_cast<double>(julian)); }

std::string encodeDateTime(int32_t julian, int32_t millis)
{
    if (julian == 0 && millis == 0) return encodeDouble(0.0);
    // Millis become a fraction of the day, so 43200000 adds 0.5.
    return encodeDouble(static_cast<double>(julian) + static_cast<double>(millis) / 86400000.0);
}

std::string encodeLogical(bool v) { return v ? "T" : "F"; }

}  // namespace rdd::cdx
