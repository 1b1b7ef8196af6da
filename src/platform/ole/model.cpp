/*
 * Serves the workbook model's cells and sheets. A Cell keeps any value as 64 raw bits, either a
 * double or an index such as a text's place in the workbook. CellStore fills itself once from its
 * source, the first time it is changed, sorted or loaded, and then keeps its cells in row-major
 * order, one cell per position. A Sheet's styles come from replaying its format operations in the
 * order they were given. The free functions convert date serials, tell date formats from other
 * formats and measure how wide a cell's value is when shown.
 */
#include "platform/ole/model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ole::xl {

// The bits are copied, not cast, so a double stored by ofNumber comes back unchanged, including
// NaN payloads and negative zero.
double Cell::number() const {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

Cell Cell::ofNumber(uint32_t row, uint32_t col, CellKind kind, double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return ofBits(row, col, kind, b);
}

// The column is kept in 16 bits and the row in 32.
Cell Cell::ofBits(uint32_t row, uint32_t col, CellKind kind, uint64_t bits) {
    Cell c;
    c.row = row;
    c.col = static_cast<uint16_t>(col);
    c.kind = kind;
    c.bits = bits;
    return c;
}

namespace {
// Row-major order: (2,9) comes before (3,1). Every sort and lower_bound in this file uses this
// order, so the store is ordered by it.
bool before(const Cell& a, const Cell& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
}
bool samePlace(const Cell& a, const Cell& b) { return a.row == b.row && a.col == b.col; }
}  // namespace

// Reads the whole sheet from its source once. If reading throws, the partly read cells are dropped
// and source_ stays set, so the next call reads the whole sheet again.
void CellStore::load() const {
    if (!source_) return;
    changed();
    try {
        source_->loadAll(cells_);
    } catch (...) {
        cells_.clear();  // a sheet that cannot be read whole stays unread
        throw;
    }
    // Cells from the source may come in any order and may repeat a position, so the forced sort
    // both orders them and keeps one cell per place.
    source_.reset();
    sorted_ = false;
    sort();
    cells_.shrink_to_fit();
}

void CellStore::append(const Cell& c) {
    load();
    changed();
    // Marks the store unsorted when the new cell does not come strictly after the last one, e.g.
    // (1,5) after (2,1), or (2,3) given twice.
    if (!cells_.empty() && !before(cells_.back(), c)) sorted_ = false;
    cells_.push_back(c);
}

// The sort is stable, so cells at the same position keep the order they were given in, and the
// pass below keeps the last of them. For example, (1,1)=5 appended before (1,1)=7 leaves only 7.
void CellStore::sort() const {
    if (!sorted_) {
        changed();
        std::stable_sort(cells_.begin(), cells_.end(), before);
        // Keep the last cell given for a position.
        std::deque<Cell> out;
        for (const Cell& c : cells_) {
            if (!out.empty() && samePlace(out.back(), c))
                out.back() = c;
            else
                out.push_back(c);
        }
        cells_.swap(out);
        sorted_ = true;
    }
}

void CellStore::finish() {
    load();
    sort();
    cells_.shrink_to_fit();
}

void CellStore::set(const Cell& c) {
    load();
    sort();
    changed();
    // Writing row by row in order only appends. Otherwise a binary search either replaces the cell
    // at the position or inserts a new one there.
    if (cells_.empty() || before(cells_.back(), c)) {  // rows written in order
        cells_.push_back(c);
        return;
    }
    auto it = std::lower_bound(cells_.begin(), cells_.end(), c, before);
    if (it != cells_.end() && samePlace(*it, c))
        *it = c;
    else
        cells_.insert(it, c);
}

void CellStore::erase(uint32_t row, uint32_t col) {
    load();
    sort();
    changed();
    Cell key = Cell::ofBits(row, col, CellKind::Number, 0);
    auto it = std::lower_bound(cells_.begin(), cells_.end(), key, before);
    if (it != cells_.end() && samePlace(*it, key)) cells_.erase(it);
}

// While the source is still set, it answers. Row indexes are stored as uint32_t with kNoCell
// meaning "no cell", so a store of kNoCell cells or more uses a plain binary search instead of the
// row index.
const Cell* CellStore::find(uint32_t row, uint32_t col) const {
    if (source_) return source_->find(row, col);
    if (!sorted_ || cells_.size() >= kNoCell) {  // cells still being read in, or too many to index
        Cell key = Cell::ofBits(row, col, CellKind::Number, 0);
        auto it = std::lower_bound(cells_.begin(), cells_.end(), key, before);
        return it != cells_.end() && samePlace(*it, key) ? &*it : nullptr;
    }
    // The first query of a row builds a column-to-position table for it, so later queries in the
    // same row need no search. For example, row 3 with cells in columns 2 and 5 gives a table of
    // size 6, with entries 2 and 5 set and the rest kNoCell.
    if (row != rowAsked_) {
        rowAsked_ = row;
        rowCells_.clear();
        Cell key = Cell::ofBits(row, 0, CellKind::Number, 0);
        auto it = std::lower_bound(cells_.begin(), cells_.end(), key, before);
        for (; it != cells_.end() && it->row == row; ++it) {
            if (it->col >= rowCells_.size()) rowCells_.resize(it->col + 1u, kNoCell);
            rowCells_[it->col] = static_cast<uint32_t>(it - cells_.begin());
        }
    }
    if (col >= rowCells_.size() || rowCells_[col] == kNoCell) return nullptr;
    return &cells_[rowCells_[col]];
}

bool Style::isDefault() const {
    return !bold && fontName.empty() && fontSize == 0 && !top && !bottom && !left && !right &&
           numFmt.empty() && !valign && !halign;
}

// Two styles that draw the same give the same key. The font name and number format come last, so
// their length is not limited by buf.
std::string Style::key() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d|%g|%d,%d,%d,%d|%d,%d|", bold, fontSize, top, bottom, left, right,
                  valign, halign);
    return buf + fontName + "|" + numFmt;
}

// The first used cell sets the box to that one cell. Later cells only widen it, never shrink it.
void Sheet::extendUsed(uint32_t row, uint32_t col) {
    if (!used) {
        used = true;
        minRow = maxRow = row;
        minCol = maxCol = col;
        return;
    }
    minRow = std::min(minRow, row);
    maxRow = std::max(maxRow, row);
    minCol = std::min(minCol, col);
    maxCol = std::max(maxCol, col);
}

// Lets the cells settle the used range before it is read. A sheet with nothing used gives an empty
// Rect.
Rect Sheet::usedRange() const {
    cells.settleUsedRange();
    if (!used) return Rect{};
    return Rect{minRow, minCol, maxRow, maxCol};
}

// Later format operations override earlier ones for the same property. A border for one edge lands
// only on cells along that edge of its rect: EdgeTop over rows 2 to 4 sets top in row 2 only, and
// InsideHorizontal sets bottom in every row but the last.
Style Sheet::styleAt(uint32_t row, uint32_t col) const {
    Style s;
    for (const FormatOp& op : formats) {
        const Rect& r = op.rect;
        if (!r.contains(row, col)) continue;
        switch (op.what) {
        case FormatOp::Bold: s.bold = op.value != 0; break;
        case FormatOp::FontName: s.fontName = op.text; break;
        case FormatOp::FontSize: s.fontSize = op.number; break;
        case FormatOp::NumberFormat: s.numFmt = op.text; break;
        case FormatOp::VAlign: s.valign = static_cast<uint8_t>(op.value); break;
        case FormatOp::HAlign: s.halign = static_cast<uint8_t>(op.value); break;
        case FormatOp::Border: {
            uint8_t v = static_cast<uint8_t>(op.value);
            switch (op.edge) {
            case EdgeAll: s.top = s.bottom = s.left = s.right = v; break;
            case EdgeTop: if (row == r.r1) s.top = v; break;
            case EdgeBottom: if (row == r.r2) s.bottom = v; break;
            case EdgeLeft: if (col == r.c1) s.left = v; break;
            case EdgeRight: if (col == r.c2) s.right = v; break;
            case InsideHorizontal: if (row != r.r2) s.bottom = v; break;
            case InsideVertical: if (col != r.c2) s.right = v; break;
            default: break;
            }
            break;
        }
        }
    }
    return s;
}

// The last matching operation wins. An empty result stands for the General format.
std::string Sheet::numberFormatAt(uint32_t row, uint32_t col) const {
    std::string f;
    for (const FormatOp& op : formats)
        if (op.what == FormatOp::NumberFormat && op.rect.contains(row, col)) f = op.text;
    return f;
}

// Texts are not merged: each call adds an entry and returns its index, even for a text that is
// already there.
uint64_t Workbook::addString(std::string utf8) {
    strings.push_back(std::move(utf8));
    return strings.size() - 1;
}

// kTransientText selects the workbook's transient text. Any other index past the end gives an
// empty text rather than failing.
const std::string& Workbook::stringAt(uint64_t index) const {
    static const std::string empty;
    if (index == kTransientText) return transient;
    return index < strings.size() ? strings[index] : empty;
}

// In the 1900 system, serials from 1 up to 60 are shifted up one day because that system counts 29
// Feb 1900. Serial 59 becomes 60, serial 61 stays 61, and a time of day below 1 stays as it is.
// The 1904 system adds 1462 days, so serial 0 becomes 1462.
bool serialToAutomation(double serial, bool date1904, double& out) {
    if (!std::isfinite(serial) || serial < 0) return false;
    if (date1904) {
        out = serial + 1462;
    } else if (serial >= 61 || serial < 1) {
        out = serial;
    } else if (serial >= 60) {
        return false;  // 29 Feb 1900, a day the calendar does not have
    } else {
        out = serial + 1;
    }
    return out < 2958466.0;  // up to 31 Dec 9999
}

// Undoes the one-day shift of serialToAutomation for the 1900 system, e.g. 60 becomes 59.
double automationToSerial1900(double serial) {
    if (serial >= 1 && serial < 61) return serial - 1;
    return serial;
}

bool isDateFormatId(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

// Scans the format text up to the first ';', skipping quoted literals and the character after \, _
// and *. A bracket holding one repeated h, m or s (such as [h] or [mm]) is elapsed time and counts
// as a date. Other brackets, such as colours, are skipped.
bool isDateFormatCode(const std::string& code) {
    // Only the first section decides (the one for positive numbers).
    std::string s;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == ';') break;
        if (c == '"') {  // quoted literal
            size_t j = code.find('"', i + 1);
            if (j == std::string::npos) break;
            i = j;
            continue;
        }
        // The character after one of these is literal, spacing or fill, never a date token, so it
        // is stepped over.
        if (c == '\\' || c == '_' || c == '*') {  // escaped, spacing or fill character
            ++i;
            continue;
        }
        if (c == '[') {
            size_t j = code.find(']', i + 1);
            if (j == std::string::npos) break;
            std::string inner = code.substr(i + 1, j - i - 1);
            for (char& ch : inner) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (!inner.empty() && inner.find_first_not_of(inner[0]) == std::string::npos &&
                (inner[0] == 'h' || inner[0] == 'm' || inner[0] == 's'))
                return true;  // elapsed time
            i = j;
            continue;
        }
        s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // "General" and the exponent of scientific formats are no date tokens.
    for (size_t p; (p = s.find("general")) != std::string::npos;) s.erase(p, 7);
    // Blanks the 'e' of an exponent, so "0.00E+00" is not taken for a date while "yyyy-mm-dd"
    // still is.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 'e' && (s[i + 1] == '+' || s[i + 1] == '-')) s[i] = ' ';
    return s.find_first_of("dmyhsge") != std::string::npos;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which is one per code point
// in valid UTF-8.
size_t utf8Length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

size_t displayWidth(const Workbook& wb, const Cell& c) {
    switch (c.kind) {
    case CellKind::Text: {
        // The longest line of the text.
        const std::string& t = wb.stringAt(c.bits);
        size_t best = 0, start = 0;
        // The loop runs while start <= size, so a text ending in a newline also measures its last,
        // empty line.
        while (start <= t.size()) {
            size_t end = t.find('\n', start);
            if (end == std::string::npos) end = t.size();
            best = std::max(best, utf8Length(t.substr(start, end - start)));
            start = end + 1;
        }
        return best;
    }
    case CellKind::Number: {
        char buf[40];
        double v = c.number();
        // Whole numbers below 1e11 are shown without a fraction: 1234 gives 4. Others use %.10G:
        // 0.5 gives "0.5", which is 3.
        if (v == std::floor(v) && std::fabs(v) < 1e11)
            std::snprintf(buf, sizeof buf, "%.0f", v);
        else
            std::snprintf(buf, sizeof buf, "%.10G", v);
        return std::strlen(buf);
    }
    // A whole-day date is counted as 10 characters and a date with a time of day as 19. A logical
    // is 4 when true and 5 when false, and every error is 7.
    case CellKind::Date: return c.number() == std::floor(c.number()) ? 10 : 19;
    case CellKind::Logical: return c.bits ? 4 : 5;
    case CellKind::Error: return 7;
    }
    return 0;
}

}  // namespace ole::xl
