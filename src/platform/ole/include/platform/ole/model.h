// The spreadsheet server's in-memory workbook: sheets of cells kept compact
// (16 bytes a cell, texts in one table per workbook), the used range, and
// the formatting that a written workbook carries until it is saved.
//
// Rows and columns are 1-based, as the object model counts them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ole::xl {

constexpr uint32_t kMaxRows = 1048576;
constexpr uint32_t kMaxCols = 16384;
// Excel's limit on the characters of one cell text.
constexpr size_t kMaxTextChars = 32767;

enum class CellKind : uint8_t {
    Number,   // bits: double
    Date,     // bits: double, an automation date serial (0 = 30 Dec 1899)
    Text,     // bits: index into Workbook::strings
    Logical,  // bits: 0 or 1
    Error,    // bits: int32 error code (negative)
};

struct Cell {
    uint32_t row;
    uint16_t col;
    CellKind kind;
    uint8_t reserved = 0;
    uint64_t bits;

    double number() const;
    static Cell ofNumber(uint32_t row, uint32_t col, CellKind kind, double v);
    static Cell ofBits(uint32_t row, uint32_t col, CellKind kind, uint64_t bits);
};
static_assert(sizeof(Cell) == 16);

// Where a sheet read from a file keeps its cells instead of memory: it
// serves single cells as the sheet is read forward and loads them all only
// when the whole sheet is needed. A file that turns out damaged while it is
// read makes these calls throw (xl::WorkbookError, reader.h).
class CellSource {
public:
    virtual ~CellSource() = default;
    // The cell at (row, col) or nullptr; valid until the next call.
    virtual const Cell* find(uint32_t row, uint32_t col) = 0;
    // Every cell, in any order (texts added to the workbook).
    virtual void loadAll(std::deque<Cell>& out) = 0;
    // Makes the sheet's used range true.
    virtual void settleUsedRange() {}
};

// Cells sorted by row, then column; one cell per position.
class CellStore {
public:
    // Serves cells from src until the whole store is needed (cells(),
    // size(), or any change), when they are loaded into memory.
    void setSource(std::shared_ptr<CellSource> src) { source_ = std::move(src); }
    bool streamed() const { return source_ != nullptr; }
    void settleUsedRange() const {
        if (source_) source_->settleUsedRange();
    }

    // Reading: cells arrive mostly in order; finish() sorts them and keeps
    // the last cell given for a position.
    void append(const Cell& c);
    void finish();
    size_t size() const { load(); return cells_.size(); }

    // Writing: puts or replaces the cell at its position.
    void set(const Cell& c);
    void erase(uint32_t row, uint32_t col);

    const Cell* find(uint32_t row, uint32_t col) const;
    const std::deque<Cell>& cells() const { load(); return cells_; }

private:
    void load() const;
    void sort() const;
    void changed() const { rowAsked_ = 0; }
    // A deque grows block by block: a large sheet never needs its cells
    // twice over in memory, as a doubling vector would while it grows.
    mutable std::deque<Cell> cells_;
    mutable bool sorted_ = true;
    mutable std::shared_ptr<CellSource> source_;
    // The row asked last (0: none), its cells' positions by column
    // (kNoCell where none): a sheet is read cell by cell along its rows.
    static constexpr uint32_t kNoCell = ~uint32_t{0};
    mutable uint32_t rowAsked_ = 0;
    mutable std::vector<uint32_t> rowCells_;
};

struct Rect {
    uint32_t r1 = 1, c1 = 1, r2 = 1, c2 = 1;  // inclusive
    uint32_t rows() const { return r2 - r1 + 1; }
    uint32_t cols() const { return c2 - c1 + 1; }
    bool contains(uint32_t r, uint32_t c) const { return r >= r1 && r <= r2 && c >= c1 && c <= c2; }
    bool wholeColumns() const { return r1 == 1 && r2 == kMaxRows; }
    bool wholeRows() const { return c1 == 1 && c2 == kMaxCols; }
};

// Border edges, numbered as the object model numbers them.
enum BorderEdge { EdgeAll = 0, EdgeLeft = 7, EdgeTop = 8, EdgeBottom = 9, EdgeRight = 10,
                  InsideVertical = 11, InsideHorizontal = 12 };

// One formatting call on a range, kept in call order and applied at save.
struct FormatOp {
    enum What : uint8_t { Bold, FontName, FontSize, Border, NumberFormat, VAlign, HAlign } what;
    Rect rect;
    int edge = 0;      // Border: BorderEdge
    int value = 0;     // Bold: 0/1; Border: the line style (lxw border id); V/HAlign: lxw id
    double number = 0; // FontSize
    std::string text;  // FontName, NumberFormat (UTF-8)
};

// The effective format of one cell (lxw identifiers for lines and alignment).
struct Style {
    bool bold = false;
    std::string fontName;
    double fontSize = 0;
    uint8_t top = 0, bottom = 0, left = 0, right = 0;
    std::string numFmt;
    uint8_t valign = 0, halign = 0;
    bool isDefault() const;
    std::string key() const;
};

struct Sheet {
    std::string name;  // UTF-8
    CellStore cells;
    // The used range: cells with a value or a style (read) or with a value
    // or a format (written).
    bool used = false;
    uint32_t minRow = 0, maxRow = 0, minCol = 0, maxCol = 0;
    void extendUsed(uint32_t row, uint32_t col);
    Rect usedRange() const;  // A1 when nothing is used

    std::map<uint32_t, double> columnWidths;  // in characters
    std::vector<FormatOp> formats;
    Rect selection;             // the selected cells
    uint32_t splitRow = 0, splitCol = 0;
    uint32_t freezeRow = 0, freezeCol = 0;  // rows/columns frozen above/left

    // The style of a cell from the format calls that cover it.
    Style styleAt(uint32_t row, uint32_t col) const;
    // The number format that applies to a cell ("" for General).
    std::string numberFormatAt(uint32_t row, uint32_t col) const;
};

struct Workbook {
    // UTF-8, grown block by block. Texts are only ever added, never changed
    // or moved once cells are read: cell values share them where they are.
    std::deque<std::string> strings;
    std::vector<std::unique_ptr<Sheet>> sheets;
    size_t activeSheet = 0;
    std::string path;  // the file it was opened from or saved to ("" when none)
    std::string name;  // "Book1", "vou.xlsx"

    // A text cell whose text is `transient` (a text a CellSource holds
    // only while it is read) carries this index.
    static constexpr uint64_t kTransientText = ~uint64_t{0};
    mutable std::string transient;

    uint64_t addString(std::string utf8);
    const std::string& stringAt(uint64_t index) const;
};

// Automation date serials and calendar days.
constexpr int32_t kSerialEpochJulian = 2415019;  // 30 Dec 1899
// A stored spreadsheet serial as an automation date serial: the 1900 system
// counts a 29 Feb 1900 that never was (serial 60) and is one day off before
// it; the 1904 system starts 1462 days later. Returns false when the serial
// is no date the spreadsheet can show (negative, 60 in 1900, past 9999).
bool serialToAutomation(double serial, bool date1904, double& out);
// And back to a 1900-system serial for writing.
double automationToSerial1900(double serial);

// Whether a number format shows a date or a time: built-in ids 14-22, 27-36,
// 45-47, 50-58, or a format code with date/time tokens outside quoted text,
// escapes and brackets ([h], [m], [s] elapsed times count).
bool isDateFormatId(int id);
bool isDateFormatCode(const std::string& code);

// The text a cell shows in General format, as wide as column fitting uses.
size_t displayWidth(const Workbook& wb, const Cell& c);
// Code points of UTF-8 text.
size_t utf8Length(const std::string& s);

}  // namespace ole::xl
