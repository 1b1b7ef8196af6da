/*
 * Converts between a record's bytes and xbase::Value one field at a time, using the offsets,
 * lengths and null and length bit positions held in a DbfHeader. readField decodes more field
 * types than storeField writes; both need a valid field index and a record of recordLength bytes.
 * FieldNames maps names to field indices regardless of ASCII case: names up to kKeyBytes bytes go
 * through an open-addressed hash table, and longer ones through a scan. blankRecord gives the
 * starting bytes of a new record.
 */
#include "platform/rdd/field.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/xbase/numtext.h"

namespace rdd {

namespace {

// Bit n lives in byte n / 8 of the _NullFlags field, counted from the low bit, so bit 10 is bit 2
// of its second byte. A negative bit, or a table without that field, reads as clear.
bool bitSet(const DbfHeader& h, int bit, const std::string& record)
{
    if (bit < 0 || h.nullFlagsField < 0) return false;
    const FieldDesc& nf = h.schema.fields[static_cast<size_t>(h.nullFlagsField)];
    return (static_cast<uint8_t>(record[nf.offset + static_cast<uint32_t>(bit / 8)]) >> (bit % 8)) & 1;
}

void setBit(const DbfHeader& h, int bit, bool on, std::string& record)
{
    if (bit < 0 || h.nullFlagsField < 0) return;
    const FieldDesc& nf = h.schema.fields[static_cast<size_t>(h.nullFlagsField)];
    char& b = record[nf.offset + static_cast<uint32_t>(bit / 8)];
    uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    b = static_cast<char>(on ? (static_cast<uint8_t>(b) | mask) : (static_cast<uint8_t>(b) & ~mask));
}

template <typename T>
T little(const std::string& record, uint32_t at)
{
    T v;
    std::memcpy(&v, record.data() + at, sizeof v);  // the engine runs on little-endian x86-64
    return v;
}

// Surrounding spaces and NULs are dropped, and so is a leading '+', which from_chars does not
// accept. Blank or unparsable text gives 0, and text such as "12ab" gives 12.
double numberText(std::string_view t)
{
    size_t b = 0, e = t.size();
    while (b < e && (t[b] == ' ' || t[b] == '\0')) ++b;
    while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\0')) --e;
    t = t.substr(b, e - b);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc()) return 0;
    return v;
}

// Whether the field's stored bytes are binary (zero when blank).
bool binaryField(const DbfHeader& h, const FieldDesc& f)
{
    switch (f.type) {
    case 'I': case 'Y': case 'T': case 'B': case '0':
        return true;
    case 'M': case 'G': case 'P': case 'W':
        return h.visualFoxPro() && f.length == 4;
    default:
        return false;
    }
}

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Eight bytes with their letters a-z upper-cased, all at once: a byte is
// changed when its low seven bits lie in 'a'..'z' and its high bit is clear.
uint64_t upper8(uint64_t x)
{
    constexpr uint64_t ones = 0x0101010101010101u, high = 0x8080808080808080u;
    const uint64_t low7 = x & ~high;
    // No byte carries into the next, since low7 is at most 0x7F per byte and each addend is at
    // most 0x1F. For 'a' (0x61), fromA's high bit is set and pastZ's is not, so 0x20 is flipped
    // and the byte becomes 'A'. For '{' (0x7B), pastZ is set too, so the byte is unchanged.
    const uint64_t fromA = low7 + ones * (0x80 - 'a');     // high bit set: at least 'a'
    const uint64_t pastZ = low7 + ones * (0x80 - 'z' - 1); // high bit set: beyond 'z'
    return x ^ ((fromA & ~pastZ & ~x & high) >> 2);
}

bool sameFolded(std::string_view stored, std::string_view name)
{
    if (stored.size() != name.size()) return false;
    for (size_t k = 0; k < stored.size(); ++k)
        if (upperAscii(stored[k]) != upperAscii(name[k])) return false;
    return true;
}

}  // namespace

// The name is copied into a zeroed 16-byte buffer, so callers pass only names that fit it. Two
// keys are equal only when the names differ at most in ASCII case.
FieldNames::Key FieldNames::keyOf(std::string_view name)
{
    char bytes[16] = {};
    std::memcpy(bytes, name.data(), name.size());
    Key k;
    std::memcpy(&k.lo, bytes, 8);
    std::memcpy(&k.hi, bytes + 8, 8);
    k.lo = upper8(k.lo);
    k.hi = upper8(k.hi);
    k.length = static_cast<uint32_t>(name.size());
    return k;
}

size_t FieldNames::slotOf(const Key& k) const
{
    // The top bits of the mix pick the slot: with shift_ at 60 there are 4 bits for 16 slots, and
    // each doubling of the table lowers shift_ by one.
    const uint64_t mix = k.lo * 0x9E3779B97F4A7C15u ^ k.hi * 0xC2B2AE3D27D4EB4Fu ^ k.length;
    return static_cast<size_t>(mix >> shift_);
}

FieldNames::FieldNames(const TableSchema& schema)
{
    size_t size = 16;
    shift_ = 60;
    while (size < 2 * schema.fields.size()) size *= 2, --shift_;
    slots_.assign(size, 0);
    for (size_t i = 0; i < schema.fields.size(); ++i) {
        const std::string& name = schema.fields[i].name;
        // keys_ gets one entry per field, with an empty key for a long name, so it stays indexable
        // by field number.
        keys_.push_back(name.size() <= kKeyBytes ? keyOf(name) : Key{});
        if (name.size() > kKeyBytes) {
            long_.push_back(static_cast<int32_t>(i));
            continue;
        }
        if (find(name) >= 0) continue;  // a repeated name finds its first field
        size_t at = slotOf(keys_.back());
        while (slots_[at] != 0) at = (at + 1) & (size - 1);
        // A slot holds the field index plus one, which leaves 0 to mean empty.
        slots_[at] = static_cast<int32_t>(i + 1);
    }
    longNames_.reserve(long_.size());
    for (int32_t i : long_) longNames_.push_back(schema.fields[static_cast<size_t>(i)].name);
}

int FieldNames::find(std::string_view name) const
{
    // Long names are scanned in field order, so the first of any repeated names wins.
    if (name.size() > kKeyBytes) {
        for (size_t j = 0; j < long_.size(); ++j)
            if (sameFolded(longNames_[j], name)) return long_[j];
        return -1;
    }
    if (slots_.empty()) return -1;
    const Key k = keyOf(name);
    const size_t mask = slots_.size() - 1;
    // Probing stops at the first empty slot; a key matches only when both halves and the length
    // agree.
    for (size_t at = slotOf(k); slots_[at] != 0; at = (at + 1) & mask) {
        const int i = slots_[at] - 1;
        const Key& f = keys_[static_cast<size_t>(i)];
        if (f.lo == k.lo && f.hi == k.hi && f.length == k.length) return i;
    }
    return -1;
}

xbase::Value readField(const DbfHeader& h, int field, const std::string& record)
{
    const FieldDesc& f = h.schema.fields[static_cast<size_t>(field)];
    const NullBits& bits = h.bits[static_cast<size_t>(field)];
    // A set null bit makes any field Nil before its bytes are looked at.
    if (bitSet(h, bits.nullBit, record)) return xbase::Nil{};
    std::string_view bytes(record.data() + f.offset, f.length);
    switch (f.type) {
    case 'C':
        return std::string(bytes);
    case 'V': {
        size_t n = f.length;
        // When the length bit is set, the last byte gives the length, capped at length - 1: a
        // 10-byte field ending in 3 yields 3 bytes. Otherwise all bytes are kept.
        if (bitSet(h, bits.lengthBit, record)) n = std::min<size_t>(static_cast<uint8_t>(bytes.back()), f.length - 1u);
        return std::string(bytes.substr(0, n));
    }
    case 'N':
    case 'F':
        return numberText(bytes);
    case 'D':
        if (f.length != 8) return xbase::Nil{};
        return xbase::stod(bytes);
    case 'L': {
        char c = bytes[0];
        return c == 'T' || c == 't' || c == 'Y' || c == 'y';
    }
    case 'I':
        if (f.length != 4) return xbase::Nil{};
        return static_cast<double>(little<int32_t>(record, f.offset));
    case 'Y':
        if (f.length != 8) return xbase::Nil{};
        // The value is stored as an integer in ten-thousandths, so 123456 reads as 12.3456.
        return static_cast<double>(little<int64_t>(record, f.offset)) / 10000.0;
    case 'B':
        if (f.length != 8) return xbase::Nil{};
        return little<double>(record, f.offset);
    case 'T':
        if (f.length != 8) return xbase::Nil{};
        return xbase::DateTime{little<int32_t>(record, f.offset), little<int32_t>(record, f.offset + 4)};
    default:
        return xbase::Nil{};
    }
}

StoreResult storeField(const DbfHeader& h, int field, const xbase::Value& value, std::string& record)
{
    const FieldDesc& f = h.schema.fields[static_cast<size_t>(field)];
    const NullBits& bits = h.bits[static_cast<size_t>(field)];
    char* p = record.data() + f.offset;
    // Nil can be stored only in a field that has a null bit, and the field's bytes are left as
    // they were.
    if (xbase::isNil(value)) {
        if (bits.nullBit < 0) return StoreResult::WrongType;
        setBit(h, bits.nullBit, true, record);
        return StoreResult::Stored;
    }
    StoreResult result = StoreResult::Stored;
    switch (f.type) {
    case 'C': {
        const auto* s = std::get_if<std::string>(&value);
        if (!s) return StoreResult::WrongType;
        // Longer text is cut to the field length, and shorter text is padded with spaces.
        size_t n = std::min<size_t>(s->size(), f.length);
        std::memcpy(p, s->data(), n);
        std::memset(p + n, ' ', f.length - n);
        break;
    }
    case 'N':
    case 'F': {
        const auto* d = std::get_if<double>(&value);
        if (!d) return StoreResult::WrongType;
        // When putNumberField refuses the number, the result is TooWide, yet the null bit is still
        // cleared below.
        if (!xbase::putNumberField(*d, f.length, f.decimals, p)) result = StoreResult::TooWide;
        break;
    }
    case 'D': {
        if (f.length != 8) return StoreResult::Unsupported;
        const auto* d = std::get_if<xbase::Date>(&value);
        if (!d) return StoreResult::WrongType;
        xbase::putDtos(*d, p);
        break;
    }
    case 'L': {
        const auto* b = std::get_if<bool>(&value);
        if (!b) return StoreResult::WrongType;
        p[0] = *b ? 'T' : 'F';
        break;
    }
    default:
        return StoreResult::Unsupported;
    }
    setBit(h, bits.nullBit, false, record);
    return result;
}

std::string blankRecord(const DbfHeader& h)
{
    // Every byte starts as a space, the deletion flag at byte 0 included. Binary fields, the
    // _NullFlags field among them, are zeroed, so no field reads as null.
    std::string r(h.schema.recordLength, ' ');
    for (const FieldDesc& f : h.schema.fields)
        if (binaryField(h, f)) std::memset(r.data() + f.offset, 0, f.length);
    return r;
}

}  // namespace rdd
