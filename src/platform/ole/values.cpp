// Helpers of the spreadsheet server: arguments, addresses, cell values
// and files.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/ole/reader.h"
#include "platform/ole/server_p.h"
#include "platform/os/paths.h"
#include "platform/rdd/filename.h"
#include "platform/xbase/text.h"

namespace ole {
namespace srv {

// Member names and sheet names are compared after passing through this upper-casing.
std::string upper(std::string_view s) { return xbase::upperAZ(s); }

InvokeResult notFound() { return InvokeResult::fail(hr::DISP_E_MEMBERNOTFOUND); }
InvokeResult badCount() { return InvokeResult::fail(hr::DISP_E_BADPARAMCOUNT); }
InvokeResult badType() { return InvokeResult::fail(hr::DISP_E_TYPEMISMATCH); }
InvokeResult failWith(const std::string& utf8Text) {
    // The UTF-8 message is converted to CP437 before it is raised as an exception with kSource as
    // its source.
    return InvokeResult::raise(xbase::cp437FromUtf8(utf8Text), kSource);
}

InvokeResult readFailed(const Workbook& wb, const std::exception& e) {
    return failWith(readFailureText(wb.name, e));
}

bool toInt(const Variant& v, int64_t& out) {
    switch (v.kind()) {
    // Doubles round to the nearest integer, with halves away from zero: 2.5 gives 3 and -2.5 gives
    // -3. The negated test rejects NaN as well as any magnitude of 9e15 or more.
    case Variant::Kind::Integer: out = v.integer(); return true;
    case Variant::Kind::Double: {
        double d = v.number();
        if (!(std::fabs(d) < 9e15)) return false;
        out = static_cast<int64_t>(std::llround(d));
        return true;
    }
    // Logical True maps to -1 and False to 0.
    case Variant::Kind::Logical: out = v.logical() ? -1 : 0; return true;
    case Variant::Kind::Text: {
        const std::string& t = v.text();
        // Text must be a whole decimal integer. "12" passes, but "12a", " 12" and "+3" fail,
        // because from_chars takes no leading blank or '+'.
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        return ec == std::errc() && p == t.data() + t.size();
    }
    default: return false;
    }
}

bool toBool(const Variant& v, bool& out) {
    int64_t n;
    if (v.isLogical()) { out = v.logical(); return true; }
    // Any nonzero integer is true, so "0" gives false and "5" gives true.
    if (toInt(v, n)) { out = n != 0; return true; }
    return false;
}

bool toDouble(const Variant& v, double& out) {
    if (v.kind() == Variant::Kind::Integer || v.kind() == Variant::Kind::Double) {
        out = v.number();
        return true;
    }
    if (v.isText()) {
        const std::string& t = v.text();
        // Text must parse completely as a floating-point number, without a leading '+' or blank.
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        return ec == std::errc() && p == t.data() + t.size();
    }
    return false;
}

// Column letters ("A", "AK") to a number; 0 when not letters or too far.
uint32_t columnOfLetters(std::string_view s) {
    // At most three letters are read. For example, "AK" gives 1*26 + 11 = 37, and a result above
    // kMaxCols gives 0.
    if (s.empty() || s.size() > 3) return 0;
    uint32_t c = 0;
    for (char ch : s) {
        if (!std::isalpha(static_cast<unsigned char>(ch))) return 0;
        c = c * 26 + static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(ch)) - 'A' + 1);
    }
    return c <= kMaxCols ? c : 0;
}

std::string lettersOfColumn(uint32_t c) {
    std::string s;
    // Column numbers are written in base 26 with digits 1..26. For example, 28 gives 'B' and then
    // leaves 1, which gives 'A', so the result is "AB". A value of 0 gives "".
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

// Every '$' is dropped wherever it stands. What remains must be letters followed by digits, so
// "1A" fails. Rows run from 1 to kMaxRows, checked digit by digit, so long digit strings cannot
// overflow, and "A0" fails.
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
        // A single part without a colon must name a full cell, so "A" or "3" alone fails.
        if (!a.row || !a.col) return false;
        b = a;
    } else if (!parseRefPart(addr.substr(colon + 1), b)) {
        return false;
    }
    // Both parts must leave the same coordinate open, so "A:3" fails. An open coordinate spans its
    // whole range, so "A:C" covers rows 1..kMaxRows. Corners are sorted, so "C3:A1" gives A1:C3.
    if ((a.row == 0) != (b.row == 0) || (a.col == 0) != (b.col == 0)) return false;
    out.r1 = a.row ? std::min(a.row, b.row) : 1;
    out.r2 = a.row ? std::max(a.row, b.row) : kMaxRows;
    out.c1 = a.col ? std::min(a.col, b.col) : 1;
    out.c2 = a.col ? std::max(a.col, b.col) : kMaxCols;
    return true;
}

std::string addressOf(const Rect& r) {
    auto cell = [](uint32_t row, uint32_t col) {
        return "$" + lettersOfColumn(col) + "$" + std::to_string(row);
    };
    // Addresses are always absolute, and a single cell has no colon: "$B$2" or "$A$1:$C$3".
    if (r.r1 == r.r2 && r.c1 == r.c2) return cell(r.r1, r.c1);
    return cell(r.r1, r.c1) + ":" + cell(r.r2, r.c2);
}

// Automation date serial to a Date or DateTime variant.
Variant dateVariant(double serial) {
    double days = std::floor(serial);
    // The serial is split into whole days and milliseconds. A fraction that rounds to a full day
    // moves to the next day with 0 ms. For example, 1.5 gives day 1 at 43200000 ms, a DateTime,
    // while 2.0 gives a plain Date.
    long long ms = std::llround((serial - days) * 86400000.0);
    if (ms >= 86400000) {
        days += 1;
        ms = 0;
    }
    int32_t julian = static_cast<int32_t>(days) + kSerialEpochJulian;
    if (ms == 0) return Variant(xbase::Date::fromJulian(julian));
    return Variant(xbase::DateTime{julian, static_cast<int32_t>(ms)});
}

double serialOf(const Variant& v) {
    xbase::DateTime dt = v.dateTime();
    // This is the inverse of dateVariant: days from the epoch plus the time as a fraction of a
    // day.
    return (dt.julian - kSerialEpochJulian) + dt.millis / 86400000.0;
}

bool parsePlainNumber(const std::string& s, double& out) {
    if (s.empty()) return false;
    size_t i = 0;
    if (s[0] == '-' || s[0] == '+') i = 1;
    bool digits = false, dot = false;
    // The scan allows an optional sign, digits, at most one dot and an exponent only after a
    // digit. At 'e' it stops and leaves the rest to from_chars. So "1,5" and "e5" fail, and ".5"
    // and "1e5" pass.
    for (; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) digits = true;
        else if (s[i] == '.' && !dot) dot = true;
        else if ((s[i] == 'e' || s[i] == 'E') && digits) break;
        else return false;
    }
    if (!digits) return false;
    // A leading '+' is skipped because from_chars rejects it. A bare "1e" fails because from_chars
    // stops before the 'e'.
    const char* b = s.data() + (s[0] == '+' ? 1 : 0);
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

namespace {

bool isAscii(std::string_view s) {
    for (unsigned char ch : s)
        if (ch >= 0x80) return false;
    return true;
}

// A text of the book's table: short ones fit the Variant itself; longer ones
// are shared, the book kept alive by the value.
Variant tableText(const std::shared_ptr<Book>& book, uint64_t index) {
    const Workbook& wb = *book->wb;
    // An index beyond the string table yields empty text.
    if (index >= wb.strings.size()) return Variant(std::string());
    const std::string& utf8 = wb.strings[index];
    std::vector<uint8_t>& forms = book->textForms;
    if (forms.size() <= index) forms.resize(wb.strings.size(), Book::Unseen);
    uint8_t& form = forms[index];
    // Each string's form is decided once and remembered in textForms by index.
    if (form == Book::Unseen) form = isAscii(utf8) ? Book::Ascii : Book::Converted;
    if (form == Book::Ascii) {
        constexpr size_t kInPlace = 15;  // what a std::string holds without allocating
        if (utf8.size() <= kInPlace) return Variant(std::string(utf8));
        // The aliasing shared_ptr points into the table but owns the book, so the text stays valid
        // while the Variant lives.
        return Variant(std::shared_ptr<const std::string>(book, &utf8));
    }
    // Non-ASCII text is converted to CP437 and cached in a slot chosen by index modulo the slot
    // count. A slot holds one index at a time, so two indices that share a slot replace each
    // other's cached text.
    Book::ConvertedText& slot = book->converted[index % book->converted.size()];
    if (!slot.cp437 || slot.index != index) {
        slot.index = index;
        slot.cp437 = std::make_shared<const std::string>(xbase::cp437FromUtf8(utf8));
    }
    return Variant(slot.cp437);
}

}  // namespace

Variant cellValue(const std::shared_ptr<Book>& book, const Cell* c) {
    if (!c) return Variant();
    switch (c->kind) {
    case CellKind::Number: return Variant(c->number());
    case CellKind::Date: return dateVariant(c->number());
    case CellKind::Text:
        // A cell marked kTransientText reads the workbook's transient text instead of a table
        // entry.
        if (c->bits == Workbook::kTransientText) return Variant::textFromUtf8(book->wb->transient);
        return tableText(book, c->bits);
    case CellKind::Logical: return Variant(c->bits != 0);
    case CellKind::Error: return Variant::error(static_cast<int32_t>(static_cast<uint32_t>(c->bits)));
    }
    return Variant();
}

// Stores v at (row, col); returns an error text or "".
std::string storeValue(Workbook& wb, Sheet& sh, uint32_t row, uint32_t col, const Variant& v) {
    switch (v.kind()) {
    case Variant::Kind::Empty:
    // Empty or Null clears the cell and leaves the used range as it is.
    case Variant::Kind::Null: sh.cells.erase(row, col); return "";
    case Variant::Kind::Integer:
    case Variant::Kind::Double: sh.cells.set(Cell::ofNumber(row, col, CellKind::Number, v.number())); break;
    case Variant::Kind::Error:
        sh.cells.set(Cell::ofBits(row, col, CellKind::Error, static_cast<uint32_t>(v.errorCode())));
        break;
    case Variant::Kind::Date:
    case Variant::Kind::DateTime: {
        double serial = serialOf(v);
        // A date before serial 0 is refused. The early returns write nothing.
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
    // Kinds not listed here are refused, and the cell keeps its old content.
    default: return "the value cannot be stored in a cell";
    }
    sh.extendUsed(row, col);
    return "";
}

// Writes a never-saved workbook to a new file in the temporary folder.
std::string saveToTemp(const Workbook& wb) {
    std::string base = wb.name.empty() ? "Book" : wb.name;
    // Slashes in the book name become '_' so the name stays one path component.
    for (char& c : base)
        if (c == '/' || c == '\\') c = '_';
    std::string pattern = os::tempFolder(true) + "/" + base + "-XXXXXX.xlsx";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // The suffix length 5 keeps ".xlsx" while XXXXXX is replaced. The file is created to reserve a
    // unique name, closed, and then written by writeXlsx.
    int fd = ::mkstemps(buf.data(), 5);
    if (fd < 0) throw WorkbookError("no file can be made in the temporary folder");
    ::close(fd);
    std::string path(buf.data());
    writeXlsx(wb, path);
    return path;
}

// A name ending in a bare "." does not count as having an extension.
bool hasExtension(const fs::path& p) { return p.has_extension() && p.extension() != "."; }

// Whether the last component of a DOS path has an extension.
bool dosHasExtension(const std::string& dosPath) {
    // The last component follows the final '\', '/' or ':', and any dot in it counts. So "a.b\c"
    // has no extension, while ".profile" has one.
    size_t start = dosPath.find_last_of("\\/:");
    std::string last = dosPath.substr(start == std::string::npos ? 0 : start + 1);
    return last.find('.') != std::string::npos;
}

}  // namespace srv

std::string hostPath(std::string_view dosPath) {
    // Delegates the conversion to rdd::resolveFileName.
    return rdd::resolveFileName(dosPath);
}

}  // namespace ole
