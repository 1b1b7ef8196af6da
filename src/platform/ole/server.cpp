// The spreadsheet server's object model over the in-memory workbooks.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/ole/automation.h"
#include "platform/ole/model.h"
#include "platform/ole/reader.h"
#include "platform/ole/spreadsheet.h"
#include "platform/rdd/filename.h"
#include "platform/xbase/text.h"

namespace ole {
namespace {

using namespace xl;
namespace fs = std::filesystem;

// Source name attached to every error raised through failWith.
constexpr const char* kSource = "Excel.Application";
// Width reported by a ColumnWidth read when the sheet stores no width for the column.
constexpr double kDefaultColumnWidth = 8.43;
// Caps how many cells one Value read, or one fill with a single scalar, may touch. For example,
// 2000 by 2000 is exactly 4,000,000 and passes, but 2001 rows would fail.
constexpr uint64_t kMaxArrayCells = 4'000'000;

// Guards both hooks. The setters replace them from any thread, and paste and showUnsaved read them
// under this lock.
std::mutex gHookMutex;
ShowWorkbookHook gShowHook;
ClipboardTextHook gClipboardHook;

// Folds case byte by byte. It is used on member names and on sheet and workbook names, so every
// lookup in this server ignores case.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

InvokeResult notFound() { return InvokeResult::fail(hr::DISP_E_MEMBERNOTFOUND); }
InvokeResult badCount() { return InvokeResult::fail(hr::DISP_E_BADPARAMCOUNT); }
InvokeResult badType() { return InvokeResult::fail(hr::DISP_E_TYPEMISMATCH); }
// The UTF-8 message is converted to code page 437 before it is raised, so callers receive DOS
// text.
InvokeResult failWith(const std::string& utf8Text) {
    return InvokeResult::raise(xbase::cp437FromUtf8(utf8Text), kSource);
}

// A Double must satisfy |d| < 9e15, and the comparison also rejects NaN. It is then rounded half
// away from zero: 2.5 gives 3 and -2.5 gives -3. True becomes -1. Text must be a whole decimal
// integer for from_chars, so "12x", " 12" and "+5" all fail.
bool toInt(const Variant& v, int64_t& out) {
    switch (v.kind()) {
    case Variant::Kind::Integer: out = v.integer(); return true;
    case Variant::Kind::Double: {
        double d = v.number();
        if (!(std::fabs(d) < 9e15)) return false;
        out = static_cast<int64_t>(std::llround(d));
        return true;
    }
    case Variant::Kind::Logical: out = v.logical() ? -1 : 0; return true;
    case Variant::Kind::Text: {
        const std::string& t = v.text();
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        return ec == std::errc() && p == t.data() + t.size();
    }
    default: return false;
    }
}

bool toBool(const Variant& v, bool& out) {
    int64_t n;
    if (v.isLogical()) { out = v.logical(); return true; }
    if (toInt(v, n)) { out = n != 0; return true; }
    return false;
}

// Integers are widened to double. Text must be consumed entirely by from_chars, so "1e3" gives
// 1000 but "12 " fails. Logicals and every other kind are refused.
bool toDouble(const Variant& v, double& out) {
    if (v.kind() == Variant::Kind::Integer || v.kind() == Variant::Kind::Double) {
        out = v.number();
        return true;
    }
    if (v.isText()) {
        const std::string& t = v.text();
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        return ec == std::errc() && p == t.data() + t.size();
    }
    return false;
}

// Column letters ("A", "AK") to a number; 0 when not letters or too far.
uint32_t columnOfLetters(std::string_view s) {
    if (s.empty() || s.size() > 3) return 0;
    uint32_t c = 0;
    for (char ch : s) {
        if (!std::isalpha(static_cast<unsigned char>(ch))) return 0;
        c = c * 26 + static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(ch)) - 'A' + 1);
    }
    return c <= kMaxCols ? c : 0;
}

// Inverse of columnOfLetters, building the letters from the right. For 37: (36 % 26) = 10 gives
// 'K', then c = 36 / 26 = 1 gives 'A', so the result is "AK". Zero yields an empty string.
std::string lettersOfColumn(uint32_t c) {
    std::string s;
    while (c > 0) {
        s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
        c = (c - 1) / 26;
    }
    return s;
}

// One part of an address: "A1", "$A$1", "A" (a column) or "1" (a row).
struct RefPart {
    uint32_t row = 0, col = 0;  // 0 where the part leaves it open
};

// Every '$' is dropped wherever it appears, so "A$1" and "$$A1" read the same. Letters must come
// before digits. A letter after a digit fails in the digit loop, and row 0 is refused. Rows are
// checked against kMaxRows on each digit, so long digit strings cannot overflow. Fields whose part
// is absent are left untouched, so out must start zeroed.
bool parseRefPart(std::string_view s, RefPart& out) {
    std::string t;
    for (char c : s)
        if (c != '$') t += c;
    size_t i = 0;
    while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
    std::string letters = t.substr(0, i), digits = t.substr(i);
    if (letters.empty() && digits.empty()) return false;
    if (!letters.empty() && !(out.col = columnOfLetters(letters))) return false;
    if (!digits.empty()) {
        uint64_t r = 0;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            r = r * 10 + static_cast<uint64_t>(c - '0');
            if (r > kMaxRows) return false;
        }
        if (r == 0) return false;
        out.row = static_cast<uint32_t>(r);
    }
    return true;
}

// "A1", "A1:C3", "A:C", "1:3" to a rectangle.
bool parseAddress(std::string_view addr, Rect& out) {
    size_t colon = addr.find(':');
    RefPart a, b;
    if (!parseRefPart(addr.substr(0, colon), a)) return false;
    if (colon == std::string_view::npos) {
        if (!a.row || !a.col) return false;
        b = a;
    } else if (!parseRefPart(addr.substr(colon + 1), b)) {
        return false;
    }
    if ((a.row == 0) != (b.row == 0) || (a.col == 0) != (b.col == 0)) return false;
    out.r1 = a.row ? std::min(a.row, b.row) : 1;
    out.r2 = a.row ? std::max(a.row, b.row) : kMaxRows;
    out.c1 = a.col ? std::min(a.col, b.col) : 1;
    out.c2 = a.col ? std::max(a.col, b.col) : kMaxCols;
    return true;
}

// Always writes absolute references. For example, Rect{2,3,2,3} gives "$C$2". A whole-column range
// comes out as a cell pair ending at row kMaxRows, which parseAddress reads back to the same
// rectangle.
std::string addressOf(const Rect& r) {
    auto cell = [](uint32_t row, uint32_t col) {
        return "$" + lettersOfColumn(col) + "$" + std::to_string(row);
    };
    if (r.r1 == r.r2 && r.c1 == r.c2) return cell(r.r1, r.c1);
    return cell(r.r1, r.c1) + ":" + cell(r.r2, r.c2);
}

// Automation date serial to a Date or DateTime variant.
Variant dateVariant(double serial) {
    double days = std::floor(serial);
    long long ms = std::llround((serial - days) * 86400000.0);
    if (ms >= 86400000) {
        days += 1;
        ms = 0;
    }
    int32_t julian = static_cast<int32_t>(days) + kSerialEpochJulian;
    if (ms == 0) return Variant(xbase::Date::fromJulian(julian));
    return Variant(xbase::DateTime{julian, static_cast<int32_t>(ms)});
}

// Inverse of dateVariant. It takes days relative to kSerialEpochJulian and adds the milliseconds
// as a fraction of a day, so noon adds 0.5.
double serialOf(const Variant& v) {
    xbase::DateTime dt = v.dateTime();
    return (dt.julian - kSerialEpochJulian) + dt.millis / 86400000.0;
}

// Accepts an optional sign, digits with at most one dot, and an exponent only after a digit. So
// ".5" and "-1.5E3" pass, while "1,000", "e5", "-" and "12abc" fail. The exponent is left to
// from_chars, which must consume every character, so "1e" fails. A leading '+' is skipped because
// from_chars refuses it.
bool parsePlainNumber(const std::string& s, double& out) {
    if (s.empty()) return false;
    size_t i = 0;
    if (s[0] == '-' || s[0] == '+') i = 1;
    bool digits = false, dot = false;
    for (; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) digits = true;
        else if (s[i] == '.' && !dot) dot = true;
        else if ((s[i] == 'e' || s[i] == 'E') && digits) break;
        else return false;
    }
    if (!digits) return false;
    const char* b = s.data() + (s[0] == '+' ? 1 : 0);
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

// ---- shared state ---------------------------------------------------------

struct App;

// Shared by the App's list and every object handed out, so objects stay usable after Close removes
// the book from the list.
struct Book {
    std::unique_ptr<Workbook> wb;
    // Set by showUnsaved, so each never-saved workbook is written to a temporary file and passed
    // to the hook at most once.
    bool shown = false;  // written to a temporary file and shown
};

// State shared by one ApplicationObj and every object reached from it. books keeps opening order,
// and active is null or one of books.
struct App {
    std::vector<std::shared_ptr<Book>> books;
    std::shared_ptr<Book> active;
    bool visible = false;
    bool screenUpdating = true;
    bool displayAlerts = true;
    int windowState = -4143;  // xlNormal
    // Counter for BookN names. It is never lowered, so after Book1 is closed the next new workbook
    // is Book2.
    int untitled = 0;

    // Null when no workbook is active or it has no sheets. Otherwise it relies on activeSheet
    // being a valid index.
    Sheet* activeSheet() const {
        if (!active || active->wb->sheets.empty()) return nullptr;
        return active->wb->sheets[active->wb->activeSheet].get();
    }
    void activate(const std::shared_ptr<Book>& b) { active = b; }
    void remove(const std::shared_ptr<Book>& b) {
        books.erase(std::remove(books.begin(), books.end(), b), books.end());
        // Closing the active workbook hands activity to the last one still open.
        if (active == b) active = books.empty() ? nullptr : books.back();
    }
};

// Names a sheet by position rather than by pointer. sheet() does no bounds check, so index must
// stay within the book's sheets.
struct SheetRef {
    std::shared_ptr<App> app;
    std::shared_ptr<Book> book;
    size_t index;
    Sheet& sheet() const { return *book->wb->sheets[index]; }
};

// Text cells keep an index into the workbook's string table in bits. Error bits are reinterpreted
// as a signed 32-bit code. Date cells go through dateVariant.
Variant cellValue(const Workbook& wb, const Cell* c) {
    if (!c) return Variant();
    switch (c->kind) {
    case CellKind::Number: return Variant(c->number());
    case CellKind::Date: return dateVariant(c->number());
    case CellKind::Text: return Variant::textFromUtf8(wb.stringAt(c->bits));
    case CellKind::Logical: return Variant(c->bits != 0);
    case CellKind::Error: return Variant::error(static_cast<int32_t>(static_cast<uint32_t>(c->bits)));
    }
    return Variant();
}

// Stores v at (row, col); returns an error text or "".
std::string storeValue(Workbook& wb, Sheet& sh, uint32_t row, uint32_t col, const Variant& v) {
    // Empty and Null erase the cell without touching the used area. Every stored kind widens the
    // used area through extendUsed. The text limit is measured on the variant's own text, before
    // UTF-8 conversion.
    switch (v.kind()) {
    case Variant::Kind::Empty:
    case Variant::Kind::Null: sh.cells.erase(row, col); return "";
    case Variant::Kind::Integer:
    case Variant::Kind::Double: sh.cells.set(Cell::ofNumber(row, col, CellKind::Number, v.number())); break;
    case Variant::Kind::Error:
        sh.cells.set(Cell::ofBits(row, col, CellKind::Error, static_cast<uint32_t>(v.errorCode())));
        break;
    case Variant::Kind::Date:
    case Variant::Kind::DateTime: {
        double serial = serialOf(v);
        // A negative serial falls before the epoch and is refused, so no cell is written.
        if (serial < 0) return "dates before 1900 cannot be stored in a cell";
        sh.cells.set(Cell::ofNumber(row, col, CellKind::Date, serial));
        break;
    }
    case Variant::Kind::Text: {
        if (v.text().size() > kMaxTextChars) return "a cell holds at most 32767 characters";
        sh.cells.set(Cell::ofBits(row, col, CellKind::Text, wb.addString(v.textToUtf8())));
        break;
    }
    case Variant::Kind::Logical: sh.cells.set(Cell::ofBits(row, col, CellKind::Logical, v.logical())); break;
    default: return "the value cannot be stored in a cell";
    }
    sh.extendUsed(row, col);
    return "";
}

// Tries TEMP, then TMP, skipping unset or empty values, and otherwise falls back to /tmp.
std::string tempFolder() {
    for (const char* var : {"TEMP", "TMP"})
        if (const char* v = std::getenv(var); v && *v) return v;
    return "/tmp";
}

// Writes a never-saved workbook to a new file in the temporary folder.
std::string saveToTemp(const Workbook& wb) {
    std::string base = wb.name.empty() ? "Book" : wb.name;
    for (char& c : base)
        if (c == '/' || c == '\\') c = '_';
    std::string pattern = tempFolder() + "/" + base + "-XXXXXX.xlsx";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkstemps(buf.data(), 5);
    if (fd < 0) throw WorkbookError("no file can be made in the temporary folder");
    ::close(fd);
    std::string path(buf.data());
    writeXlsx(wb, path);
    return path;
}

// std::filesystem reports "." as the extension of "report.", so such a name counts as having none.
bool hasExtension(const fs::path& p) { return p.has_extension() && p.extension() != "."; }

// Whether the last component of a DOS path has an extension.
bool dosHasExtension(const std::string& dosPath) {
    size_t start = dosPath.find_last_of("\\/:");
    std::string last = dosPath.substr(start == std::string::npos ? 0 : start + 1);
    return last.find('.') != std::string::npos;
}

// ---- objects --------------------------------------------------------------

class ApplicationObj;
std::shared_ptr<Dispatch> makeWorkbook(std::shared_ptr<App> app, std::shared_ptr<Book> book);
std::shared_ptr<Dispatch> makeSheet(SheetRef ref);

// Decides what Count and a single-index Item mean: cells, rows or columns of the rectangle.
enum class RangeMode { Cells, Rows, Columns };

class RangeObj;
std::shared_ptr<Dispatch> makeRange(SheetRef ref, Rect r, RangeMode mode = RangeMode::Cells);

// A Put records a FormatOp on the sheet instead of changing cells. A Get reads the resulting style
// of the top-left cell only, falling back to Calibri and 11 when the style leaves name or size
// unset.
class FontObj : public Dispatch {
public:
    FontObj(SheetRef ref, Rect r) : ref_(std::move(ref)), rect_(r) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        std::string m = upper(member);
        Sheet& sh = ref_.sheet();
        if (kind == InvokeKind::Put) {
            if (args.size() != 1) return badCount();
            const Variant& v = args[0];
            FormatOp op{};
            op.rect = rect_;
            if (m == "BOLD") {
                bool b;
                if (!toBool(v, b)) return badType();
                op.what = FormatOp::Bold;
                op.value = b;
            } else if (m == "NAME") {
                if (!v.isText()) return badType();
                op.what = FormatOp::FontName;
                op.text = v.textToUtf8();
            } else if (m == "SIZE") {
                double d;
                // Sizes outside 1 to 409, and values that are not numeric, answer as a type
                // mismatch.
                if (!toDouble(v, d) || d < 1 || d > 409) return badType();
                op.what = FormatOp::FontSize;
                op.number = d;
            } else {
                return notFound();
            }
            sh.formats.push_back(std::move(op));
            return InvokeResult::ok();
        }
        Style st = sh.styleAt(rect_.r1, rect_.c1);
        if (m == "BOLD") result = Variant(st.bold);
        else if (m == "NAME") result = Variant::textFromUtf8(st.fontName.empty() ? "Calibri" : st.fontName);
        else if (m == "SIZE") result = Variant(st.fontSize > 0 ? st.fontSize : 11.0);
        else return notFound();
        return InvokeResult::ok();
    }

private:
    SheetRef ref_;
    Rect rect_;
};

// Border of one edge of a rectangle. edge_ picks the edge, and every accepted Put appends one
// Border FormatOp for that edge.
class BorderObj : public Dispatch {
public:
    BorderObj(SheetRef ref, Rect r, int edge) : ref_(std::move(ref)), rect_(r), edge_(edge) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        std::string m = upper(member);
        if (kind != InvokeKind::Put) {
            // LineStyle reads back only whether some line is present (1) or none is.
            if (m == "LINESTYLE") result = Variant(current() ? 1 : -4142);
            else if (m == "WEIGHT") result = Variant(weightOf(current()));
            else if (m == "ITEM") {
                int64_t e;
                if (args.size() != 1 || !toInt(args[0], e)) return badCount();
                // Item returns a new border object for the same rectangle with the given edge
                // number. The number is not range-checked here.
                result = Variant(std::make_shared<BorderObj>(ref_, rect_, static_cast<int>(e)));
            } else return notFound();
            return InvokeResult::ok();
        }
        int64_t v;
        if (args.size() != 1) return badCount();
        if (!toInt(args[0], v)) return badType();
        uint8_t cur = current(), line;
        // Weight keeps the dash pattern where one fits. Weight 2 on a medium dashed line gives
        // dashed, and -4138 on a dashed line gives medium dashed. Any other style, such as dotted,
        // becomes plain thin or medium.
        if (m == "WEIGHT") {
            switch (v) {
            case 1: line = LXW_BORDER_HAIR; break;
            case 2: line = cur == LXW_BORDER_MEDIUM_DASHED ? LXW_BORDER_DASHED : LXW_BORDER_THIN; break;
            case -4138: line = cur == LXW_BORDER_DASHED ? LXW_BORDER_MEDIUM_DASHED : LXW_BORDER_MEDIUM; break;
            case 4: line = LXW_BORDER_THICK; break;
            default: return badType();
            }
        } else if (m == "LINESTYLE") {
            switch (v) {
            case -4142: line = LXW_BORDER_NONE; break;
            case 1:
                // A continuous style keeps the current solid weight, so a thick line stays thick.
                // A dashed, dotted or absent line becomes thin.
                line = (cur == LXW_BORDER_THIN || cur == LXW_BORDER_MEDIUM || cur == LXW_BORDER_THICK ||
                        cur == LXW_BORDER_HAIR) ? cur : static_cast<uint8_t>(LXW_BORDER_THIN);
                break;
            // Dashed keeps medium weight when the current line is medium.
            case -4115: line = cur == LXW_BORDER_MEDIUM ? LXW_BORDER_MEDIUM_DASHED : LXW_BORDER_DASHED; break;
            case -4118: line = LXW_BORDER_DOTTED; break;
            case -4119: line = LXW_BORDER_DOUBLE; break;
            case 4: line = LXW_BORDER_DASH_DOT; break;
            case 5: line = LXW_BORDER_DASH_DOT_DOT; break;
            case 13: line = LXW_BORDER_SLANT_DASH_DOT; break;
            default: return badType();
            }
        } else if (m == "COLOR" || m == "COLORINDEX" || m == "THEMECOLOR" || m == "TINTANDSHADE") {
            return InvokeResult::ok();  // lines are drawn in the automatic colour
        } else {
            return notFound();
        }
        // Reached only for Weight and LineStyle. Unlisted values have already returned a type
        // mismatch, so nothing is recorded for them.
        FormatOp op{};
        op.what = FormatOp::Border;
        op.rect = rect_;
        op.edge = edge_;
        op.value = line;
        ref_.sheet().formats.push_back(std::move(op));
        return InvokeResult::ok();
    }

private:
    // Line codes stored in FormatOp value and in the Style edge fields; current() and weightOf
    // compare against them.
    enum : uint8_t {
        LXW_BORDER_NONE = 0, LXW_BORDER_THIN = 1, LXW_BORDER_MEDIUM = 2, LXW_BORDER_DASHED = 3,
        LXW_BORDER_DOTTED = 4, LXW_BORDER_THICK = 5, LXW_BORDER_DOUBLE = 6, LXW_BORDER_HAIR = 7,
        LXW_BORDER_MEDIUM_DASHED = 8, LXW_BORDER_DASH_DOT = 9, LXW_BORDER_DASH_DOT_DOT = 11,
        LXW_BORDER_SLANT_DASH_DOT = 13,
    };
    // Maps a line code back to a weight. Every code not listed, including none, dotted and double,
    // reports 2.
    static int weightOf(uint8_t line) {
        switch (line) {
        case LXW_BORDER_HAIR: return 1;
        case LXW_BORDER_MEDIUM: case LXW_BORDER_MEDIUM_DASHED: return -4138;
        case LXW_BORDER_THICK: return 4;
        default: return 2;
        }
    }
    // Reads the cell that carries the edge: the bottom edge from row r2 and the right edge from
    // column c2, both at the first column or row. Any other edge number falls back to the top-left
    // cell's bottom line.
    uint8_t current() const {
        Style s;
        switch (edge_) {
        case EdgeTop: s = ref_.sheet().styleAt(rect_.r1, rect_.c1); return s.top;
        case EdgeBottom: s = ref_.sheet().styleAt(rect_.r2, rect_.c1); return s.bottom;
        case EdgeLeft: s = ref_.sheet().styleAt(rect_.r1, rect_.c1); return s.left;
        case EdgeRight: s = ref_.sheet().styleAt(rect_.r1, rect_.c2); return s.right;
        default: s = ref_.sheet().styleAt(rect_.r1, rect_.c1); return s.bottom;
        }
    }
    SheetRef ref_;
    Rect rect_;
    int edge_;
};

// Inclusive, 1-based rectangle on one sheet, plus a mode. It reads and writes cells, records
// formats and hands out sub-ranges sharing the same SheetRef.
class RangeObj : public Dispatch {
public:
    RangeObj(SheetRef ref, Rect r, RangeMode mode) : ref_(std::move(ref)), rect_(r), mode_(mode) {}

    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        std::string m = upper(member);
        Sheet& sh = ref_.sheet();
        Workbook& wb = *ref_.book->wb;
        if (kind == InvokeKind::Put) {
            if (args.size() != 1) return badCount();
            const Variant& v = args[0];
            // All three store the value as given. Text starting with '=' is kept as plain text and
            // nothing is evaluated.
            if (m == "VALUE" || m == "VALUE2" || m == "FORMULA") return putValue(v);
            if (m == "COLUMNWIDTH") {
                double w;
                if (!toDouble(v, w)) return badType();
                if (w < 0 || w > 255) return failWith("Unable to set the ColumnWidth property: the width must be from 0 to 255");
                for (uint32_t c = rect_.c1; c <= rect_.c2; ++c) sh.columnWidths[c] = w;
                return InvokeResult::ok();
            }
            if (m == "NUMBERFORMAT" || m == "NUMBERFORMATLOCAL") {
                if (!v.isText()) return badType();
                std::string f = v.textToUtf8();
                // "General" in any letter case is stored as an empty format, and a read reports an
                // empty format as "General".
                if (upper(f) == "GENERAL") f.clear();
                pushFormat(FormatOp::NumberFormat, 0, f);
                return InvokeResult::ok();
            }
            if (m == "VERTICALALIGNMENT" || m == "HORIZONTALALIGNMENT") {
                int64_t a;
                if (!toInt(v, a)) return badType();
                // The two member names differ in their first letter, so m[0] tells them apart.
                bool vertical = m[0] == 'V';
                int id = vertical ? verticalId(a) : horizontalId(a);
                if (id < 0) return badType();
                pushFormat(vertical ? FormatOp::VAlign : FormatOp::HAlign, id, "");
                return InvokeResult::ok();
            }
            // Accepted and ignored, after the argument count check.
            if (m == "WRAPTEXT" || m == "ROWHEIGHT") return InvokeResult::ok();
            return notFound();
        }

        if (m == "VALUE" || m == "VALUE2") return getValue(result);
        if (m == "TEXT") {  // the text of a text cell, a number in General format, else ""
            const Cell* c = sh.cells.find(rect_.r1, rect_.c1);
            result = Variant(std::string());
            if (c && c->kind == CellKind::Text) {
                result = cellValue(wb, c);
            } else if (c && c->kind == CellKind::Number) {
                char buf[40];
                // %.10G keeps ten significant digits and drops trailing zeros. For example, 1/3
                // gives "0.3333333333", 123456.5 gives "123456.5" and 1e12 gives "1E+12". Date,
                // logical, error and empty cells leave "".
                std::snprintf(buf, sizeof buf, "%.10G", c->number());
                result = Variant(std::string(buf));
            }
            return InvokeResult::ok();
        }
        // Rows mode counts rows, Columns mode counts columns, and Cells mode counts cells. A count
        // past 2^31-1, such as a large whole-sheet Cells range, comes back as a double.
        if (m == "COUNT") {
            uint64_t n = mode_ == RangeMode::Rows ? rect_.rows()
                       : mode_ == RangeMode::Columns ? rect_.cols()
                       : uint64_t{rect_.rows()} * rect_.cols();
            result = n <= 0x7FFFFFFF ? Variant(static_cast<int64_t>(n)) : Variant(static_cast<double>(n));
            return InvokeResult::ok();
        }
        // Always counts cells, whatever the mode, as a double.
        if (m == "COUNTLARGE") {
            result = Variant(static_cast<double>(uint64_t{rect_.rows()} * rect_.cols()));
            return InvokeResult::ok();
        }
        if (m == "ROW") { result = Variant(static_cast<int64_t>(rect_.r1)); return InvokeResult::ok(); }
        if (m == "COLUMN") { result = Variant(static_cast<int64_t>(rect_.c1)); return InvokeResult::ok(); }
        if (m == "ADDRESS") { result = Variant(addressOf(rect_)); return InvokeResult::ok(); }
        // With no argument, the same rectangle is returned in Rows or Columns mode. With an index,
        // it is relative to the range start: on B5:D9, Rows(2) is row 6 across B to D. The index
        // is bounded by the sheet, not by the range.
        if (m == "ROWS" || m == "COLUMNS") {
            bool rows = m == "ROWS";
            if (args.empty()) {
                result = Variant(makeRange(ref_, rect_, rows ? RangeMode::Rows : RangeMode::Columns));
                return InvokeResult::ok();
            }
            int64_t i;
            if (!toInt(args[0], i)) return badType();
            uint64_t limit = rows ? kMaxRows : kMaxCols;
            uint64_t base = rows ? rect_.r1 : rect_.c1;
            if (i < 1 || base + static_cast<uint64_t>(i) - 1 > limit) return failWith("The index is outside the sheet");
            Rect r = rect_;
            if (rows) r.r1 = r.r2 = static_cast<uint32_t>(base + i - 1);
            else r.c1 = r.c2 = static_cast<uint32_t>(base + i - 1);
            result = Variant(makeRange(ref_, r, rows ? RangeMode::Rows : RangeMode::Columns));
            return InvokeResult::ok();
        }
        // With no argument, the same rectangle is returned in Cells mode. Indexes are relative to
        // the top-left cell, and the column may be letters. For example, Cells(2, "C") on B5 is
        // row 6 and column B+3-1, which is D.
        if (m == "CELLS" || m == "ITEM") {
            if (args.empty()) { result = Variant(makeRange(ref_, rect_)); return InvokeResult::ok(); }
            int64_t r, c = 1;
            if (!toInt(args[0], r)) return badType();
            if (args.size() > 1 && !columnArg(args[1], c)) return badType();
            if (args.size() == 1 && mode_ != RangeMode::Cells) {
                // Rows(…)(i) / Columns(…)(i): the i-th row or column.
                Rect sub = rect_;
                // The i-th row keeps the range's columns; the i-th column keeps its rows.
                if (mode_ == RangeMode::Rows) sub.r1 = sub.r2 = static_cast<uint32_t>(rect_.r1 + r - 1);
                else sub.c1 = sub.c2 = static_cast<uint32_t>(rect_.c1 + r - 1);
                if (r < 1 || sub.r2 > kMaxRows || sub.c2 > kMaxCols) return failWith("The index is outside the sheet");
                result = Variant(makeRange(ref_, sub, mode_));
                return InvokeResult::ok();
            }
            if (args.size() == 1 && r >= 1) {
                // Cells(i): the i-th cell, row by row.
                c = (r - 1) % rect_.cols() + 1;
                r = (r - 1) / rect_.cols() + 1;
            }
            // The sum is done in int64 so that the limit checks below see the true position.
            int64_t row = rect_.r1 + r - 1, col = rect_.c1 + c - 1;
            if (r < 1 || c < 1 || row > kMaxRows || col > kMaxCols)
                return failWith("The cell reference is outside the sheet");
            result = Variant(makeRange(ref_, Rect{static_cast<uint32_t>(row), static_cast<uint32_t>(col),
                                                  static_cast<uint32_t>(row), static_cast<uint32_t>(col)}));
            return InvokeResult::ok();
        }
        if (m == "ENTIRECOLUMN") {
            // Keeps the range's columns and spans every row, in Columns mode.
            result = Variant(makeRange(ref_, Rect{1, rect_.c1, kMaxRows, rect_.c2}, RangeMode::Columns));
            return InvokeResult::ok();
        }
        if (m == "ENTIREROW") {
            result = Variant(makeRange(ref_, Rect{rect_.r1, 1, rect_.r2, kMaxCols}, RangeMode::Rows));
            return InvokeResult::ok();
        }
        if (m == "FONT") { result = Variant(std::make_shared<FontObj>(ref_, rect_)); return InvokeResult::ok(); }
        if (m == "BORDERS") {
            // With no argument the border object covers every edge (EdgeAll). Otherwise the number
            // must lie from EdgeLeft to InsideHorizontal.
            int64_t edge = EdgeAll;
            if (!args.empty() && !toInt(args[0], edge)) return badType();
            if (edge != EdgeAll && (edge < EdgeLeft || edge > InsideHorizontal)) return failWith("Unable to get the Borders property");
            result = Variant(std::make_shared<BorderObj>(ref_, rect_, static_cast<int>(edge)));
            return InvokeResult::ok();
        }
        if (m == "AUTOFIT") { autoFit(); result = Variant(true); return InvokeResult::ok(); }
        if (m == "COLUMNWIDTH") {
            auto it = sh.columnWidths.find(rect_.c1);
            result = Variant(it != sh.columnWidths.end() ? it->second : kDefaultColumnWidth);
            return InvokeResult::ok();
        }
        if (m == "NUMBERFORMAT" || m == "NUMBERFORMATLOCAL") {
            // Only the top-left cell's format is reported.
            std::string f = sh.numberFormatAt(rect_.r1, rect_.c1);
            result = Variant::textFromUtf8(f.empty() ? "General" : f);
            return InvokeResult::ok();
        }
        if (m == "SELECT" || m == "ACTIVATE") {
            // Selecting also makes this sheet the book's active sheet and this book the active
            // workbook.
            sh.selection = rect_;
            ref_.book->wb->activeSheet = ref_.index;
            ref_.app->activate(ref_.book);
            result = Variant(true);
            return InvokeResult::ok();
        }
        if (m == "WORKSHEET" || m == "PARENT") { result = Variant(makeSheet(ref_)); return InvokeResult::ok(); }
        if (m == "CLEAR" || m == "CLEARCONTENTS") {
            // Coordinates are collected first so that no cell is erased while cells() is being
            // walked. Both members remove values only; recorded formats and column widths stay.
            std::vector<std::pair<uint32_t, uint32_t>> gone;
            for (const Cell& c : sh.cells.cells())
                if (rect_.contains(c.row, c.col)) gone.emplace_back(c.row, c.col);
            for (auto [r, c] : gone) sh.cells.erase(r, c);
            return InvokeResult::ok();
        }
        return notFound();
    }

private:
    // Unlisted constants give -1, which the caller turns into a type mismatch.
    static int verticalId(int64_t a) {
        switch (a) {
        case -4160: return 8;   // top
        case -4108: return 10;  // centre
        case -4107: return 9;   // bottom
        case -4130: return 11;  // justify
        case -4117: return 12;  // distributed
        default: return -1;
        }
    }
    static int horizontalId(int64_t a) {
        switch (a) {
        case 1: return 0;       // general
        case -4131: return 1;   // left
        case -4108: return 2;   // centre
        case -4152: return 3;   // right
        case 5: return 4;       // fill
        case -4130: return 5;   // justify
        case 7: return 6;       // centre across selection
        case -4117: return 7;   // distributed
        default: return -1;
        }
    }
    // Letters such as "C" become a column number. Other text, such as "3", goes through toInt, so
    // "ZZZZ" fails both ways.
    static bool columnArg(const Variant& v, int64_t& c) {
        if (v.isText()) {
            uint32_t n = columnOfLetters(v.text());
            if (n) { c = n; return true; }
        }
        return toInt(v, c);
    }

    void pushFormat(FormatOp::What what, int value, const std::string& text) {
        FormatOp op{};
        op.what = what;
        op.rect = rect_;
        op.value = value;
        op.text = text;
        ref_.sheet().formats.push_back(std::move(op));
    }

    // A single cell yields a scalar. A larger range yields a rows-by-columns array filled only
    // from stored cells, so blanks stay Empty. For example, on B2:C3 the cell C3 lands at index
    // (3-2)*2 + (3-2) = 3. Every stored cell of the sheet is visited, not every position of the
    // range.
    InvokeResult getValue(Variant& result) {
        const Workbook& wb = *ref_.book->wb;
        const Sheet& sh = ref_.sheet();
        if (rect_.rows() == 1 && rect_.cols() == 1) {
            result = cellValue(wb, sh.cells.find(rect_.r1, rect_.c1));
            return InvokeResult::ok();
        }
        uint64_t n = uint64_t{rect_.rows()} * rect_.cols();
        if (n > kMaxArrayCells) return failWith("The range is too large to be read at once");
        VariantArray a;
        a.rows = static_cast<int>(rect_.rows());
        a.cols = static_cast<int>(rect_.cols());
        a.items.resize(n);
        for (const Cell& c : sh.cells.cells())
            if (rect_.contains(c.row, c.col))
                a.items[uint64_t{c.row - rect_.r1} * rect_.cols() + (c.col - rect_.c1)] = cellValue(wb, &c);
        result = Variant(std::move(a));
        return InvokeResult::ok();
    }

    InvokeResult putValue(const Variant& v) {
        Workbook& wb = *ref_.book->wb;
        Sheet& sh = ref_.sheet();
        if (v.isObject()) return badType();
        uint64_t n = uint64_t{rect_.rows()} * rect_.cols();
        // Writes only where range and array overlap: a 3x3 range given a 2x4 array gets 2x3 cells.
        // The rest of the range is left alone. The array bounds the work, so no cell cap applies
        // here.
        if (const VariantArray* a = v.array()) {
            for (uint32_t r = 0; r < rect_.rows() && r < static_cast<uint32_t>(a->rows); ++r)
                for (uint32_t c = 0; c < rect_.cols() && c < static_cast<uint32_t>(a->cols); ++c) {
                    std::string err = storeValue(wb, sh, rect_.r1 + r, rect_.c1 + c,
                                                 a->items[uint64_t{r} * static_cast<uint32_t>(a->cols) + c]);
                    // The first refused value stops the write, and the cells already written stay.
                    if (!err.empty()) return failWith(err);
                }
            return InvokeResult::ok();
        }
        // A scalar fills every cell of the range, so the size is capped before any cell changes.
        if (n > kMaxArrayCells) return failWith("The range is too large to be filled at once");
        for (uint32_t r = rect_.r1; r <= rect_.r2; ++r)
            for (uint32_t c = rect_.c1; c <= rect_.c2; ++c) {
                std::string err = storeValue(wb, sh, r, c, v);
                if (!err.empty()) return failWith(err);
            }
        return InvokeResult::ok();
    }

    // Each column of the range gets the width of its longest text, counted
    // in characters (the column-width unit: the width of one digit of the
    // standard font). A column without content keeps its width.
    void autoFit() {
        Sheet& sh = ref_.sheet();
        const Workbook& wb = *ref_.book->wb;
        // An unseen column starts at width 0. Only columns holding content in the range appear
        // here, and widths are capped at 255.
        std::map<uint32_t, size_t> widest;
        for (const Cell& c : sh.cells.cells())
            if (rect_.contains(c.row, c.col)) {
                size_t& w = widest[c.col];
                w = std::max(w, displayWidth(wb, c));
            }
        for (const auto& [col, w] : widest)
            if (w > 0) sh.columnWidths[col] = std::min<double>(static_cast<double>(w), 255.0);
    }

    SheetRef ref_;
    Rect rect_;
    RangeMode mode_;
};

std::shared_ptr<Dispatch> makeRange(SheetRef ref, Rect r, RangeMode mode) {
    return std::make_shared<RangeObj>(std::move(ref), r, mode);
}

// Worksheet object. Range-shaped members build RangeObj instances on this sheet, and Activate
// moves the app's focus.
class SheetObj : public Dispatch {
public:
    explicit SheetObj(SheetRef ref) : ref_(std::move(ref)) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        std::string m = upper(member);
        Sheet& sh = ref_.sheet();
        if (kind == InvokeKind::Put) {
            if (m == "NAME") {
                if (args.size() != 1) return badCount();
            const Variant& v = args[0];
                // A name must be 1 to 31 characters, counted on the variant's text, with none of
                // []:*?/\.
                if (!v.isText() || v.text().empty() || v.text().size() > 31 ||
                    v.text().find_first_of("[]:*?/\\") != std::string::npos)
                    return failWith("That sheet name is not valid");
                sh.name = v.textToUtf8();
                return InvokeResult::ok();
            }
            return notFound();
        }
        if (m == "NAME") { result = Variant::textFromUtf8(sh.name); return InvokeResult::ok(); }
        // Reports the sheet's 1-based position in its workbook.
        if (m == "INDEX") { result = Variant(static_cast<int64_t>(ref_.index + 1)); return InvokeResult::ok(); }
        if (m == "CELLS") {
            if (args.empty()) {
                result = Variant(makeRange(ref_, Rect{1, 1, kMaxRows, kMaxCols}));
                return InvokeResult::ok();
            }
            return forward("CELLS", args, result);
        }
        if (m == "RANGE") {
            // Two arguments give the smallest rectangle covering both. Either may be a range
            // object or an address, so Range("C3", "A1:B2") is A1:C3.
            if (args.empty() || args.size() > 2) return badCount();
            Rect r;
            if (!rectOf(args[0], r)) return failWith("The range address is not valid");
            if (args.size() == 2) {
                Rect r2;
                if (!rectOf(args[1], r2)) return failWith("The range address is not valid");
                r = Rect{std::min(r.r1, r2.r1), std::min(r.c1, r2.c1), std::max(r.r2, r2.r2), std::max(r.c2, r2.c2)};
            }
            result = Variant(makeRange(ref_, r));
            return InvokeResult::ok();
        }
        if (m == "COLUMNS" || m == "ROWS") {
            bool rows = m == "ROWS";
            RangeMode mode = rows ? RangeMode::Rows : RangeMode::Columns;
            if (args.empty()) {
                result = Variant(makeRange(ref_, Rect{1, 1, kMaxRows, kMaxCols}, mode));
                return InvokeResult::ok();
            }
            Rect r{1, 1, kMaxRows, kMaxCols};
            int64_t i;
            if (args[0].isText()) {
                std::string a = args[0].text();
                // A lone part is doubled, so "3" becomes "3:3" and "B" becomes "B:B". The result
                // must span whole rows or columns, so Rows("A1") fails.
                if (a.find(':') == std::string::npos) a += ":" + a;
                if (!parseAddress(a, r)) return failWith("The range address is not valid");
                if (rows ? !r.wholeRows() : !r.wholeColumns()) return failWith("The range address is not valid");
            } else if (toInt(args[0], i)) {
                if (i < 1 || static_cast<uint64_t>(i) > (rows ? kMaxRows : kMaxCols))
                    return failWith("The index is outside the sheet");
                if (rows) r.r1 = r.r2 = static_cast<uint32_t>(i);
                else r.c1 = r.c2 = static_cast<uint32_t>(i);
            } else {
                return badType();
            }
            result = Variant(makeRange(ref_, r, mode));
            return InvokeResult::ok();
        }
        // The rectangle comes from the sheet's used area, which storeValue and paste widen.
        if (m == "USEDRANGE") { result = Variant(makeRange(ref_, sh.usedRange())); return InvokeResult::ok(); }
        if (m == "PASTE") return paste(args);
        if (m == "ACTIVATE" || m == "SELECT") {
            ref_.book->wb->activeSheet = ref_.index;
            ref_.app->activate(ref_.book);
            return InvokeResult::ok();
        }
        if (m == "PARENT") { result = Variant(makeWorkbook(ref_.app, ref_.book)); return InvokeResult::ok(); }
        return notFound();
    }

private:
    // A range object is reduced to its absolute address and parsed again, so only its coordinates
    // count, even if it lies on another sheet.
    bool rectOf(const Variant& v, Rect& r) {
        if (v.isText()) return parseAddress(v.text(), r);
        if (auto obj = std::dynamic_pointer_cast<RangeObj>(v.object())) {
            Variant addr;
            obj->invoke("ADDRESS", InvokeKind::Get, {}, addr);
            return parseAddress(addr.text(), r);
        }
        return false;
    }

    InvokeResult forward(const char* member, const Args& args, Variant& result) {
        // A temporary whole-sheet range makes Cells(r, c) on a sheet count from A1.
        RangeObj whole(ref_, Rect{1, 1, kMaxRows, kMaxCols}, RangeMode::Cells);
        return whole.invoke(member, InvokeKind::Get, args, result);
    }

    // Clipboard text, tab-separated and one line a row, into the cells from
    // the destination (or the selection) on. A field that reads as a plain
    // number becomes a number unless its cell is formatted as text ("@");
    // empty fields leave their cells alone.
    InvokeResult paste(const Args& args) {
        Sheet& sh = ref_.sheet();
        Workbook& wb = *ref_.book->wb;
        // With no destination, or an Empty one, pasting starts at the top-left of the selection.
        Rect dest = sh.selection;
        if (!args.empty() && !args[0].isEmpty() && !rectOf(args[0], dest)) return badType();
        std::optional<std::string> text;
        {
            // The hook runs while the lock is held, so a hook that calls either setter would try
            // to take the mutex it is already inside.
            std::lock_guard lock(gHookMutex);
            if (gClipboardHook) text = gClipboardHook();
        }
        if (!text) return failWith("Paste method of Worksheet class failed: the clipboard holds no text");
        uint32_t row = dest.r1;
        size_t pos = 0;
        const std::string& t = *text;
        while (pos < t.size()) {
            // CR, LF and CRLF each end a line. For example, "1\t2\r\n3" fills two cells on one row
            // and one cell on the next. A final line break adds no extra row, because the loop
            // stops once pos reaches the end.
            size_t eol = t.find_first_of("\r\n", pos);
            std::string line = t.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
            pos = eol == std::string::npos ? t.size() : eol + 1;
            if (eol != std::string::npos && t[eol] == '\r' && pos < t.size() && t[pos] == '\n') ++pos;
            // Checked once per line, so every line, empty or not, must start within the sheet.
            if (row > kMaxRows) return failWith("The pasted text does not fit on the sheet");
            uint32_t col = dest.c1;
            size_t fs = 0;
            // The <= lets a trailing tab produce an empty last field. The loop ends at the field
            // with no tab after it.
            while (fs <= line.size()) {
                size_t tab = line.find('\t', fs);
                std::string field = line.substr(fs, tab == std::string::npos ? std::string::npos : tab - fs);
                if (!field.empty()) {
                    // Only non-empty fields are checked, so empty fields past the last column do
                    // not fail.
                    if (col > kMaxCols) return failWith("The pasted text does not fit on the sheet");
                    double d;
                    // A "@" format on the target cell keeps numeric-looking text as text.
                    bool asText = sh.numberFormatAt(row, col) == "@";
                    if (!asText && parsePlainNumber(field, d))
                        sh.cells.set(Cell::ofNumber(row, col, CellKind::Number, d));
                    else if (utf8Length(field) > kMaxTextChars)
                        return failWith("a cell holds at most 32767 characters");
                    else
                        sh.cells.set(Cell::ofBits(row, col, CellKind::Text, wb.addString(field)));
                    sh.extendUsed(row, col);
                }
                if (tab == std::string::npos) break;
                fs = tab + 1;
                ++col;
            }
            // Every line moves down one row, including empty ones.
            ++row;
        }
        return InvokeResult::ok();
    }

    SheetRef ref_;
};

std::shared_ptr<Dispatch> makeSheet(SheetRef ref) { return std::make_shared<SheetObj>(std::move(ref)); }

// Sheet collection of one workbook. It is read-only apart from Add, which grows the book's sheet
// list.
class SheetsObj : public Dispatch {
public:
    SheetsObj(std::shared_ptr<App> app, std::shared_ptr<Book> book) : app_(std::move(app)), book_(std::move(book)) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        if (kind == InvokeKind::Put) return notFound();
        std::string m = upper(member);
        auto& sheets = book_->wb->sheets;
        if (m == "COUNT") { result = Variant(static_cast<int64_t>(sheets.size())); return InvokeResult::ok(); }
        if (m == "ITEM") {
            if (args.size() != 1) return badCount();
            return item(args[0], result);
        }
        if (m == "ADD") {
            auto sh = std::make_unique<Sheet>();
            std::string name;
            // Names start at SheetN with N = count + 1 and skip names taken in any case. With
            // sheets "Sheet1" and "Sheet3", it tries Sheet3 (taken) and settles on Sheet4.
            for (int n = static_cast<int>(sheets.size()) + 1;; ++n) {
                name = "Sheet" + std::to_string(n);
                bool taken = false;
                for (auto& s : sheets) taken = taken || upper(s->name) == upper(name);
                if (!taken) break;
            }
            sh->name = name;
            sheets.push_back(std::move(sh));
            // The new sheet becomes the book's active sheet, but the app's active workbook is not
            // changed.
            book_->wb->activeSheet = sheets.size() - 1;
            result = Variant(makeSheet(SheetRef{app_, book_, sheets.size() - 1}));
            return InvokeResult::ok();
        }
        return notFound();
    }

    // Text is matched by name ignoring case; numbers are 1-based positions.
    InvokeResult item(const Variant& key, Variant& result) {
        auto& sheets = book_->wb->sheets;
        int64_t i;
        if (key.isText()) {
            std::string want = upper(key.textToUtf8());
            for (size_t k = 0; k < sheets.size(); ++k)
                if (upper(sheets[k]->name) == want) {
                    result = Variant(makeSheet(SheetRef{app_, book_, k}));
                    return InvokeResult::ok();
                }
            return failWith("Subscript out of range: no sheet is named \"" + key.textToUtf8() + "\"");
        }
        if (!toInt(key, i)) return badType();
        if (i < 1 || static_cast<size_t>(i) > sheets.size()) return failWith("Subscript out of range");
        result = Variant(makeSheet(SheetRef{app_, book_, static_cast<size_t>(i - 1)}));
        return InvokeResult::ok();
    }

private:
    std::shared_ptr<App> app_;
    std::shared_ptr<Book> book_;
};

// Workbook object over a shared Book. Save, SaveAs and Close go through saveAs, and Close also
// drops the book from the App.
class WorkbookObj : public Dispatch {
public:
    WorkbookObj(std::shared_ptr<App> app, std::shared_ptr<Book> book) : app_(std::move(app)), book_(std::move(book)) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        std::string m = upper(member);
        Workbook& wb = *book_->wb;
        if (kind == InvokeKind::Put) {
            // Putting Saved is accepted and ignored. Reading it reports whether the book has a
            // file path.
            if (m == "SAVED") return InvokeResult::ok();
            return notFound();
        }
        if (m == "WORKSHEETS" || m == "SHEETS") {
            auto coll = std::make_shared<SheetsObj>(app_, book_);
            if (args.empty()) { result = Variant(std::shared_ptr<Dispatch>(coll)); return InvokeResult::ok(); }
            // Worksheets(x) is the same as Worksheets.Item(x).
            return coll->item(args[0], result);
        }
        if (m == "ACTIVESHEET") {
            result = Variant(makeSheet(SheetRef{app_, book_, wb.activeSheet}));
            return InvokeResult::ok();
        }
        if (m == "NAME") { result = Variant::textFromUtf8(wb.name); return InvokeResult::ok(); }
        if (m == "FULLNAME") {
            result = Variant::textFromUtf8(wb.path.empty() ? wb.name : wb.path);
            return InvokeResult::ok();
        }
        if (m == "PATH") {
            result = Variant::textFromUtf8(wb.path.empty() ? "" : fs::path(wb.path).parent_path().string());
            return InvokeResult::ok();
        }
        if (m == "SAVEAS") {
            if (args.empty() || !args[0].isText()) return args.empty() ? badCount() : badType();
            // The DOS text is resolved to a host path for writing, while messages quote its UTF-8
            // form.
            return saveAs(hostPath(args[0].text()), args[0].textToUtf8());
        }
        if (m == "SAVE") {
            // An unsaved book goes to the current directory under its name, so "Book1" becomes
            // Book1.xlsx there. Afterwards its path is reused.
            std::string target = wb.path.empty() ? (fs::current_path() / (wb.name + ".xlsx")).string() : wb.path;
            return saveAs(target, target);
        }
        if (m == "CLOSE") {
            // The optional first argument asks for a save. Without it, changes are dropped. A
            // failed save returns before the book is removed, so it stays open.
            bool save = false;
            if (!args.empty() && !args[0].isEmpty() && !toBool(args[0], save)) return badType();
            if (save) {
                std::string target = wb.path.empty() ? (fs::current_path() / (wb.name + ".xlsx")).string() : wb.path;
                InvokeResult r = saveAs(target, target);
                if (r.hr != 0) return r;
            }
            app_->remove(book_);
            return InvokeResult::ok();
        }
        if (m == "ACTIVATE") { app_->activate(book_); return InvokeResult::ok(); }
        if (m == "SAVED") { result = Variant(!wb.path.empty()); return InvokeResult::ok(); }
        return notFound();
    }

private:
    // Path and name change only after writeXlsx succeeds. Only WorkbookError becomes an automation
    // error; other exceptions leave this method.
    InvokeResult saveAs(std::string target, const std::string& shown) {
        fs::path p(target);
        // Only a missing extension gets ".xlsx", so an existing extension such as ".xls" is kept
        // while the content is written as xlsx. The name then becomes the final file name.
        if (!hasExtension(p)) target += ".xlsx";
        try {
            writeXlsx(*book_->wb, target);
        } catch (const WorkbookError& e) {
            return failWith("The workbook cannot be saved as \"" + shown + "\": " + e.what());
        }
        book_->wb->path = target;
        book_->wb->name = fs::path(target).filename().string();
        return InvokeResult::ok();
    }

    std::shared_ptr<App> app_;
    std::shared_ptr<Book> book_;
};

std::shared_ptr<Dispatch> makeWorkbook(std::shared_ptr<App> app, std::shared_ptr<Book> book) {
    return std::make_shared<WorkbookObj>(std::move(app), std::move(book));
}

// Collection of open workbooks. Add and Open append to the App's list and make the new book
// active.
class WorkbooksObj : public Dispatch {
public:
    explicit WorkbooksObj(std::shared_ptr<App> app) : app_(std::move(app)) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        if (kind == InvokeKind::Put) return notFound();
        std::string m = upper(member);
        // A new book gets the next BookN name and one sheet, Sheet1.
        if (m == "ADD") {
            auto book = std::make_shared<Book>();
            book->wb = std::make_unique<Workbook>();
            book->wb->name = "Book" + std::to_string(++app_->untitled);
            auto sh = std::make_unique<Sheet>();
            sh->name = "Sheet1";
            book->wb->sheets.push_back(std::move(sh));
            app_->books.push_back(book);
            app_->activate(book);
            result = Variant(makeWorkbook(app_, book));
            return InvokeResult::ok();
        }
        if (m == "OPEN") {
            if (args.empty()) return badCount();
            if (!args[0].isText()) return badType();
            return open(args[0].text(), result);
        }
        if (m == "COUNT") { result = Variant(static_cast<int64_t>(app_->books.size())); return InvokeResult::ok(); }
        if (m == "ITEM") {
            if (args.size() != 1) return badCount();
            int64_t i;
            if (args[0].isText()) {
                // Opened books are named after their file, so the match needs the extension as
                // well.
                std::string want = upper(args[0].textToUtf8());
                for (auto& b : app_->books)
                    if (upper(b->wb->name) == want) {
                        result = Variant(makeWorkbook(app_, b));
                        return InvokeResult::ok();
                    }
                return failWith("Subscript out of range");
            }
            if (!toInt(args[0], i)) return badType();
            if (i < 1 || static_cast<size_t>(i) > app_->books.size()) return failWith("Subscript out of range");
            result = Variant(makeWorkbook(app_, app_->books[static_cast<size_t>(i - 1)]));
            return InvokeResult::ok();
        }
        if (m == "CLOSE") {
            // Drops every book without saving or asking.
            app_->books.clear();
            app_->active.reset();
            return InvokeResult::ok();
        }
        return notFound();
    }

private:
    // Each call reads the file anew and adds a separate book, even if the same file is already
    // open.
    InvokeResult open(const std::string& dosPath, Variant& result) {
        std::string shown = xbase::cp437ToUtf8(dosPath);
        std::optional<fs::path> found;
        std::error_code ec;
        // A name without extension: the .xlsx, else the .xls (see spreadsheet.h).
        for (const char* ext : {"", ".xlsx", ".xls"}) {
            // Once the given name has its own extension, no extension is appended, and the later
            // candidates are skipped by breaking out. For example, "SALES" tries SALES, SALES.xlsx
            // and SALES.xls, while "SALES.XLS" tries only itself.
            if (*ext && dosHasExtension(dosPath)) break;
            fs::path cand(hostPath(dosPath + ext));
            // Only regular files count, so a folder of that name is passed over. Filesystem errors
            // land in ec instead of throwing and count as not found.
            if (fs::is_regular_file(cand, ec)) {
                found = cand;
                break;
            }
        }
        if (!found)
            return failWith("The workbook \"" + shown + "\" cannot be found (as .xlsx or .xls)");
        std::unique_ptr<Workbook> wb;
        try {
            // Only WorkbookError and bad_alloc are turned into automation errors here.
            wb = readWorkbook(found->string());
        } catch (const WorkbookError& e) {
            return failWith("The workbook \"" + found->filename().string() + "\" cannot be opened: " + e.what());
        } catch (const std::bad_alloc&) {
            return failWith("The workbook \"" + found->filename().string() + "\" cannot be opened: out of memory");
        }
        wb->path = fs::absolute(*found, ec).string();
        wb->name = found->filename().string();
        auto book = std::make_shared<Book>();
        book->wb = std::move(wb);
        app_->books.push_back(book);
        app_->activate(book);
        result = Variant(makeWorkbook(app_, book));
        return InvokeResult::ok();
    }

    std::shared_ptr<App> app_;
};

// Works on whichever sheet is active at each call, not on the sheet active when the window object
// was made.
class WindowObj : public Dispatch {
public:
    explicit WindowObj(std::shared_ptr<App> app) : app_(std::move(app)) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        std::string m = upper(member);
        Sheet* sh = app_->activeSheet();
        if (!sh) return failWith("No workbook is open");
        if (kind == InvokeKind::Put) {
            if (args.size() != 1) return badCount();
            const Variant& v = args[0];
            int64_t n;
            bool b;
            // True reuses a split position when one is set; otherwise it freezes above and left of
            // the selection, so a selection at C4 freezes 3 rows and 2 columns. False clears the
            // freeze but keeps the split.
            if (m == "FREEZEPANES") {
                if (!toBool(v, b)) return badType();
                if (!b) {
                    sh->freezeRow = sh->freezeCol = 0;
                } else if (sh->splitRow || sh->splitCol) {
                    sh->freezeRow = sh->splitRow;
                    sh->freezeCol = sh->splitCol;
                } else {
                    sh->freezeRow = sh->selection.r1 - 1;
                    sh->freezeCol = sh->selection.c1 - 1;
                }
                return InvokeResult::ok();
            }
            if (m == "SPLITROW" || m == "SPLITCOLUMN") {
                if (!toInt(v, n) || n < 0) return badType();
                // Negative positions are refused, and large ones are clamped to one less than the
                // sheet's size.
                if (m == "SPLITROW") sh->splitRow = static_cast<uint32_t>(std::min<int64_t>(n, kMaxRows - 1));
                else sh->splitCol = static_cast<uint32_t>(std::min<int64_t>(n, kMaxCols - 1));
                return InvokeResult::ok();
            }
            if (m == "WINDOWSTATE") {
                if (!toInt(v, n)) return badType();
                app_->windowState = static_cast<int>(n);
                return InvokeResult::ok();
            }
            // Accepted and ignored.
            if (m == "SCROLLROW" || m == "SCROLLCOLUMN" || m == "ZOOM" || m == "CAPTION") return InvokeResult::ok();
            return notFound();
        }
        if (m == "FREEZEPANES") { result = Variant(sh->freezeRow > 0 || sh->freezeCol > 0); return InvokeResult::ok(); }
        if (m == "SPLITROW") { result = Variant(static_cast<int64_t>(sh->splitRow)); return InvokeResult::ok(); }
        if (m == "SPLITCOLUMN") { result = Variant(static_cast<int64_t>(sh->splitCol)); return InvokeResult::ok(); }
        if (m == "WINDOWSTATE") { result = Variant(app_->windowState); return InvokeResult::ok(); }
        if (m == "ACTIVATE") return InvokeResult::ok();
        return notFound();
    }

private:
    std::shared_ptr<App> app_;
};

// Root object. Each instance owns a fresh App, so separate creations share no workbooks.
class ApplicationObj : public Dispatch {
public:
    ApplicationObj() : app_(std::make_shared<App>()) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        std::string m = upper(member);
        if (kind == InvokeKind::Put) {
            if (args.size() != 1) return badCount();
            const Variant& v = args[0];
            bool b;
            int64_t n;
            if (m == "VISIBLE") {
                if (!toBool(v, b)) return badType();
                app_->visible = b;
                // Each switch to visible offers newly created unsaved books to the show hook.
                // Books with a path are skipped.
                return b ? showUnsaved() : InvokeResult::ok();
            }
            if (m == "SCREENUPDATING") { if (!toBool(v, b)) return badType(); app_->screenUpdating = b; return InvokeResult::ok(); }
            if (m == "DISPLAYALERTS") { if (!toBool(v, b)) return badType(); app_->displayAlerts = b; return InvokeResult::ok(); }
            if (m == "WINDOWSTATE") { if (!toInt(v, n)) return badType(); app_->windowState = static_cast<int>(n); return InvokeResult::ok(); }
            if (m == "INTERACTIVE" || m == "USERCONTROL" || m == "CUTCOPYMODE" || m == "CALCULATION" ||
                m == "ENABLEEVENTS")
                return InvokeResult::ok();
            return notFound();
        }
        if (m == "WORKBOOKS") { result = Variant(std::make_shared<WorkbooksObj>(app_)); return InvokeResult::ok(); }
        if (m == "ACTIVEWORKBOOK") {
            // With no workbook open, result is left as given.
            if (app_->active) result = Variant(makeWorkbook(app_, app_->active));
            return InvokeResult::ok();
        }
        if (m == "ACTIVESHEET") {
            if (app_->active) result = Variant(makeSheet(SheetRef{app_, app_->active, app_->active->wb->activeSheet}));
            return InvokeResult::ok();
        }
        if (m == "ACTIVEWINDOW") {
            if (app_->active) result = Variant(std::make_shared<WindowObj>(app_));
            return InvokeResult::ok();
        }
        if (m == "SELECTION" || m == "ACTIVECELL") {
            if (!app_->active) return InvokeResult::ok();
            SheetRef ref{app_, app_->active, app_->active->wb->activeSheet};
            Rect r = ref.sheet().selection;
            // ActiveCell collapses the selection to its top-left cell.
            if (m == "ACTIVECELL") r.r2 = r.r1, r.c2 = r.c1;
            result = Variant(makeRange(ref, r));
            return InvokeResult::ok();
        }
        // These members act on the active workbook or its active sheet, through temporary objects
        // built on the spot.
        if (m == "CELLS" || m == "RANGE" || m == "COLUMNS" || m == "ROWS" || m == "WORKSHEETS" || m == "SHEETS") {
            if (!app_->active) return failWith("No workbook is open");
            SheetRef ref{app_, app_->active, app_->active->wb->activeSheet};
            if (m == "WORKSHEETS" || m == "SHEETS") return WorkbookObj(app_, app_->active).invoke(m, kind, args, result);
            return SheetObj(ref).invoke(m, kind, args, result);
        }
        if (m == "VISIBLE") { result = Variant(app_->visible); return InvokeResult::ok(); }
        if (m == "SCREENUPDATING") { result = Variant(app_->screenUpdating); return InvokeResult::ok(); }
        if (m == "DISPLAYALERTS") { result = Variant(app_->displayAlerts); return InvokeResult::ok(); }
        if (m == "WINDOWSTATE") { result = Variant(app_->windowState); return InvokeResult::ok(); }
        if (m == "NAME") { result = Variant("Excel"); return InvokeResult::ok(); }
        if (m == "VERSION") { result = Variant("16.0"); return InvokeResult::ok(); }
        // Drops every book without saving. The object stays usable, and the untitled counter is
        // kept, so the next new book continues the numbering.
        if (m == "QUIT") {
            app_->books.clear();
            app_->active.reset();
            app_->visible = false;
            return InvokeResult::ok();
        }
        return notFound();
    }

private:
    // The hook is copied under the lock and called outside it, so it may call the setters.
    // Unsaved, unshown books are written to temporary files and flagged even when no hook is set.
    // A write failure returns at once, and books already shown keep their flag.
    InvokeResult showUnsaved() {
        ShowWorkbookHook hook;
        {
            std::lock_guard lock(gHookMutex);
            hook = gShowHook;
        }
        for (auto& b : app_->books) {
            if (!b->wb->path.empty() || b->shown) continue;
            std::string path;
            try {
                path = saveToTemp(*b->wb);
            } catch (const WorkbookError& e) {
                return failWith(std::string("The workbook cannot be shown: ") + e.what());
            }
            b->shown = true;
            if (hook) hook(path);
        }
        return InvokeResult::ok();
    }

    std::shared_ptr<App> app_;
};

}  // namespace

void registerSpreadsheetServer() {
    // Each creation builds a new ApplicationObj with its own App state, and 0 reports success.
    registerServer(kSpreadsheetProgId, [](std::shared_ptr<Dispatch>& out) {
        out = std::make_shared<ApplicationObj>();
        return 0;
    });
}

// Replaces the hook; an empty function turns the showing off.
void setShowWorkbookHook(ShowWorkbookHook hook) {
    std::lock_guard lock(gHookMutex);
    gShowHook = std::move(hook);
}

// Replaces the hook; with an empty one, Paste fails as if the clipboard held no text.
void setClipboardTextHook(ClipboardTextHook hook) {
    std::lock_guard lock(gHookMutex);
    gClipboardHook = std::move(hook);
}

std::string hostPath(std::string_view dosPath) {
    // DOS code page 437 bytes are converted to UTF-8 before rdd::resolveFileName maps them onto
    // the host.
    return rdd::resolveFileName(xbase::cp437ToUtf8(dosPath));
}

}  // namespace ole
