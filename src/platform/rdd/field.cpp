#include "platform/rdd/field.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/xbase/numtext.h"

namespace rdd {

namespace {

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

// FNV-1a over the upper-cased name.
uint32_t nameHash(std::string_view name)
{
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<uint8_t>(upperAscii(c))) * 16777619u;
    return h;
}

}  // namespace

FieldNames::FieldNames(const TableSchema& schema)
{
    size_t size = 8;
    while (size < 2 * schema.fields.size()) size *= 2;
    slots_.assign(size, 0);
    names_.reserve(schema.fields.size());
    for (size_t i = 0; i < schema.fields.size(); ++i) {
        std::string name = schema.fields[i].name;
        for (char& c : name) c = upperAscii(c);
        names_.push_back(name);
        if (find(name) >= 0) continue;  // a repeated name finds its first field
        size_t at = nameHash(name) & (size - 1);
        while (slots_[at] != 0) at = (at + 1) & (size - 1);
        slots_[at] = static_cast<int32_t>(i + 1);
    }
}

int FieldNames::find(std::string_view name) const
{
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t at = nameHash(name) & mask; slots_[at] != 0; at = (at + 1) & mask) {
        const int i = slots_[at] - 1;
        const std::string& f = names_[static_cast<size_t>(i)];
        if (f.size() != name.size()) continue;
        size_t k = 0;
        while (k < f.size() && f[k] == upperAscii(name[k])) ++k;
        if (k == f.size()) return i;
    }
    return -1;
}

xbase::Value readField(const DbfHeader& h, int field, const std::string& record)
{
    const FieldDesc& f = h.schema.fields[static_cast<size_t>(field)];
    const NullBits& bits = h.bits[static_cast<size_t>(field)];
    if (bitSet(h, bits.nullBit, record)) return xbase::Nil{};
    std::string_view bytes(record.data() + f.offset, f.length);
    switch (f.type) {
    case 'C':
        return std::string(bytes);
    case 'V': {
        size_t n = f.length;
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
        size_t n = std::min<size_t>(s->size(), f.length);
        std::memcpy(p, s->data(), n);
        std::memset(p + n, ' ', f.length - n);
        break;
    }
    case 'N':
    case 'F': {
        const auto* d = std::get_if<double>(&value);
        if (!d) return StoreResult::WrongType;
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
    std::string r(h.schema.recordLength, ' ');
    for (const FieldDesc& f : h.schema.fields)
        if (binaryField(h, f)) std::memset(r.data() + f.offset, 0, f.length);
    return r;
}

}  // namespace rdd
