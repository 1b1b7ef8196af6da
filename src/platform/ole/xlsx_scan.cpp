// The quick scan reads the part's bytes in chunks and takes them apart one
// token at a time (text, tag, comment, CDATA, processing instruction),
// checking each as an XML parser would: the characters (UTF-8, XML's
// character range), names (ASCII only), attribute syntax and uniqueness,
// references, the nesting and what may stand outside the root element. The
// elements drive the same SheetHandler the expat scan drives, with the only
// attributes it reads in scanning ("r", "t" and "s"), so both scans find
// the same cells. A token cut by a chunk's end is read again whole with the
// next chunk; one longer than kMaxCarry is given up.
#include "platform/ole/xlsx_scan.h"

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/ole/reader.h"
#include "platform/ole/xlsx_sheet.h"

namespace ole::xl::xlsx {
namespace {

constexpr size_t kChunk = 1 << 16;
constexpr size_t kMaxCarry = 1 << 20;

using Byte = unsigned char;

// The ASCII characters XML allows.
constexpr bool asciiChar(Byte c) { return c >= 0x20 ? c < 0x80 : (c == '\t' || c == '\n' || c == '\r'); }

// What a byte may be, as bits: the scanner's loops run over bytes that
// need no second look.
enum : uint8_t {
    kNameStart = 1,   // ASCII letters, '_' and ':'
    kNameChar = 2,    // and digits, '.' and '-'
    kSpace = 4,       // XML's white space
    kAttrPlain = 8,   // in an attribute value: ASCII characters but '<', '&', the quotes and white space
    kTextPlain = 16,  // in a text: ASCII characters but '<', '&' and ']'
};
constexpr std::array<uint8_t, 256> makeClasses() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        uint8_t v = 0;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        if (letter) v |= kNameStart | kNameChar;
        if ((c >= '0' && c <= '9') || c == '.' || c == '-') v |= kNameChar;
        const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (white) v |= kSpace;
        if (c > 0x20 && c < 0x80 && c != '<' && c != '&' && c != '"' && c != '\'') v |= kAttrPlain;
        if (c == ' ') v |= kAttrPlain;
        if (((c >= 0x20 && c < 0x80) || white) && c != '<' && c != '&' && c != ']') v |= kTextPlain;
        t[static_cast<size_t>(c)] = v;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kClass = makeClasses();
constexpr bool is(Byte c, uint8_t what) { return (kClass[c] & what) != 0; }
constexpr bool space(Byte c) { return is(c, kSpace); }

// The length of the XML character encoded in UTF-8 at p (*p >= 0x80) that
// ends before e; 0 when there is none.
size_t wideChar(const Byte* p, const Byte* e) {
    const Byte c = p[0];
    auto cont = [&](size_t n) {
        if (static_cast<size_t>(e - p) < n) return false;
        for (size_t i = 1; i < n; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        return true;
    };
    if (c < 0xC2) return 0;
    if (c < 0xE0) return cont(2) ? 2 : 0;
    if (c < 0xF0) {
        if (!cont(3)) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;                   // overlong
        if (c == 0xED && p[1] >= 0xA0) return 0;                  // a surrogate
        if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;  // U+FFFE, U+FFFF
        return 3;
    }
    if (c < 0xF5) {
        if (!cont(4)) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
        if (c == 0xF4 && p[1] >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

// Whether [p, e) is characters XML allows.
bool validChars(const Byte* p, const Byte* e) {
    while (p < e) {
        if (*p < 0x80) {
            if (!asciiChar(*p)) return false;
            ++p;
        } else {
            size_t n = wideChar(p, e);
            if (n == 0) return false;
            p += n;
        }
    }
    return true;
}

bool validCodePoint(uint32_t v) {
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
           (v >= 0x10000 && v <= 0x10FFFF);
}

// The longest reference taken: "&#x" and eight digits, then ';'.
constexpr size_t kMaxReference = 12;

// A reference at p ('&') before e: its length; 0 when it is none XML allows
// without a DTD, or when e cuts it (incomplete is then set).
size_t reference(const Byte* p, const Byte* e, bool& incomplete) {
    const size_t room = std::min(static_cast<size_t>(e - p), kMaxReference);
    const Byte* semi = static_cast<const Byte*>(std::memchr(p, ';', room));
    if (!semi) {
        incomplete = room < kMaxReference;
        return 0;
    }
    std::string_view body(reinterpret_cast<const char*>(p + 1), static_cast<size_t>(semi - p - 1));
    const size_t len = static_cast<size_t>(semi - p + 1);
    if (body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos") return len;
    if (body.size() < 2 || body[0] != '#') return 0;
    const bool hex = body[1] == 'x';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return 0;
    uint32_t v = 0;
    for (char ch : digits) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (hex && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (hex && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else return 0;
        v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    return validCodePoint(v) ? len : 0;
}

// Counts the cells with a value; rows out of order or too many cells make
// the scan give up.
struct CountingSink : CellSink {
    uint64_t maxCells = 0, cells = 0;
    uint32_t lastRow = 0;
    bool givenUp = false;
    void cell(Cell& c, std::string*) override {
        if (c.row < lastRow || ++cells > maxCells) givenUp = true;
        lastRow = c.row;
    }
};

const BookFacts& noFacts() {
    static const BookFacts facts;
    return facts;
}

enum class Step { Done, More, Bad };

class QuickScanner {
public:
    QuickScanner(const PartBytes& read, uint64_t maxCells, int maxDepth)
        : read_(read), maxDepth_(maxDepth), handler_(sink_, &used_, noFacts(), budget_, budget_, true) {
        sink_.maxCells = maxCells;
    }

    bool run(SheetScan& out) {
        if (!fill(256) || !prolog()) return false;
        for (;;) {
            if (pos_ == end_) {
                if (final_) break;
                if (!refill()) return false;
                continue;
            }
            const Step s = token();
            if (s == Step::Bad || sink_.givenUp || !handler_.error().empty()) return false;
            if (s == Step::More && (final_ || !refill())) return false;
        }
        if (!rootSeen_ || depth_ != 0) return false;
        out = SheetScan{};
        out.used = used_.used;
        out.minRow = used_.minRow;
        out.maxRow = used_.maxRow;
        out.minCol = used_.minCol;
        out.maxCol = used_.maxCol;
        out.cells = sink_.cells;
        return true;
    }

private:
    const Byte* at(size_t i) const { return buf_.data() + i; }

    // Keeps the bytes from pos_ on and reads the next chunk after them.
    bool refill() {
        if (pos_ > 0 && end_ > pos_) std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        if (end_ > kMaxCarry) return false;
        buf_.resize(end_ + kChunk);
        size_t n = read_(reinterpret_cast<char*>(buf_.data() + end_), kChunk);
        if (n == 0) final_ = true;
        end_ += n;
        return true;
    }

    bool fill(size_t want) {
        while (end_ - pos_ < want && !final_)
            if (!refill()) return false;
        return true;
    }

    // A byte order mark, then the XML declaration when there is one:
    // version 1.0, UTF-8 if it names an encoding.
    bool prolog() {
        if (end_ - pos_ >= 3 && buf_[pos_] == 0xEF && buf_[pos_ + 1] == 0xBB && buf_[pos_ + 2] == 0xBF) pos_ += 3;
        const Byte* p = at(pos_);
        const Byte* e = at(end_);
        if (e - p < 6 || std::memcmp(p, "<?xml", 5) != 0 || !space(p[5])) return true;
        const Byte* q = p + 5;
        auto skip = [&] {
            const Byte* s = q;
            while (q < e && space(*q)) ++q;
            return q > s;
        };
        auto pseudo = [&](const char* name, auto&& valueOk) {
            size_t n = std::strlen(name);
            if (static_cast<size_t>(e - q) < n || std::memcmp(q, name, n) != 0) return false;
            q += n;
            skip();
            if (q == e || *q != '=') return false;
            ++q;
            skip();
            if (q == e || (*q != '"' && *q != '\'')) return false;
            const Byte quote = *q++;
            const Byte* v = q;
            while (q < e && *q != quote) ++q;
            if (q == e) return false;
            std::string_view value(reinterpret_cast<const char*>(v), static_cast<size_t>(q - v));
            ++q;
            return valueOk(value);
        };
        if (!skip() || !pseudo("version", [](std::string_view v) { return v == "1.0"; })) return false;
        bool ws = skip();
        if (ws && q < e && *q == 'e') {
            if (!pseudo("encoding", [](std::string_view v) { return v == "UTF-8" || v == "utf-8"; })) return false;
            ws = skip();
        }
        if (ws && q < e && *q == 's') {
            if (!pseudo("standalone", [](std::string_view v) { return v == "yes" || v == "no"; })) return false;
            skip();
        }
        if (e - q < 2 || q[0] != '?' || q[1] != '>') return false;
        pos_ = static_cast<size_t>(q + 2 - buf_.data());
        return true;
    }

    Step token() {
        const Byte* p = at(pos_);
        const Byte* e = at(end_);
        if (*p != '<') return text(p, e);
        if (e - p < 2) return Step::More;
        switch (p[1]) {
        case '/': return endTag(p, e);
        case '?': return instruction(p, e);
        case '!': return markup(p, e);
        default: return startTag(p, e);
        }
    }

    // Text up to the next '<' or as far as the buffer holds whole
    // characters and references: only white space outside the root element.
    Step text(const Byte* p, const Byte* e) {
        const Byte* q = p;
        if (depth_ == 0) {
            while (q < e && space(*q)) ++q;
            if (q < e && *q != '<') return Step::Bad;
        } else {
            for (;;) {
                while (q < e && is(*q, kTextPlain)) ++q;
                if (q == e || *q == '<') break;
                const Byte c = *q;
                const size_t left = static_cast<size_t>(e - q);
                bool cut = false;
                if (c == '&') {
                    const size_t n = reference(q, e, cut);
                    if (n == 0 && !cut) return Step::Bad;
                    if (n) {
                        q += n;
                        continue;
                    }
                } else if (c == ']') {
                    if (left >= 3) {
                        if (q[1] == ']' && q[2] == '>') return Step::Bad;
                        ++q;
                        continue;
                    }
                    cut = true;
                } else if (c >= 0x80) {
                    const size_t n = wideChar(q, e);
                    if (n) {
                        q += n;
                        continue;
                    }
                    if (left >= 4) return Step::Bad;
                    cut = true;
                } else {
                    return Step::Bad;  // a control character
                }
                if (final_) return Step::Bad;
                break;  // the rest comes with the next chunk
            }
        }
        if (q == p) return Step::More;
        pos_ += static_cast<size_t>(q - p);
        return Step::Done;
    }

    // A name at q; its end, or nullptr when the buffer ends inside it (more
    // is then needed) or q holds no name (bad is set).
    const Byte* name(const Byte* q, const Byte* e, bool& bad) {
        if (q == e) return nullptr;
        if (!is(*q, kNameStart)) {
            bad = true;
            return nullptr;
        }
        ++q;
        while (q < e && is(*q, kNameChar)) ++q;
        if (q == e) return nullptr;
        if (*q >= 0x80) {  // a name with letters beyond ASCII: left to expat
            bad = true;
            return nullptr;
        }
        return q;
    }

    Step startTag(const Byte* p, const Byte* e) {
        if (rootDone_) return Step::Bad;
        bool bad = false;
        const Byte* n0 = p + 1;
        const Byte* n1 = name(n0, e, bad);
        if (!n1) return bad ? Step::Bad : Step::More;
        const Byte* q = n1;
        size_t count = 0;     // attributes
        const char* list[7];  // "r", "t" and "s" with their values
        Byte* ends[3];
        size_t kept = 0;
        bool empty = false;
        for (;;) {
            const Byte* ws = q;
            while (q < e && space(*q)) ++q;
            if (q == e) return Step::More;
            if (*q == '>') {
                ++q;
                break;
            }
            if (*q == '/') {
                if (e - q < 2) return Step::More;
                if (q[1] != '>') return Step::Bad;
                q += 2;
                empty = true;
                break;
            }
            if (q == ws || count == kMaxAttributes) return Step::Bad;  // attributes are apart
            const Byte* a0 = q;
            const Byte* a1 = name(a0, e, bad);
            if (!a1) return bad ? Step::Bad : Step::More;
            q = a1;
            while (q < e && space(*q)) ++q;
            if (q == e) return Step::More;
            if (*q != '=') return Step::Bad;
            ++q;
            while (q < e && space(*q)) ++q;
            if (q == e) return Step::More;
            if (*q != '"' && *q != '\'') return Step::Bad;
            const Byte quote = *q++;
            const Byte* v0 = q;
            // A '<' is malformed; a reference, or white space other than
            // the space in a value the scan reads, would change the value:
            // left to expat.
            bool white = false;
            for (;;) {
                while (q < e && is(*q, kAttrPlain)) ++q;
                if (q == e) return Step::More;
                const Byte c = *q;
                if (c == quote) break;
                if (c == '"' || c == '\'') {
                    ++q;
                } else if (c >= 0x80) {
                    const size_t n = wideChar(q, e);
                    if (n == 0) return e - q < 4 ? Step::More : Step::Bad;
                    q += n;
                } else if (space(c)) {
                    white = true;
                    ++q;
                } else {
                    return Step::Bad;  // '<', '&' or a control character
                }
            }
            const Byte* v1 = q++;
            std::string_view an(reinterpret_cast<const char*>(a0), static_cast<size_t>(a1 - a0));
            for (size_t i = 0; i < count; ++i)
                if (attrs_[i].size() == an.size() && attrs_[i][0] == an[0] && attrs_[i] == an) return Step::Bad;
            attrs_[count++] = an;
            if (an.size() == 1 && (an[0] == 'r' || an[0] == 't' || an[0] == 's')) {
                if (white) return Step::Bad;
                list[2 * kept] = an[0] == 'r' ? "r" : an[0] == 't' ? "t" : "s";
                list[2 * kept + 1] = reinterpret_cast<const char*>(v0);
                ends[kept++] = const_cast<Byte*>(v1);
            }
        }
        if (depth_ + 1 > maxDepth_) return Step::Bad;
        // The values end where their closing quotes were: the tag is read.
        for (size_t i = 0; i < kept; ++i) *ends[i] = '\0';
        list[2 * kept] = nullptr;
        std::string_view qualified(reinterpret_cast<const char*>(n0), static_cast<size_t>(n1 - n0));
        const std::string_view local = localOf(qualified);
        handler_.start(local, list);
        if (empty) {
            handler_.end(local);
        } else {
            stack_.push_back(openNames_.size());
            openNames_.append(qualified);
            ++depth_;
        }
        rootSeen_ = true;
        if (depth_ == 0) rootDone_ = true;
        pos_ += static_cast<size_t>(q - p);
        return Step::Done;
    }

    Step endTag(const Byte* p, const Byte* e) {
        bool bad = false;
        const Byte* n0 = p + 2;
        const Byte* n1 = name(n0, e, bad);
        if (!n1) return bad ? Step::Bad : Step::More;
        const Byte* q = n1;
        while (q < e && space(*q)) ++q;
        if (q == e) return Step::More;
        if (*q != '>' || depth_ == 0) return Step::Bad;
        std::string_view qualified(reinterpret_cast<const char*>(n0), static_cast<size_t>(n1 - n0));
        if (std::string_view(openNames_).substr(stack_.back()) != qualified) return Step::Bad;
        openNames_.resize(stack_.back());
        stack_.pop_back();
        --depth_;
        handler_.end(localOf(qualified));
        if (depth_ == 0) rootDone_ = true;
        pos_ += static_cast<size_t>(q + 1 - p);
        return Step::Done;
    }

    // <?target ...?>: no XML declaration past the start.
    Step instruction(const Byte* p, const Byte* e) {
        bool bad = false;
        const Byte* n0 = p + 2;
        const Byte* n1 = name(n0, e, bad);
        if (!n1) return bad ? Step::Bad : Step::More;
        if (n1 - n0 >= 3 && (n0[0] | 0x20) == 'x' && (n0[1] | 0x20) == 'm' && (n0[2] | 0x20) == 'l') return Step::Bad;
        const Byte* body = n1;
        if (*body == '?') {
            if (e - body < 2) return Step::More;
            if (body[1] != '>') return Step::Bad;
        } else if (!space(*body)) {
            return Step::Bad;
        }
        const Byte* close = find(body, e, "?>");
        if (!close) return Step::More;
        if (!validChars(body, close)) return Step::Bad;
        pos_ += static_cast<size_t>(close + 2 - p);
        return Step::Done;
    }

    // Comments, and CDATA inside the root element; a DTD is left to expat.
    Step markup(const Byte* p, const Byte* e) {
        static constexpr char kComment[] = "<!--", kCdata[] = "<![CDATA[";
        const size_t have = static_cast<size_t>(e - p);
        if (std::memcmp(p, kComment, std::min(have, sizeof kComment - 1)) == 0) {
            if (have < sizeof kComment - 1) return Step::More;
            const Byte* body = p + 4;
            const Byte* dashes = find(body, e, "--");
            if (!dashes || e - dashes < 3) return Step::More;
            if (dashes[2] != '>' || !validChars(body, dashes)) return Step::Bad;
            pos_ += static_cast<size_t>(dashes + 3 - p);
            return Step::Done;
        }
        if (std::memcmp(p, kCdata, std::min(have, sizeof kCdata - 1)) == 0) {
            if (have < sizeof kCdata - 1) return Step::More;
            if (depth_ == 0) return Step::Bad;
            const Byte* body = p + 9;
            const Byte* close = find(body, e, "]]>");
            if (!close) return Step::More;
            if (!validChars(body, close)) return Step::Bad;
            pos_ += static_cast<size_t>(close + 3 - p);
            return Step::Done;
        }
        return Step::Bad;
    }

    static const Byte* find(const Byte* p, const Byte* e, std::string_view what) {
        const Byte* hit = static_cast<const Byte*>(memmem(p, static_cast<size_t>(e - p), what.data(), what.size()));
        return hit;
    }

    static std::string_view localOf(std::string_view qualified) {
        size_t colon = qualified.rfind(':');
        return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    }

    const PartBytes& read_;
    const int maxDepth_;
    std::vector<Byte> buf_;
    size_t pos_ = 0, end_ = 0;
    bool final_ = false, rootSeen_ = false, rootDone_ = false;
    int depth_ = 0;
    std::string openNames_;      // the open elements' names, one after another
    std::vector<size_t> stack_;  // where each begins
    static constexpr size_t kMaxAttributes = 64;  // more are left to expat
    std::string_view attrs_[kMaxAttributes];
    uint64_t budget_ = ~uint64_t{0};
    CountingSink sink_;
    Sheet used_;
    SheetHandler handler_;
};

std::atomic<bool> gCrossCheck{false};

}  // namespace

void setScanCrossCheck(bool on) { gCrossCheck = on; }
bool scanCrossCheck() { return gCrossCheck; }

bool quickScan(const PartBytes& read, uint64_t maxCells, int maxDepth, SheetScan& out) {
    QuickScanner scanner(read, maxCells, maxDepth);
    return scanner.run(out);
}

SheetScan expatScan(const PartBytes& read, const std::string& part, uint64_t& cellBudget, uint64_t& charged) {
    struct Sink : CellSink {
        uint64_t& budget;
        uint64_t& charged;
        SheetScan out;
        XmlHandler* handler = nullptr;
        uint32_t lastRow = 0;
        Sink(uint64_t& b, uint64_t& c) : budget(b), charged(c) {}
        void cell(Cell& c, std::string*) override {
            if (c.row < lastRow) {
                out.disorderRow = c.row;
                out.disorderAfter = lastRow;
                handler->fail("its rows are out of order");
                return;
            }
            lastRow = c.row;
            if (++out.cells > charged) {
                if (budget == 0) throw WorkbookError("the workbook has too many cells");
                --budget;
                charged = out.cells;
            }
        }
    } sink(cellBudget, charged);
    uint64_t unused = ~uint64_t{0};
    Sheet used;
    SheetHandler h(sink, &used, noFacts(), unused, unused, true);
    sink.handler = &h;
    XML_Parser p = makeParser(h, false);
    struct Freer {
        XML_Parser p;
        ~Freer() { XML_ParserFree(p); }
    } freer{p};
    XML_SetCharacterDataHandler(p, nullptr);
    for (;;) {
        void* buf = XML_GetBuffer(p, static_cast<int>(kChunk));
        if (!buf) throw std::bad_alloc();
        const size_t n = read(static_cast<char*>(buf), kChunk);
        if (XML_ParseBuffer(p, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
            if (sink.out.disorderRow) break;
            throw WorkbookError(parseFailure(p, h, part));
        }
        if (n == 0) break;
    }
    sink.out.used = used.used;
    sink.out.minRow = used.minRow;
    sink.out.maxRow = used.maxRow;
    sink.out.minCol = used.minCol;
    sink.out.maxCol = used.maxCol;
    return sink.out;
}

}  // namespace ole::xl::xlsx
