// BIFF record reading. The workbook globals give the date system, the code
// page, the number formats and cell formats (which cells are dates), the
// shared texts and the sheets with their stream positions; each worksheet's
// substream then gives its cells. Every record is checked against its
// length and every index against what it indexes; what does not add up ends
// the reading with a WorkbookError that says so, never a shorter sheet.
#include "platform/ole/biff.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "platform/ole/cfb.h"
#include "platform/ole/reader.h"
#include "platform/xbase/text.h"

namespace ole::xl {
namespace {

// Record types.
enum : uint16_t {
    kBlank2 = 0x0001, kInteger2 = 0x0002, kNumber2 = 0x0003, kLabel2 = 0x0004, kBoolErr2 = 0x0005,
    kFormula2 = 0x0006, kString2 = 0x0007, kBof2 = 0x0009, kEof = 0x000A, kFormat2 = 0x001E,
    kDateMode = 0x0022, kFilePass = 0x002F, kContinue = 0x003C, kWindow1 = 0x003D, kCodePage = 0x0042,
    kXf2 = 0x0043, kBoundSheet = 0x0085, kMulRk = 0x00BD, kMulBlank = 0x00BE, kRString = 0x00D6,
    kXf = 0x00E0, kSst = 0x00FC, kLabelSst = 0x00FD, kBlank = 0x0201, kNumber = 0x0203, kLabel = 0x0204,
    kBoolErr = 0x0205, kFormula3 = 0x0206, kString = 0x0207, kBof3 = 0x0209, kArray = 0x0221,
    kTable = 0x0236, kXf3 = 0x0243, kRk = 0x027E, kFormula4 = 0x0406, kBof4 = 0x0409, kFormat = 0x041E,
    kXf4 = 0x0443, kShrFmla = 0x04BC, kBof = 0x0809,
};

[[noreturn]] void bad(const std::string& why) { throw WorkbookError(why); }

uint16_t le16(std::string_view b, size_t at) {
    if (at + 2 > b.size()) bad("a record of its workbook stream is cut short");
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t le32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(le16(b, at)) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}
uint8_t byteAt(std::string_view b, size_t at) {
    if (at >= b.size()) bad("a record of its workbook stream is cut short");
    return static_cast<unsigned char>(b[at]);
}
double f64(std::string_view b, size_t at) {
    if (at + 8 > b.size()) bad("a record of its workbook stream is cut short");
    double v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

using xbase::appendUtf8;

// "E2" for row 2, column 5.
std::string cellName(uint32_t row, uint32_t col) {
    std::string letters;
    for (uint32_t c = col; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

// ---- records --------------------------------------------------------------

struct Record {
    uint16_t type = 0;
    std::string_view data;
    size_t at = 0;  // where its header starts in the stream
};

class Records {
public:
    Records(std::string_view stream, size_t at) : s_(stream), at_(at) {}
    // The next record; false at the end of the stream.
    bool next(Record& r) {
        if (at_ >= s_.size()) return false;
        if (at_ + 4 > s_.size()) bad("its workbook stream is cut short");
        r.at = at_;
        r.type = le16(s_, at_);
        const uint16_t len = le16(s_, at_ + 2);
        if (at_ + 4 + len > s_.size()) bad("its workbook stream is cut short");
        r.data = s_.substr(at_ + 4, len);
        at_ += 4 + len;
        return true;
    }
    uint16_t peekType() const { return at_ + 2 <= s_.size() ? le16(s_, at_) : 0; }

private:
    std::string_view s_;
    size_t at_;
};

// A record and the CONTINUE records after it, read as one run of bytes
// except for texts, whose characters start each continuation with a new
// flags byte.
class Pieces {
public:
    void add(std::string_view p) { parts_.push_back(p); }
    void clear() { parts_.clear(); part_ = at_ = 0; }
    size_t left() const {
        size_t n = part_ < parts_.size() ? parts_[part_].size() - at_ : 0;
        for (size_t i = part_ + 1; i < parts_.size(); ++i) n += parts_[i].size();
        return n;
    }
    uint8_t u8() {
        settle();
        return static_cast<unsigned char>(parts_[part_][at_++]);
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
    void skip(uint64_t n) {
        while (n > 0) {
            settle();
            size_t take = static_cast<size_t>(std::min<uint64_t>(n, parts_[part_].size() - at_));
            at_ += take;
            n -= take;
        }
    }
    // cch characters, 8-bit or UTF-16 as the flags say, appended as UTF-8.
    void chars(size_t cch, bool wide, std::string& out) {
        uint32_t high = 0;  // a pending high surrogate
        for (size_t i = 0; i < cch; ++i) {
            if (part_ < parts_.size() && at_ == parts_[part_].size()) {
                // The characters go on in the next piece, with a new flags byte.
                if (++part_ >= parts_.size()) cut();
                at_ = 0;
                wide = u8() & 1;
            }
            uint32_t ch = wide ? u16() : u8();
            if (high) {
                if (ch >= 0xDC00 && ch <= 0xDFFF) {
                    appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (ch - 0xDC00));
                    high = 0;
                    continue;
                }
                out += '?';
                high = 0;
            }
            if (ch >= 0xD800 && ch <= 0xDBFF) {
                high = ch;
            } else if (ch >= 0xDC00 && ch <= 0xDFFF) {
                out += '?';
            } else {
                appendUtf8(out, ch);
            }
        }
        if (high) out += '?';
    }

private:
    void settle() {
        while (part_ < parts_.size() && at_ >= parts_[part_].size()) ++part_, at_ = 0;
        if (part_ >= parts_.size()) cut();
    }
    [[noreturn]] static void cut() { bad("a text of its workbook stream is cut short"); }
    std::vector<std::string_view> parts_;
    size_t part_ = 0, at_ = 0;
};

// A BIFF8 unicode string at the reader's place: cch (8 or 16 bits), flags,
// then its runs and extension counts, characters, runs and extension.
std::string unicodeString(Pieces& p, bool cch16) {
    const size_t cch = cch16 ? p.u16() : p.u8();
    if (cch == 0 && p.left() == 0) return "";  // some writers leave out the flags of an empty text
    const uint8_t flags = p.u8();
    const uint32_t runs = (flags & 0x08) ? p.u16() : 0;
    const uint32_t ext = (flags & 0x04) ? p.u32() : 0;
    std::string out;
    p.chars(cch, flags & 1, out);
    p.skip(uint64_t{runs} * 4 + ext);
    return out;
}

std::string unicodeString(std::string_view rec, size_t at, bool cch16) {
    if (at > rec.size()) bad("a record of its workbook stream is cut short");
    Pieces p;
    p.add(rec.substr(at));
    return unicodeString(p, cch16);
}

// ---- code pages -------------------------------------------------------------

// Byte texts of BIFF2-7 in the workbook's code page. Single-byte code pages
// go through a table made once; the others through iconv text by text.
class CodePage {
public:
    explicit CodePage(unsigned cp = 1252) { set(cp); }
    ~CodePage() { close(); }
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    void set(unsigned cp) {
        close();
        if (cp == 367 || cp == 1200 || cp == 32769 || cp == 0) cp = 1252;  // ASCII, UTF-16 (BIFF8), Windows Latin
        if (cp == 32768) cp = 10000;  // Mac Roman
        std::string name = cp == 10000 ? "MACINTOSH" : "CP" + std::to_string(cp);
        cd_ = iconv_open("UTF-8", name.c_str());
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            bad("its texts are in code page " + std::to_string(cp) + ", which cannot be read");
        multiByte_ = cp == 932 || cp == 936 || cp == 949 || cp == 950 || cp == 1361;
        if (!multiByte_) {
            for (unsigned b = 0; b < 256; ++b) {
                char in = static_cast<char>(b);
                std::string out;
                convert(std::string_view(&in, 1), out);
                table_[b] = out;
            }
        }
    }

    void decode(std::string_view bytes, std::string& out) {
        if (!multiByte_) {
            for (unsigned char b : bytes) out += table_[b];
            return;
        }
        convert(bytes, out);
    }

private:
    void close() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
        cd_ = reinterpret_cast<iconv_t>(-1);
    }
    // A byte that does not convert becomes "?".
    void convert(std::string_view bytes, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(bytes.data());
        size_t inLeft = bytes.size();
        char buf[256];
        while (inLeft > 0) {
            char* o = buf;
            size_t oLeft = sizeof buf;
            size_t r = iconv(cd_, &in, &inLeft, &o, &oLeft);
            out.append(buf, static_cast<size_t>(o - buf));
            if (r == static_cast<size_t>(-1) && errno != E2BIG) {
                out += '?';
                ++in;
                --inLeft;
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            }
        }
    }

    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    bool multiByte_ = false;
    std::array<std::string, 256> table_;
};

// ---- cell values ------------------------------------------------------------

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

// The automation error code of a BIFF error value (#NULL! 0x00 ... #N/A 0x2A).
uint32_t errorCode(unsigned biffCode) { return 0x800A0000u | (2000u + biffCode); }

// Whether a BIFF8 formula's last operation always gives a number, a
// logical value or an error (arithmetic, a comparison, a number constant, a
// function such as SUM or ROUND), never a text. A cached empty-text result
// of such a formula was never computed: libraries that write xls without
// computing store every formula's result as the empty text. Tokens that
// are not understood answer false.
bool givesNoText(std::string_view rgce) {
    int last = -1;  // the last token that gives the formula's value
    uint16_t lastFunc = 0xFFFF;
    for (size_t at = 0; at < rgce.size();) {
        const unsigned t = static_cast<unsigned char>(rgce[at++]);
        const unsigned base = t < 0x20 ? t : (t & 0x1F) | 0x20;  // the class bits of operands dropped
        size_t size;
        switch (base) {
        case 0x01: case 0x02: size = 4; break;                   // exp, tbl
        case 0x17: {                                              // a text constant
            if (at + 2 > rgce.size()) return false;
            const size_t cch = static_cast<unsigned char>(rgce[at]);
            size = 2 + cch * ((rgce[at + 1] & 1) ? 2 : 1);
            break;
        }
        case 0x19: {                                              // attr
            if (at + 3 > rgce.size()) return false;
            const unsigned grbit = static_cast<unsigned char>(rgce[at]);
            const size_t w = static_cast<unsigned char>(rgce[at + 1]) | static_cast<unsigned char>(rgce[at + 2]) << 8;
            size = 3 + ((grbit & 0x04) ? (w + 1) * 2 : 0);
            if (grbit & 0x10) last = 0x100;                       // SUM of one argument
            at += size;
            continue;
        }
        case 0x1C: case 0x1D: size = 1; break;                    // error, logical
        case 0x1E: size = 2; break;                               // integer
        case 0x1F: size = 8; break;                               // number
        case 0x20: size = 7; break;                               // array
        case 0x21: size = 2; break;                               // function
        case 0x22: size = 3; break;                               // function, argument count
        case 0x23: case 0x24: case 0x2A: case 0x2C: size = 4; break;
        case 0x25: case 0x2B: case 0x2D: size = 8; break;
        case 0x26: case 0x27: case 0x28: size = 6; break;        // mem tokens (their subexpression follows)
        case 0x29: size = 2; break;
        case 0x39: case 0x3A: case 0x3C: size = 6; break;
        case 0x3B: case 0x3D: size = 10; break;
        default:
            if (t >= 0x03 && t <= 0x16) {
                size = 0;  // operators
                break;
            }
            return false;
        }
        if (at + size > rgce.size()) return false;
        if (base == 0x21) lastFunc = static_cast<uint16_t>(static_cast<unsigned char>(rgce[at]) | static_cast<unsigned char>(rgce[at + 1]) << 8);
        if (base == 0x22) lastFunc = static_cast<uint16_t>((static_cast<unsigned char>(rgce[at + 1]) | static_cast<unsigned char>(rgce[at + 2]) << 8) & 0x7FFF);
        if (!(base >= 0x26 && base <= 0x29) && t != 0x15) last = static_cast<int>(base);  // mem tokens and parentheses give no value
        at += size;
    }
    if (last == 0x100) return true;
    if ((last >= 0x03 && last <= 0x07) || (last >= 0x09 && last <= 0x0E) || (last >= 0x12 && last <= 0x14) ||
        (last >= 0x1C && last <= 0x1F))
        return true;
    if (last == 0x21 || last == 0x22) {
        // COUNT, SUM, AVERAGE, MIN, MAX, ABS, INT, ROUND, PRODUCT, ROUNDUP, ROUNDDOWN
        for (uint16_t f : {0, 4, 5, 6, 7, 24, 25, 27, 183, 212, 213})
            if (lastFunc == f) return true;
    }
    return false;
}

class Reader {
public:
    Reader(std::string_view stream, const std::string& fileName) : s_(stream), file_(fileName) {}

    std::unique_ptr<Workbook> read() {
        Records r(s_, 0);
        Record bof;
        if (!r.next(bof)) bad("its workbook stream is empty");
        wb_ = std::make_unique<Workbook>();
        switch (bof.type) {
        case kBof:
            version_ = bof.data.size() >= 2 && le16(bof.data, 0) == 0x0600 ? 8 : 5;
            readGlobals();
            break;
        case kBof2: version_ = 2; readSingleSheet(); break;
        case kBof3: version_ = 3; readSingleSheet(); break;
        case kBof4:
            version_ = 4;
            if (bof.data.size() >= 4 && le16(bof.data, 2) == 0x0100)
                bad("it is a BIFF4 workbook of several sheets, which cannot be read; save it in a newer format");
            readSingleSheet();
            break;
        default: bad("its workbook stream does not start with a BIFF header");
        }
        if (wb_->sheets.empty()) bad("it holds no worksheet");
        if (!uncomputed_.empty()) throw UncomputedFormulas(uncomputed_);
        return std::move(wb_);
    }

private:
    // ---- globals ----

    void readGlobals() {
        Records r(s_, 0);
        Record rec;
        r.next(rec);  // the BOF
        struct Bound {
            uint32_t pos;
            uint8_t type;
            std::string name;
        };
        std::vector<Bound> bounds;
        unsigned activeTab = 0;
        bool sawWindow = false;
        for (;;) {
            if (!r.next(rec)) bad("its workbook stream is cut short");
            if (rec.type == kEof) break;
            switch (rec.type) {
            case kFilePass: bad("it is protected by a password");
            case kCodePage: codePage_.set(le16(rec.data, 0)); break;
            case kDateMode: date1904_ = le16(rec.data, 0) == 1; break;
            case kWindow1:
                if (!sawWindow) activeTab = le16(rec.data, 10), sawWindow = true;
                break;
            case kFormat: {
                const uint16_t id = le16(rec.data, 0);
                formats_[id] = version_ == 8 ? unicodeString(rec.data, 2, true) : byteString(rec.data, 2, false);
                break;
            }
            case kXf:
                if (xfFormat_.size() >= 65536) bad("it defines too many cell formats");
                xfFormat_.push_back(le16(rec.data, 2));
                break;
            case kBoundSheet: {
                Bound b{le32(rec.data, 0), byteAt(rec.data, 5), ""};
                b.name = version_ == 8 ? unicodeString(rec.data, 6, false) : byteString(rec.data, 6, false);
                bounds.push_back(std::move(b));
                break;
            }
            case kSst: readSst(r, rec); break;
            default: break;
            }
        }
        for (size_t b = 0; b < bounds.size(); ++b) {
            if (bounds[b].type != 0) continue;  // charts, macro sheets, modules
            if (b == activeTab) wb_->activeSheet = wb_->sheets.size();
            auto sheet = std::make_unique<Sheet>();
            sheet->name = bounds[b].name;
            readSheet(*sheet, bounds[b].pos);
            wb_->sheets.push_back(std::move(sheet));
        }
        if (wb_->activeSheet >= wb_->sheets.size()) wb_->activeSheet = 0;
    }

    void readSst(Records& r, const Record& sst) {
        Pieces p;
        p.add(sst.data);
        Record c;
        while (r.peekType() == kContinue && r.next(c)) p.add(c.data);
        p.skip(4);  // the count of references
        const uint32_t unique = p.u32();
        // Each text takes at least three bytes: a count and its flags.
        if (unique > p.left() / 3 + 1) bad("its table of texts counts more texts than it holds");
        sst_.reserve(unique);
        for (uint32_t i = 0; i < unique; ++i) {
            if (p.left() == 0) break;  // fewer texts than counted: the cells are checked one by one
            sst_.push_back(addText(unicodeString(p, true)));
        }
    }

    // ---- one sheet ----

    void readSheet(Sheet& sheet, uint32_t pos) {
        Records r(s_, pos);
        Record bof;
        if (!r.next(bof) || bof.type != kBof) bad("a sheet of its workbook stream is not where the workbook says");
        readCells(sheet, r);
    }

    void readSingleSheet() {
        auto sheet = std::make_unique<Sheet>();
        sheet->name = sheetNameOf(file_);
        Records r(s_, 0);
        Record bof;
        r.next(bof);
        readCells(*sheet, r);
        wb_->sheets.push_back(std::move(sheet));
    }

    static std::string sheetNameOf(const std::string& file) {
        std::string n = file.substr(file.find_last_of("/\\") + 1);
        if (size_t dot = n.rfind('.'); dot != std::string::npos && dot > 0) n.resize(dot);
        return n.empty() ? "Sheet1" : n;
    }

    void readCells(Sheet& sheet, Records& r) {
        const bool old = version_ < 5;
        Record rec;
        // The formula whose text result a STRING record gives.
        bool pending = false;
        uint32_t pendRow = 0, pendCol = 0;
        auto flushPending = [&] {
            if (pending) noteUncomputed(pendRow, pendCol);
            pending = false;
        };
        for (;;) {
            if (!r.next(rec)) {
                // A bare old stream may simply end; a sheet of a workbook must close.
                if (old) break;
                bad("a sheet of its workbook stream is cut short");
            }
            const std::string_view d = rec.data;
            switch (rec.type) {
            case kEof: flushPending(); finish(sheet); return;
            case kBof:
            case kBof2:
            case kBof3:
            case kBof4: skipSubstream(r); break;
            case kFilePass: bad("it is protected by a password");
            case kCodePage:
                if (old) codePage_.set(le16(d, 0));
                break;
            case kDateMode:
                if (old) date1904_ = le16(d, 0) == 1;
                break;
            case kFormat2:
                if (old) oldFormats_.push_back(byteString(d, 0, false));
                break;
            case kFormat:
                if (old) oldFormats_.push_back(byteString(d, 2, false));
                break;
            case kXf2:
                if (old && version_ == 2) oldXfFormat_.push_back(byteAt(d, 2) & 0x3F);
                break;
            case kXf3:
            case kXf4:
                if (old) oldXfFormat_.push_back(byteAt(d, 1));
                break;
            case kShrFmla:
            case kArray:
            case kTable: break;  // between a formula and its text result
            case kString:
            case kString2:
                if (pending) {
                    std::string text;
                    if (version_ == 8) {
                        Pieces p;
                        p.add(d);
                        Record c;
                        while (r.peekType() == kContinue && r.next(c)) p.add(c.data);
                        text = unicodeString(p, true);
                    } else {
                        text = byteString(d, 0, rec.type == kString);
                    }
                    put(sheet, Cell::ofBits(pendRow, pendCol, CellKind::Text, addText(std::move(text))));
                    pending = false;
                }
                break;
            default:
                flushPending();
                cellRecord(sheet, rec, pending, pendRow, pendCol);
                break;
            }
        }
        finish(sheet);
    }

    // A chart embedded in a worksheet: its own substream, up to its EOF.
    static void skipSubstream(Records& r) {
        Record rec;
        for (size_t depth = 1; depth > 0;) {
            if (!r.next(rec)) bad("a sheet of its workbook stream is cut short");
            if (rec.type == kEof) --depth;
            else if (rec.type == kBof) ++depth;
        }
    }

    void cellRecord(Sheet& sheet, const Record& rec, bool& pending, uint32_t& pendRow, uint32_t& pendCol) {
        const std::string_view d = rec.data;
        const bool biff2 = version_ == 2;
        // The BIFF2 cell records' numbers mean other things later on.
        if (!biff2 && rec.type >= kBlank2 && rec.type <= kBoolErr2) return;
        auto rowCol = [&](uint32_t& row, uint32_t& col) {
            row = le16(d, 0) + 1u;
            col = le16(d, 2) + 1u;
            if (col > kMaxCols) bad("a cell of it lies outside the grid");
        };
        uint32_t row, col;
        switch (rec.type) {
        case kBlank:
        case kBlank2:
            rowCol(row, col);
            sheet.extendUsed(row, col);
            break;
        case kMulBlank: {
            rowCol(row, col);
            const size_t n = d.size() >= 6 ? (d.size() - 6) / 2 : 0;
            if (n == 0) break;
            if (col + n - 1 > kMaxCols) bad("a cell of it lies outside the grid");
            sheet.extendUsed(row, col);
            sheet.extendUsed(row, static_cast<uint32_t>(col + n - 1));
            break;
        }
        case kNumber:
            rowCol(row, col);
            putNumber(sheet, row, col, le16(d, 4), f64(d, 6));
            break;
        case kNumber2:
            rowCol(row, col);
            putNumber(sheet, row, col, byteAt(d, 5) & 0x3F, f64(d, 7));
            break;
        case kInteger2:
            rowCol(row, col);
            putNumber(sheet, row, col, byteAt(d, 5) & 0x3F, le16(d, 7));
            break;
        case kRk:
            rowCol(row, col);
            putNumber(sheet, row, col, le16(d, 4), rkValue(le32(d, 6)));
            break;
        case kMulRk: {
            rowCol(row, col);
            const size_t n = d.size() >= 6 ? (d.size() - 6) / 6 : 0;
            if (col + n > kMaxCols + 1) bad("a cell of it lies outside the grid");
            for (size_t k = 0; k < n; ++k)
                putNumber(sheet, row, static_cast<uint32_t>(col + k), le16(d, 4 + k * 6), rkValue(le32(d, 6 + k * 6)));
            break;
        }
        case kLabelSst: {
            rowCol(row, col);
            const uint32_t i = le32(d, 6);
            if (i >= sst_.size()) bad("a cell of it refers to a shared text that does not exist");
            put(sheet, Cell::ofBits(row, col, CellKind::Text, sst_[i]));
            break;
        }
        case kLabel:
        case kRString:
            rowCol(row, col);
            put(sheet, Cell::ofBits(row, col, CellKind::Text,
                                    addText(version_ == 8 ? unicodeString(d, 6, true) : byteString(d, 6, true))));
            break;
        case kLabel2:
            rowCol(row, col);
            put(sheet, Cell::ofBits(row, col, CellKind::Text, addText(byteString(d, 7, false))));
            break;
        case kBoolErr:
        case kBoolErr2: {
            rowCol(row, col);
            const size_t at = rec.type == kBoolErr2 ? 7 : 6;
            const uint8_t v = byteAt(d, at);
            put(sheet, byteAt(d, at + 1) ? Cell::ofBits(row, col, CellKind::Error, errorCode(v))
                                         : Cell::ofBits(row, col, CellKind::Logical, v ? 1 : 0));
            break;
        }
        case kFormula2:
        case kFormula3:
        case kFormula4: {
            // kFormula2 is the FORMULA of BIFF2 and of BIFF5/8 alike.
            rowCol(row, col);
            const bool two = biff2 && rec.type == kFormula2;
            const size_t at = two ? 7 : 6;
            const unsigned xf = two ? (byteAt(d, 5) & 0x3F) : le16(d, 4);
            if (le16(d, at + 6) != 0xFFFF) {
                putNumber(sheet, row, col, xf, f64(d, at));
                break;
            }
            switch (byteAt(d, at)) {
            case 0:  // a text, in the STRING record that follows
                pending = true;
                pendRow = row;
                pendCol = col;
                break;
            case 1: put(sheet, Cell::ofBits(row, col, CellKind::Logical, byteAt(d, at + 2) ? 1 : 0)); break;
            case 2: put(sheet, Cell::ofBits(row, col, CellKind::Error, errorCode(byteAt(d, at + 2)))); break;
            case 3:
                if (version_ == 8 && d.size() >= 22 && givesNoText(d.substr(22, std::min<size_t>(le16(d, 20), d.size() - 22))))
                    noteUncomputed(row, col);
                else
                    put(sheet, Cell::ofBits(row, col, CellKind::Text, addText("")));
                break;
            default: noteUncomputed(row, col); break;
            }
            break;
        }
        default: break;
        }
    }

    // ---- values ----

    bool isDateXf(unsigned xf) const {
        if (version_ >= 5) {
            if (xf >= xfFormat_.size()) return false;
            const unsigned id = xfFormat_[xf];
            auto it = formats_.find(id);
            return it != formats_.end() ? isDateFormatCode(it->second) : isDateFormatId(static_cast<int>(id));
        }
        // Old files list their formats in order; a cell's XF (BIFF2: the
        // cell itself) gives the place in that list.
        unsigned fmt = xf;
        if (version_ > 2) {
            if (xf >= oldXfFormat_.size()) return false;
            fmt = oldXfFormat_[xf];
        }
        if (fmt < oldFormats_.size()) return isDateFormatCode(oldFormats_[fmt]);
        return false;
    }

    void putNumber(Sheet& sheet, uint32_t row, uint32_t col, unsigned xf, double v) {
        double serial;
        if (isDateXf(xf) && serialToAutomation(v, date1904_, serial))
            put(sheet, Cell::ofNumber(row, col, CellKind::Date, serial));
        else
            put(sheet, Cell::ofNumber(row, col, CellKind::Number, v));
    }

    void put(Sheet& sheet, const Cell& c) {
        if (++cells_ > readLimits().maxCells) bad("the workbook has too many cells");
        sheet.cells.append(c);
        sheet.extendUsed(c.row, c.col);
    }

    static void finish(Sheet& sheet) { sheet.cells.finish(); }

    // A formula that says its text result follows, and none does: it was
    // never computed. The first such cell of the workbook is named.
    void noteUncomputed(uint32_t row, uint32_t col) {
        if (uncomputed_.empty()) uncomputed_ = cellName(row, col);
    }

    // A byte string of BIFF2-7: an 8- or 16-bit count, then the bytes.
    std::string byteString(std::string_view rec, size_t at, bool cch16) {
        const size_t n = cch16 ? le16(rec, at) : byteAt(rec, at);
        at += cch16 ? 2 : 1;
        if (at + n > rec.size()) bad("a text of its workbook stream is cut short");
        std::string out;
        codePage_.decode(rec.substr(at, n), out);
        return out;
    }

    uint64_t addText(std::string utf8) {
        if (utf8Length(utf8) > kMaxTextChars) bad("a text is longer than 32767 characters");
        textBytes_ += utf8.size();
        if (textBytes_ > readLimits().maxStringBytes) bad("its texts are too large");
        return wb_->addString(std::move(utf8));
    }

    std::string_view s_;
    std::string file_;
    std::unique_ptr<Workbook> wb_;
    int version_ = 8;
    bool date1904_ = false;
    CodePage codePage_;
    std::map<unsigned, std::string> formats_;
    std::vector<uint16_t> xfFormat_;
    std::vector<std::string> oldFormats_;
    std::vector<uint8_t> oldXfFormat_;
    std::vector<uint64_t> sst_;
    uint64_t cells_ = 0, textBytes_ = 0;
    std::string uncomputed_;
};

bool isBareBiff(std::string_view b) {
    return b.size() >= 4 && b[0] == 0x09 && (b[1] == 0x00 || b[1] == 0x02 || b[1] == 0x04 || b[1] == 0x08);
}

}  // namespace

std::unique_ptr<Workbook> readXlsBytes(std::string_view bytes, const std::string& fileName) {
    if (cfb::isCompoundDocument(bytes)) {
        const std::string stream = cfb::workbookStream(bytes);
        return Reader(stream, fileName).read();
    }
    if (isBareBiff(bytes)) return Reader(bytes, fileName).read();
    throw WorkbookError("it is not a workbook");
}

}  // namespace ole::xl
