// What FreeXL leaves out of an xls workbook, read from its BIFF records:
// the cached results of formula cells (numbers, dates, texts, logical
// values and errors), logical and error cells (FreeXL gives logical values
// as numbers), and the active sheet (the window's current tab).
//
// The compound document is read here with every sector number, chain and
// length checked against the file; anything that does not add up makes the
// scan give up (ok stays false) and FreeXL's reading stands alone.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "platform/ole/biff_extras.h"
#include "platform/xbase/text.h"

namespace ole::xl {
namespace {

// chain() stops when the next sector number equals this value, so every chain must end on it or
// throw BadFile.
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
// Files over 1 GiB (1 << 30 bytes) are not scanned, and ok stays false.
constexpr uint64_t kMaxFileBytes = 1ull << 30;

// Little-endian read that yields 0 instead of throwing when fewer than two bytes remain, so
// truncated fields read as zero.
uint16_t u16(const std::string& b, size_t at) {
    if (at + 2 > b.size()) return 0;
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Built from two u16 reads; if fewer than four bytes remain, the whole value is 0.
uint32_t u32(const std::string& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return static_cast<uint32_t>(u16(b, at)) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}

// Thrown by Cfb and chain() on any inconsistent number, and caught in scanBiffExtras, which then
// returns an empty result.
struct BadFile {};

// The compound document's streams.
class Cfb {
public:
    // All tables are built here, in order: FAT, directory, mini FAT, then ministream. stream()
    // only reads from them afterwards.
    explicit Cfb(std::string data) : d_(std::move(data)) {
        // The sector shift at 0x1E must be 7 to 16, giving sectors of 128 to 65536 bytes.
        if (d_.size() < 512 || u16(d_, 0x1E) < 7 || u16(d_, 0x1E) > 16) throw BadFile{};
        shift_ = u16(d_, 0x1E);
        miniShift_ = u16(d_, 0x20);
        if (miniShift_ > shift_) throw BadFile{};
        // Counts the sectors after the 512-byte header, rounding up a partial last one: 1000 bytes
        // past the header with shift 9 gives (1000 + 511) >> 9 = 2.
        sectors_ = (d_.size() - 512 + (size_t{1} << shift_) - 1) >> shift_;
        // The FAT: sector numbers from the header's DIFAT and its chain.
        std::vector<uint32_t> fatSectors;
        // The header holds 109 DIFAT slots; any value not below sectors_ is skipped.
        for (size_t i = 0; i < 109; ++i) {
            uint32_t s = u32(d_, 0x4C + i * 4);
            if (s < sectors_) fatSectors.push_back(s);
        }
        uint32_t dif = u32(d_, 0x44);
        // guard caps the walk at sectors_ steps, so a DIFAT chain that loops back still ends.
        for (size_t guard = 0; dif < sectors_ && guard < sectors_; ++guard) {
            // The last word of each DIFAT sector links to the next one, so a 512-byte sector holds
            // 127 FAT sector numbers.
            size_t per = (size_t{1} << shift_) / 4 - 1;
            for (size_t i = 0; i < per; ++i) {
                uint32_t s = u32(d_, offset(dif) + i * 4);
                if (s < sectors_) fatSectors.push_back(s);
            }
            dif = u32(d_, offset(dif) + per * 4);
        }
        // The FAT is the concatenation of the listed sectors in order, one word per sector of the
        // file.
        for (uint32_t s : fatSectors)
            for (size_t i = 0; i < (size_t{1} << shift_) / 4; ++i) fat_.push_back(u32(d_, offset(s) + i * 4));
        std::string dir = chain(fat_, u32(d_, 0x30), shift_, d_, 0, true);
        // Directory entries are 128 bytes each; a trailing partial entry is ignored.
        for (size_t at = 0; at + 128 <= dir.size(); at += 128) {
            Entry e;
            // The name is at most 64 bytes of UTF-16. ASCII is lowercased, other characters become
            // '?' and zero units are dropped, so stream() lookups ignore case.
            size_t len = u16(dir, at + 0x40);
            for (size_t i = 0; i + 2 <= len && i < 64; i += 2) {
                uint16_t ch = u16(dir, at + i);
                if (ch) e.name += static_cast<char>(ch < 128 ? std::tolower(ch) : '?');
            }
            // The first entry must have type 5; its start and size locate the ministream.
            e.type = static_cast<unsigned char>(dir[at + 0x42]);
            e.start = u32(dir, at + 0x74);
            e.size = u32(dir, at + 0x78);
            entries_.push_back(e);
        }
        if (entries_.empty() || entries_[0].type != 5) throw BadFile{};
        // The mini FAT chain starts at the sector given at 0x3C and is read whole, since no byte
        // length is kept for it.
        miniFat_ = toWords(chain(fat_, u32(d_, 0x3C), shift_, d_, 0, true));
        ministream_ = chain(fat_, entries_[0].start, shift_, d_, entries_[0].size, false);
    }

    // The stream of that name (lower case), or "" when there is none.
    std::string stream(const std::string& name) {
        // Only type 2 entries are searched, and the first one whose name matches wins.
        for (const Entry& e : entries_) {
            if (e.type != 2 || e.name != name) continue;
            // Streams smaller than the cutoff stored at 0x38 live in the ministream, addressed
            // through the mini FAT in mini sectors.
            if (e.size < u32(d_, 0x38)) return chain(miniFat_, e.start, miniShift_, ministream_, e.size, false);
            return chain(fat_, e.start, shift_, d_, e.size, false);
        }
        return "";
    }

private:
    struct Entry {
        std::string name;
        int type = 0;
        uint32_t start = 0, size = 0;
    };

    // Sector 0 starts right after the 512-byte header; sector 3 with shift 9 starts at 512 + 1536
    // = 2048.
    size_t offset(uint32_t sector) const { return 512 + (size_t{sector} << shift_); }

    // Trailing bytes that do not fill a whole word are dropped.
    static std::vector<uint32_t> toWords(const std::string& s) {
        std::vector<uint32_t> w(s.size() / 4);
        for (size_t i = 0; i < w.size(); ++i) w[i] = u32(s, i * 4);
        return w;
    }

    // Follows a chain of sectors of 1 << sh bytes in `from`; size 0 with
    // whole: every sector of the chain.
    std::string chain(const std::vector<uint32_t>& table, uint32_t start, int sh, const std::string& from,
                      uint64_t size, bool whole) const {
        std::string out;
        size_t unit = size_t{1} << sh;
        // Only reads from the file itself skip the header. Ministream sectors count from 0, and
        // the choice is made by comparing addresses.
        size_t base = &from == &d_ ? 512 : 0;
        // A sector met twice means a looping chain and throws.
        std::set<uint32_t> seen;
        for (uint32_t s = start; s != kEndOfChain; s = table[s]) {
            // Checking s against the table here also guards the table[s] lookup that advances the
            // loop.
            if (s >= table.size() || !seen.insert(s).second) throw BadFile{};
            size_t at = base + size_t{s} * unit;
            // A last sector cut short by the end of data is taken in part; one starting at or past
            // the end throws.
            if (at + unit > from.size()) {
                if (at >= from.size()) throw BadFile{};
                out.append(from, at, from.size() - at);  // a short last sector
            } else {
                out.append(from, at, unit);
            }
            // Sized reads stop once enough bytes are gathered.
            if (!whole && out.size() >= size) break;
        }
        if (!whole) {
            // A chain shorter than the declared size throws; a longer one is cut to size.
            if (out.size() < size) throw BadFile{};
            out.resize(size);
        }
        return out;
    }

    std::string d_;
    int shift_ = 9, miniShift_ = 6;
    size_t sectors_ = 0;
    std::vector<uint32_t> fat_, miniFat_;
    std::string ministream_;
    std::vector<Entry> entries_;
};

using xbase::appendUtf8;

// A BIFF8 unicode string whose characters may run on over CONTINUE records
// (each piece starts with a new flags byte). pieces[0] starts at the count.
std::string biff8String(const std::vector<std::string>& pieces, size_t countBytes) {
    if (pieces.empty()) return "";
    const std::string& p0 = pieces[0];
    // The count is in characters, not bytes, and is 2 bytes wide in STRING and FORMAT records and
    // 1 byte in sheet names.
    size_t cch = countBytes == 2 ? u16(p0, 0) : static_cast<unsigned char>(p0.size() > 0 ? p0[0] : 0);
    size_t at = countBytes;
    if (at >= p0.size()) return "";
    // Bit 0 of the flags selects 2-byte characters. For example, p0 = 03 00 00 61 62 63 with
    // countBytes 2 reads as "abc".
    unsigned flags = static_cast<unsigned char>(p0[at++]);
    if (flags & 0x08) at += 2;  // rich text runs
    if (flags & 0x04) at += 4;  // extended data
    bool wide = flags & 1;
    std::string out;
    size_t piece = 0, done = 0;
    const std::string* p = &p0;
    while (done < cch) {
        // When a piece runs out, the next piece starts with its own flags byte whose bit 0 alone
        // matters, so a string may switch width partway.
        if (at >= p->size()) {
            if (++piece >= pieces.size()) break;
            p = &pieces[piece];
            if (p->empty()) break;
            wide = static_cast<unsigned char>((*p)[0]) & 1;
            at = 1;
            continue;
        }
        uint32_t ch;
        if (wide) {
            // A lone trailing byte in wide mode ends the string early.
            if (at + 2 > p->size()) break;
            ch = u16(*p, at);
            at += 2;
            // Surrogate units are not paired; each one becomes '?'.
            if (ch >= 0xD800 && ch <= 0xDFFF) ch = '?';
        } else {
            ch = static_cast<unsigned char>((*p)[at++]);
        }
        appendUtf8(out, ch);
        ++done;
    }
    return out;
}

// A BIFF5 byte string, read as Latin-1 (the common code pages agree with
// it on letters).
std::string biff5String(const std::string& data, size_t at, size_t countBytes) {
    // Each byte maps to the code point of the same value; a count longer than the data just yields
    // fewer characters.
    size_t cch = countBytes == 2 ? u16(data, at) : (at < data.size() ? static_cast<unsigned char>(data[at]) : 0);
    at += countBytes;
    std::string out;
    for (size_t i = 0; i < cch && at + i < data.size(); ++i) appendUtf8(out, static_cast<unsigned char>(data[at + i]));
    return out;
}

// An RK number: a 30-bit integer or the high bits of a double, maybe /100.
double rkValue(uint32_t rk) {
    double v;
    if (rk & 2) {
        v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 1) ? v / 100 : v;
}

int32_t errorCode(unsigned biffCode) {
    // A BIFF code of 7 gives 0x800A0000 | 2007 = 0x800A07D7.
    return static_cast<int32_t>(0x800A0000u | (2000u + biffCode));
}

}  // namespace

// Reads the whole file into memory. Any BadFile or std::exception resets the result to default,
// and early returns leave ok false.
BiffExtras scanBiffExtras(const std::string& path) {
    BiffExtras out;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return out;
        in.seekg(0, std::ios::end);
        std::streamoff len = in.tellg();
        if (len <= 0 || static_cast<uint64_t>(len) > kMaxFileBytes) return out;
        in.seekg(0);
        std::string data(static_cast<size_t>(len), '\0');
        in.read(data.data(), len);
        // A bare BIFF3 or BIFF4 stream is one worksheet without globals.
        const bool raw = u16(data, 0) == 0x0209 || u16(data, 0) == 0x0409;
        std::string wb;
        if (raw) {
            wb = std::move(data);
        } else {
            Cfb cfb(std::move(data));
            wb = cfb.stream("workbook");
            if (wb.empty()) wb = cfb.stream("book");
            if (wb.size() < 8 || u16(wb, 0) != 0x0809) return out;
        }
        // The version word in the first BOF decides BIFF8 strings; bare BIFF3 and BIFF4 streams
        // are never BIFF8.
        const bool biff8 = !raw && u16(wb, 4) == 0x0600;

        // Globals: date system, formats, cell formats, sheets, active tab.
        std::map<unsigned, std::string> formats;
        std::vector<unsigned> xfFormat;
        struct Bound { uint32_t pos; int type; std::string name; };
        std::vector<Bound> bounds;
        bool date1904 = false;
        unsigned activeTab = 0;
        bool sawWindow = false;
        // For a bare stream the globals loop is skipped, and a single bound at offset 0 with type
        // 0 stands for the one sheet.
        size_t pos = raw ? wb.size() : 0;
        if (raw) bounds.push_back({0, 0, ""});
        while (pos + 4 <= wb.size()) {
            unsigned type = u16(wb, pos), size = u16(wb, pos + 2);
            // A record running past the end quietly ends the globals scan.
            if (pos + 4 + size > wb.size()) break;
            std::string rec = wb.substr(pos + 4, size);
            pos += 4 + size;
            if (type == 0x000A) break;  // EOF of the globals
            switch (type) {
            case 0x0022: date1904 = u16(rec, 0) == 1; break;
            case 0x003D:
                // Only the first window record sets the active tab.
                if (!sawWindow) activeTab = u16(rec, 10), sawWindow = true;
                break;
            case 0x041E:
                formats[u16(rec, 0)] = biff8 ? biff8String({rec.substr(2)}, 2) : biff5String(rec, 2, 1);
                break;
            // XF records are numbered by order, so entry i holds the format index of XF i.
            case 0x00E0: xfFormat.push_back(u16(rec, 2)); break;
            case 0x0085:  // BOUNDSHEET: stream position, kind, name
                bounds.push_back({u32(rec, 0), static_cast<unsigned char>(rec.size() > 5 ? rec[5] : 0),
                                  biff8 ? biff8String({rec.substr(6)}, 1) : biff5String(rec, 6, 1)});
                break;
            default: break;
            }
        }
        // An XF beyond the list is not a date. A format index with a FORMAT record is judged by
        // its code text, otherwise by the built-in index.
        auto isDateXf = [&](unsigned xf) {
            if (xf >= xfFormat.size()) return false;
            unsigned id = xfFormat[xf];
            auto it = formats.find(id);
            return it != formats.end() ? isDateFormatCode(it->second) : isDateFormatId(static_cast<int>(id));
        };

        size_t worksheet = 0;
        // activeTab counts every sheet while activeSheet counts worksheets only: with bounds
        // [chart, A, B] and activeTab 2, activeSheet becomes 1.
        for (size_t b = 0; b < bounds.size(); ++b) {
            if (bounds[b].type != 0) continue;  // charts, macro sheets, modules
            if (b == activeTab) out.activeSheet = worksheet;
            std::vector<Cell> cells;
            std::vector<std::string> texts;
            size_t at = bounds[b].pos;
            // Each sheet must start with a BOF of the same type as the stream's first record, or
            // the scan stops with ok false.
            if (at + 4 > wb.size() || u16(wb, at) != (raw ? u16(wb, 0) : 0x0809)) return out;
            at += 4 + u16(wb, at + 2);
            bool pendingString = false;
            uint32_t pendRow = 0, pendCol = 0;
            while (at + 4 <= wb.size()) {
                unsigned type = u16(wb, at), size = u16(wb, at + 2);
                if (at + 4 + size > wb.size()) return out;
                std::string rec = wb.substr(at + 4, size);
                at += 4 + size;
                if (type == 0x000A) break;
                // Raw BIFF3/4 streams also accept two other formula record types. Rows and columns
                // are stored 1-based.
                if ((type == 0x0006 || (raw && (type == 0x0206 || type == 0x0406))) && rec.size() >= 14) {  // FORMULA
                    pendingString = false;
                    uint32_t row = u16(rec, 0) + 1u, col = u16(rec, 2) + 1u;
                    unsigned xf = u16(rec, 4);
                    // 0xFFFF at offset 12 marks a non-numeric result whose kind is byte 6 and
                    // whose value is byte 8.
                    if (u16(rec, 12) == 0xFFFF) {
                        unsigned kind = static_cast<unsigned char>(rec[6]);
                        unsigned v = static_cast<unsigned char>(rec[8]);
                        // Text results arrive in the STRING record that follows, so the position
                        // is kept until then.
                        if (kind == 0) {
                            pendingString = true;
                            pendRow = row;
                            pendCol = col;
                        } else if (kind == 1) {
                            cells.push_back(Cell::ofBits(row, col, CellKind::Logical, v ? 1 : 0));
                        } else if (kind == 2) {
                            cells.push_back(Cell::ofBits(row, col, CellKind::Error, static_cast<uint32_t>(errorCode(v))));
                        } else if (kind == 3) {
                            // Kind 3 is empty text, stored as an empty entry in texts.
                            texts.emplace_back();
                            cells.push_back(Cell::ofBits(row, col, CellKind::Text, texts.size() - 1));
                        }
                    } else {
                        double d;
                        std::memcpy(&d, rec.data() + 6, 8);
                        double serial;
                        // A date-formatted result becomes a Date only when serialToAutomation
                        // accepts it; otherwise it stays a plain Number.
                        if (isDateXf(xf) && serialToAutomation(d, date1904, serial))
                            cells.push_back(Cell::ofNumber(row, col, CellKind::Date, serial));
                        else
                            cells.push_back(Cell::ofNumber(row, col, CellKind::Number, d));
                    }
                } else if (type == 0x0207 && pendingString) {  // STRING: the formula's text
                    std::vector<std::string> pieces{rec};
                    // CONTINUE records right after STRING are gathered as further pieces; BIFF5
                    // reads only the first record.
                    while (at + 4 <= wb.size() && u16(wb, at) == 0x003C) {
                        unsigned sz = u16(wb, at + 2);
                        if (at + 4 + sz > wb.size()) return out;
                        pieces.push_back(wb.substr(at + 4, sz));
                        at += 4 + sz;
                    }
                    texts.push_back(biff8 ? biff8String(pieces, 2) : biff5String(rec, 0, 2));
                    // Text longer than kMaxTextChars abandons the whole scan with ok false.
                    if (utf8Length(texts.back()) > kMaxTextChars) return out;
                    cells.push_back(Cell::ofBits(pendRow, pendCol, CellKind::Text, texts.size() - 1));
                    pendingString = false;
                } else if (type == 0x0205 && rec.size() >= 8) {  // BOOLERR
                    uint32_t row = u16(rec, 0) + 1u, col = u16(rec, 2) + 1u;
                    unsigned v = static_cast<unsigned char>(rec[6]);
                    // A nonzero byte 7 means byte 6 is an error code; otherwise byte 6 is the
                    // logical value.
                    Cell c = rec[7] ? Cell::ofBits(row, col, CellKind::Error, static_cast<uint32_t>(errorCode(v)))
                                    : Cell::ofBits(row, col, CellKind::Logical, v ? 1 : 0);
                    // reserved is 1 on cells from BOOLERR, NUMBER, RK and MULRK records, and 0 on
                    // formula results.
                    c.reserved = 1;
                    cells.push_back(c);
                } else if (type == 0x0203 || type == 0x027E || type == 0x00BD) {
                    // NUMBER, RK, MULRK under a date format: FreeXL gives such
                    // cells as text to the second (or the day alone), so the
                    // exact serial replaces them.
                    pendingString = false;
                    uint32_t row = u16(rec, 0) + 1u, col = u16(rec, 2) + 1u;
                    // Values without a date format are skipped, since FreeXL already gives plain
                    // numbers.
                    auto addDate = [&](uint32_t c, unsigned xf, double v) {
                        double serial;
                        if (!isDateXf(xf) || !serialToAutomation(v, date1904, serial)) return;
                        Cell cell = Cell::ofNumber(row, c, CellKind::Date, serial);
                        cell.reserved = 1;
                        cells.push_back(cell);
                    };
                    if (type == 0x0203 && rec.size() >= 14) {
                        double d;
                        std::memcpy(&d, rec.data() + 6, 8);
                        addDate(col, u16(rec, 4), d);
                    } else if (type == 0x027E && rec.size() >= 10) {
                        addDate(col, u16(rec, 4), rkValue(u32(rec, 6)));
                    } else if (type == 0x00BD && rec.size() >= 12) {
                        // MULRK holds 6-byte XF+RK entries between the first column and a trailing
                        // 2-byte last column. An 18-byte record gives k = 4 and k = 10, so two
                        // cells.
                        for (size_t k = 4; k + 6 <= rec.size() - 2; k += 6, ++col) addDate(col, u16(rec, k), rkValue(u32(rec, k + 2)));
                    }
                } else if (type != 0x04BC && type != 0x0221 && type != 0x0236) {
                    pendingString = false;  // the text record follows its formula at once
                }
            }
            // Text cells hold indexes into this sheet's texts.
            out.sheets.push_back({bounds[b].name, std::move(cells), std::move(texts)});
            ++worksheet;
        }
        out.ok = true;
    } catch (const BadFile&) {
        // Any failure discards everything gathered so far, so ok is false and no sheets remain.
        out = BiffExtras{};
    } catch (const std::exception&) {
        out = BiffExtras{};
    }
    return out;
}

}  // namespace ole::xl
