/*
 * Reads, validates and builds the header of a table file: a 32-byte prefix, then one 32-byte
 * descriptor per field, with a 0x0D byte ending the list. parseDbfHeader checks a byte image
 * against the file size and fills a DbfHeader with the raw header bytes, the field layout and each
 * field's null and length bit positions; readDbfHeader fetches that image from a File.
 * buildDbfHeader goes the other way, turning field specifications into a new header, and
 * stampHeader writes the date and record count into raw.
 */
#include "platform/rdd/dbf.h"

#include <cstring>
#include <ctime>
#include <set>

namespace rdd {

namespace {

// Little-endian, low byte first: bytes 0x41 0x01 give 0x0141. Both bytes must lie within b.
uint16_t u16(const std::string& b, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

// Little-endian, built from the top byte (at+3) down to at.
uint32_t u32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

void put16(std::string& b, size_t at, uint16_t v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Any version byte outside this list makes parseDbfHeader reject the file.
bool knownVersion(uint8_t v)
{
    switch (v) {
    case 0x02: case 0x03: case 0x04: case 0x05:
    case 0x30: case 0x31: case 0x32:
    case 0x43: case 0x63: case 0x7B: case 0x83: case 0x8B: case 0x8E: case 0xCB:
    case 0xE5: case 0xF5: case 0xFB:
        return true;
    default:
        return false;
    }
}

// Two upper-case hex digits after a 0x prefix, for error messages: 10 gives "0x0A".
std::string hex2(uint8_t v)
{
    static const char* d = "0123456789ABCDEF";
    return std::string("0x") + d[v >> 4] + d[v & 15];
}

}  // namespace

// True only in a Visual FoxPro table, for an 'I' field with both flag bits of 0x0C set; field must
// be a valid index.
bool DbfHeader::autoIncrement(int field) const
{
    const FieldDesc& f = schema.fields[static_cast<size_t>(field)];
    return visualFoxPro() && f.type == 'I' && (f.flags & 0x0C) == 0x0C;
}

Status parseDbfHeader(const std::string& bytes, uint64_t fileSize, const std::string& name, DbfHeader& out)
{
    auto bad = [&](const std::string& why) { return Status::corruption(name + ": not a valid table: " + why); };
    // bytes may be shorter than the file when a read stopped early, so both lengths are checked.
    if (fileSize < 32 || bytes.size() < 32) return bad("the file is shorter than a table header");
    DbfHeader h;
    uint8_t version = static_cast<uint8_t>(bytes[0]);
    if (!knownVersion(version)) return bad("unknown version byte " + hex2(version));
    h.schema.version = version;
    h.recordCount = u32(bytes, 4);
    h.schema.headerLength = u16(bytes, 8);
    h.schema.recordLength = u16(bytes, 10);
    const uint32_t headerLen = h.schema.headerLength;
    const uint32_t recLen = h.schema.recordLength;
    // 65 bytes is the smallest header: the 32-byte prefix, one descriptor and the end byte.
    if (headerLen < 32 + 32 + 1) return bad("header length " + std::to_string(headerLen) + " leaves no room for a field");
    if (recLen < 2) return bad("record length " + std::to_string(recLen) + " leaves no room for a field");
    if (headerLen > fileSize)
        return bad("header length " + std::to_string(headerLen) + " is beyond the end of the file (" +
                   std::to_string(fileSize) + " bytes)");
    if (bytes.size() < headerLen) return bad("header cut short");
    h.raw = bytes.substr(0, headerLen);

    const bool vfp = h.visualFoxPro();
    uint32_t pos = 1;  // byte 0 of a record is the deletion flag
    size_t off = 32;
    std::set<std::string> seen;
    // The descriptors end at the 0x0D byte or, if there is none, at headerLen; each one takes 32
    // bytes.
    while (off < headerLen && static_cast<uint8_t>(h.raw[off]) != 0x0D) {
        if (off + 32 > headerLen)
            return bad("field descriptor " + std::to_string(h.schema.fields.size() + 1) + " runs past the header");
        FieldDesc f;
        size_t n = 0;
        while (n < 11 && h.raw[off + n] != '\0') ++n;
        f.name = h.raw.substr(off, n);
        if (f.name.empty()) return bad("field " + std::to_string(h.schema.fields.size() + 1) + " has no name");
        f.type = h.raw[off + 11];
        if (static_cast<uint8_t>(f.type) < 0x21 || static_cast<uint8_t>(f.type) > 0x7E)
            return bad("field " + f.name + " has an invalid type byte");
        f.length = static_cast<uint8_t>(h.raw[off + 16]);
        f.decimals = static_cast<uint8_t>(h.raw[off + 17]);
        // Byte 18 holds field flags in Visual FoxPro only; other writers use it for other things.
        f.flags = vfp ? static_cast<uint8_t>(h.raw[off + 18]) : 0;
        if (f.length == 0) return bad("field " + f.name + " has length 0");
        // Offsets are summed from the field lengths, starting after the deletion flag; the offset
        // bytes stored in the descriptor are not read.
        f.offset = pos;
        // With recLen 11, a first field of length 10 takes bytes 1 to 10 and leaves pos at 11, so
        // any further field fails here.
        if (pos + f.length > recLen)
            return bad("field " + f.name + " extends beyond the record length " + std::to_string(recLen));
        pos += f.length;
        h.schema.fields.push_back(f);
        off += 32;
    }
    if (h.schema.fields.empty()) return bad("no fields");
    // The fields must fill the record exactly: room left at the end is refused just as an overrun
    // is.
    if (pos != recLen)
        return bad("the fields take " + std::to_string(pos) + " bytes but the record length is " + std::to_string(recLen));

    // Null and length bits of Visual FoxPro, one after another in field order.
    h.bits.assign(h.schema.fields.size(), NullBits{});
    if (vfp) {
        int next = 0;
        for (size_t i = 0; i < h.schema.fields.size(); ++i) {
            const FieldDesc& f = h.schema.fields[i];
            // A '0' field holds the bits and gets none of its own; the first one found is the one
            // used.
            if (f.type == '0') {
                if (h.nullFlagsField < 0) h.nullFlagsField = static_cast<int>(i);
                continue;
            }
            // Bits go in field order, with a field's null bit before its length bit: a nullable
            // 'V' field first takes bit 0 for null and bit 1 for length, and the next nullable
            // field takes bit 2.
            if (f.flags & 0x02) h.bits[i].nullBit = next++;
            if (f.type == 'V' || f.type == 'Q') h.bits[i].lengthBit = next++;
        }
        if (next > 0) {
            if (h.nullFlagsField < 0) return bad("nullable or variable-length fields without a _NullFlags field");
            // Each byte of the _NullFlags field holds 8 bits, so 9 bits need a length of at least
            // 2.
            if (next > 8 * h.schema.fields[static_cast<size_t>(h.nullFlagsField)].length)
                return bad("the _NullFlags field is too short for its " + std::to_string(next) + " bits");
        }
    }

    // A header that counts more records than the file holds: trust the whole records there.
    uint64_t whole = (fileSize - headerLen) / recLen;
    // A 1000-byte file with headerLen 97 and recLen 30 holds 30 whole records, so a stored count
    // of 50 becomes 30. The subtraction cannot wrap because headerLen <= fileSize was checked
    // above.
    if (h.recordCount > whole) h.recordCount = static_cast<uint32_t>(whole);
    out = std::move(h);
    return Status::ok();
}

Status readDbfHeader(const File& file, DbfHeader& out)
{
    uint64_t size = 0;
    Status s = file.size(size);
    if (!s) return s;
    std::string bytes(32, '\0');
    size_t got = 0;
    s = file.read(0, bytes.data(), bytes.size(), &got);
    if (!s) return s;
    bytes.resize(got);
    // A short file is still passed on, so that parseDbfHeader reports the error.
    if (got < 32) return parseDbfHeader(bytes, size, file.path(), out);
    uint16_t headerLen = u16(bytes, 8);
    // The rest of the header is read only for a length past the prefix and within the file. Any
    // other length reaches parseDbfHeader with 32 bytes, and its length checks reject it.
    if (headerLen > 32 && headerLen <= size) {
        bytes.resize(headerLen);
        s = file.read(32, bytes.data() + 32, headerLen - 32u, &got);
        if (!s) return s;
        bytes.resize(32 + got);
    }
    return parseDbfHeader(bytes, size, file.path(), out);
}

Status buildDbfHeader(const std::vector<FieldSpec>& fields, DbfHeader& out)
{
    if (fields.empty()) return Status::invalidArgument("a table needs at least one field");
    if (fields.size() > 255) return Status::invalidArgument("a table holds at most 255 fields");
    // The prefix, one descriptor per field and the end byte: 3 fields give 32 + 96 + 1 = 129.
    const size_t headerLen = 32 + 32 * fields.size() + 1;
    DbfHeader h;
    h.raw.assign(headerLen, '\0');
    h.raw[0] = 0x03;
    h.raw[29] = 0x01;  // code page 437
    uint32_t pos = 1;
    std::set<std::string> names;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldSpec& spec = fields[i];
        FieldDesc f;
        // Only ASCII a-z is upper-cased; every other byte goes unchanged to the name check.
        for (char c : spec.name) f.name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        std::string label = "field " + std::to_string(i + 1) + " (" + spec.name + ")";
        if (f.name.empty() || f.name.size() > 10) return Status::invalidArgument(label + ": a name has 1 to 10 characters");
        for (size_t k = 0; k < f.name.size(); ++k) {
            char c = f.name[k];
            // Letters and '_' may stand anywhere; digits are allowed only after the first
            // character.
            bool ok = (c >= 'A' && c <= 'Z') || c == '_' || (k > 0 && c >= '0' && c <= '9');
            if (!ok) return Status::invalidArgument(label + ": a name has letters, digits and \"_\" and begins with a letter");
        }
        // Names are compared after upper-casing, so "abc" and "ABC" clash.
        if (!names.insert(f.name).second) return Status::invalidArgument(label + ": the name is used twice");
        char type = (spec.type >= 'a' && spec.type <= 'z') ? static_cast<char>(spec.type - 'a' + 'A') : spec.type;
        int width = spec.width;
        int dec = spec.decimals;
        switch (type) {
        case 'C':
            if (width < 1 || width > 254) return Status::invalidArgument(label + ": a text field is 1 to 254 wide");
            dec = 0;
            break;
        case 'N':
        case 'F':
            if (width < 1 || width > 20) return Status::invalidArgument(label + ": a numeric field is 1 to 20 wide");
            // Nonzero decimals must be at most width - 2: width 5 allows 0 to 3, and width 2
            // allows only 0.
            if (dec < 0 || dec > 15 || (dec > 0 && dec > width - 2))
                return Status::invalidArgument(label + ": the decimals do not fit the width");
            break;
        case 'D':
            // Date and logical widths are fixed; the width and decimals in the spec are ignored.
            width = 8;
            dec = 0;
            break;
        case 'L':
            width = 1;
            dec = 0;
            break;
        default:
            return Status::invalidArgument(label + ": a new table holds only C, N, F, D and L fields");
        }
        f.type = type;
        f.length = static_cast<uint8_t>(width);
        f.decimals = static_cast<uint8_t>(dec);
        f.offset = pos;
        size_t d = 32 + 32 * i;
        std::memcpy(&h.raw[d], f.name.data(), f.name.size());
        h.raw[d + 11] = type;
        // The descriptor also records the field's offset, which parseDbfHeader ignores and
        // recomputes from the lengths.
        put32(h.raw, d + 12, pos);
        h.raw[d + 16] = static_cast<char>(width);
        h.raw[d + 17] = static_cast<char>(dec);
        pos += static_cast<uint32_t>(width);
        h.schema.fields.push_back(f);
    }
    if (pos > 0xFFFF) return Status::invalidArgument("the fields are wider than a record can be");
    h.raw[headerLen - 1] = 0x0D;
    h.schema.version = 0x03;
    h.schema.headerLength = static_cast<uint16_t>(headerLen);
    h.schema.recordLength = static_cast<uint16_t>(pos);
    put16(h.raw, 8, h.schema.headerLength);
    put16(h.raw, 10, h.schema.recordLength);
    h.bits.assign(h.schema.fields.size(), NullBits{});
    stampHeader(h, 0);
    out = std::move(h);
    return Status::ok();
}

// Writes the current local date into bytes 1 to 3 and count into bytes 4 to 7, and keeps
// recordCount equal to the stored count. raw needs at least 8 bytes.
void stampHeader(DbfHeader& h, uint32_t count)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    h.raw[1] = static_cast<char>(tm.tm_year);  // years since 1900
    h.raw[2] = static_cast<char>(tm.tm_mon + 1);
    h.raw[3] = static_cast<char>(tm.tm_mday);
    put32(h.raw, 4, count);
    h.recordCount = count;
}

}  // namespace rdd
