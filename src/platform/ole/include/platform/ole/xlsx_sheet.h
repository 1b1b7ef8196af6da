// Worksheets of an xlsx package: the handler that turns a sheet's XML into
// cells, and the sheet that serves its cells from the file as it is read.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/ole/xlsx_parts.h"

namespace ole::xl::xlsx {

// ---- worksheets -----------------------------------------------------------

// Receives a sheet's cells as they are parsed, in file order.
class CellSink {
public:
    virtual ~CellSink() = default;
    // text: the cell's own text (the sink sets c.bits), or nullptr.
    virtual void cell(Cell& c, std::string* text) = 0;
};

// Keeps every cell, its texts in the workbook.
struct StoreSink : CellSink {
    Workbook& wb;
    std::deque<Cell>* out = nullptr;
    CellStore* store = nullptr;
    StoreSink(Workbook& w, std::deque<Cell>* o, CellStore* s) : wb(w), out(o), store(s) {}
    void cell(Cell& c, std::string* text) override {
        if (text) c.bits = wb.addString(std::move(*text));
        if (out) out->push_back(c);
        else store->append(c);
    }
};

// A sheet whose rows a thread of its own reads ahead; stopReading() ends
// that thread (the sheet starts its part again when asked next).
class ReadingAhead {
public:
    virtual void stopReading() = 0;

protected:
    ~ReadingAhead() = default;
};

// What the sheets of one workbook share.
struct BookFacts {
    std::unique_ptr<Package> pkg;
    std::vector<uint64_t> shared;  // shared text index -> workbook text index
    std::vector<bool> dateStyles;
    bool date1904 = false;
    bool fullCalcOnLoad = false;
    // What is left of the limits for cells and texts kept in memory.
    uint64_t cellBudget = 0, stringBudget = 0;
    // The sheets reading ahead, the one that started last at the end: a
    // workbook of many sheets keeps only kMaxReadingAhead threads going.
    static constexpr size_t kMaxReadingAhead = 4;
    std::vector<ReadingAhead*> readingAhead;
};

// A sheet's XML to cells, in file order. A formula without a computed
// result stops the parse with `uncomputed` naming its cell.
class SheetHandler : public XmlHandler {
public:
    // used: the sheet whose used range the cells extend (nullptr: none).
    // The budgets count the cells given to the sink and their own texts.
    // scanOnly: only where the cells are, for the used range and the order
    // of the rows; the sink gets each cell with a value (a <v> element, an
    // inline text), without the value. The parser need not report texts.
    SheetHandler(CellSink& sink, Sheet* used, const BookFacts& facts, uint64_t& cellBudget,
                 uint64_t& stringBudget, bool scanOnly = false)
        : sink_(sink), used_(used), shared_(facts.shared), dateStyles_(facts.dateStyles),
          date1904_(facts.date1904), fullCalc_(facts.fullCalcOnLoad), scanOnly_(scanOnly),
          cellBudget_(cellBudget), stringBudget_(stringBudget) {}

    std::string uncomputed;  // "E2"
    uint32_t uncomputedRow = 0;

    static std::string columnLetters(uint32_t c) {
        std::string s;
        for (; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
        return s;
    }

    void start(std::string_view local, const char** a) override {
        if (inCell_) {
            if (local == "v") {
                inValue_ = true;
                valueSeen_ = true;  // what scanning goes by: it skips the texts
            } else if (local == "f") {
                hasFormula_ = true;
            } else if (local == "is") {
                inInline_ = true;
                hasInline_ = true;
                collector_.reset();
            } else if (inInline_) {
                collector_.start(local);
            }
            return;
        }
        if (local == "sheetData") {
            inData_ = true;
        } else if (local == "row" && inData_) {
            uint64_t r;
            if (const char* v = attr(a, "r")) {
                if (!parseUInt(v, r) || r == 0 || r > kMaxRows) return fail("a row number is out of range");
                row_ = static_cast<uint32_t>(r);
            } else {
                if (row_ >= kMaxRows) return fail("a row number is out of range");
                ++row_;
            }
            col_ = 0;
        } else if (local == "c" && inData_) {
            startCell(a);
        }
    }

    void end(std::string_view local) override {
        if (inCell_) {
            if (local == "c") return endCell();
            if (local == "v") inValue_ = false;
            else if (local == "is") inInline_ = false;
            else if (inInline_) collector_.end(local);
            return;
        }
        if (local == "sheetData") inData_ = false;
    }

    void text(const char* s, int len) override {
        if (inValue_) {
            value_.append(s, static_cast<size_t>(len));
            if (value_.size() > kMaxTextChars * 4 + 64) fail("a value is longer than 32767 characters");
        } else if (inInline_) {
            if (!collector_.text(s, len)) fail("a text is longer than 32767 characters");
        }
    }

private:
    void startCell(const char** a) {
        inCell_ = true;
        hasFormula_ = hasInline_ = valueSeen_ = false;
        value_.clear();
        type_ = Type::Number;
        styled_ = false;
        style_ = 0;
        // The cell's own attributes are unqualified: "r", "t" and "s".
        const char *ref = nullptr, *type = nullptr, *style = nullptr;
        for (const char** at = a; *at; at += 2) {
            const char* n = at[0];
            if (n[0] == '\0' || n[1] != '\0') continue;
            if (n[0] == 'r') ref = at[1];
            else if (n[0] == 't') type = at[1];
            else if (n[0] == 's') style = at[1];
        }
        uint32_t r = row_ == 0 ? 1 : row_, c = col_ + 1;
        if (ref) {
            if (!parseCellRef(ref, r, c)) return fail(std::string("the cell reference \"") + ref + "\" is not valid");
        } else if (c > kMaxCols) {
            return fail("a cell lies beyond the last column");
        }
        if (row_ == 0) row_ = r;
        cellRow_ = r;
        cellCol_ = c;
        col_ = c;
        if (type) type_ = typeOf(type);
        if (style) {
            uint64_t idx = 0;
            if (parseUInt(style, idx) && idx < dateStyles_.size()) style_ = static_cast<size_t>(idx);
            styled_ = idx != 0;
        }
    }

    void endCell() {
        inCell_ = inValue_ = inInline_ = false;
        bool has = false;
        ownText_ = false;
        Cell cell{};
        if (scanOnly_) return scanCell();
        if (hasFormula_ && type_ != Type::FormulaText && type_ != Type::Inline &&
            (value_.empty() || (fullCalc_ && type_ == Type::Number && value_ == "0"))) {
            uncomputed = columnLetters(cellCol_) + std::to_string(cellRow_);
            uncomputedRow = cellRow_;
            return fail("formulas whose results were never computed: cell " + uncomputed);
        }
        if (type_ == Type::Inline) {
            if (hasInline_) {
                bool tooLong = false;
                std::string s = collector_.take(tooLong);
                if (tooLong) return fail("a text is longer than 32767 characters");
                has = addText(cell, std::move(s));
                if (!has) return;
            }
        } else if (type_ == Type::Shared) {
            if (!value_.empty()) {
                uint64_t idx;
                if (!parseUInt(value_, idx) || idx >= shared_.size())
                    return fail("a cell refers to a shared text that does not exist");
                cell = Cell::ofBits(cellRow_, cellCol_, CellKind::Text, shared_[idx]);
                has = true;
            }
        } else if (type_ == Type::FormulaText) {
            // A formula's text result; an empty result is still a value.
            if (!value_.empty() || hasFormula_) {
                std::string s = unescapeOoxml(value_);
                if (utf8Length(s) > kMaxTextChars) return fail("a text is longer than 32767 characters");
                if (!addText(cell, std::move(s))) return;
                has = true;
            }
        } else if (type_ == Type::Logical) {
            if (!value_.empty()) {
                bool v = value_ == "1" || lower(value_) == "true";
                cell = Cell::ofBits(cellRow_, cellCol_, CellKind::Logical, v ? 1 : 0);
                has = true;
            }
        } else if (type_ == Type::Error) {
            if (!value_.empty()) {
                uint32_t code = static_cast<uint32_t>(errorCodeOf(value_));
                cell = Cell::ofBits(cellRow_, cellCol_, CellKind::Error, code);
                has = true;
            }
        } else if (type_ == Type::Date) {
            if (!value_.empty()) {
                double serial;
                if (parseIsoDate(value_, serial)) {
                    cell = Cell::ofNumber(cellRow_, cellCol_, CellKind::Date, serial);
                    has = true;
                } else {
                    if (!addText(cell, value_)) return;
                    has = true;
                }
            }
        } else {  // "n", absent or unknown
            if (!value_.empty()) {
                double v;
                if (!parseDouble(value_, v)) return fail("the number \"" + value_.substr(0, 40) + "\" is not valid");
                double serial;
                if (style_ < dateStyles_.size() && dateStyles_[style_] && serialToAutomation(v, date1904_, serial))
                    cell = Cell::ofNumber(cellRow_, cellCol_, CellKind::Date, serial);
                else
                    cell = Cell::ofNumber(cellRow_, cellCol_, CellKind::Number, v);
                has = true;
            }
        }
        if (has) {
            if (cellBudget_ == 0) return fail("the workbook has too many cells");
            --cellBudget_;
            sink_.cell(cell, ownText_ ? &text_ : nullptr);
        }
        if (used_ && (has || styled_)) used_->extendUsed(cellRow_, cellCol_);
    }

    // Whether the cell has a value, as endCell() would find; what the value
    // is and whether it is valid is left to reading the cells.
    void scanCell() {
        bool has = type_ == Type::Inline ? hasInline_ : valueSeen_ || (type_ == Type::FormulaText && hasFormula_);
        if (has) {
            Cell cell = Cell::ofBits(cellRow_, cellCol_, CellKind::Number, 0);
            sink_.cell(cell, nullptr);
        }
        if (used_ && (has || styled_)) used_->extendUsed(cellRow_, cellCol_);
    }

    bool addText(Cell& cell, std::string s) {
        constexpr uint64_t kTextOverhead = SharedStringsHandler::kTextOverhead;
        if (s.size() + kTextOverhead > stringBudget_) {
            fail("its texts are too large");
            return false;
        }
        stringBudget_ -= s.size() + kTextOverhead;
        cell = Cell::ofBits(cellRow_, cellCol_, CellKind::Text, 0);
        text_ = std::move(s);
        ownText_ = true;
        return true;
    }

    CellSink& sink_;
    Sheet* used_;
    const std::vector<uint64_t>& shared_;
    const std::vector<bool>& dateStyles_;
    bool date1904_, fullCalc_, scanOnly_;
    uint64_t& cellBudget_;
    uint64_t& stringBudget_;
    TextCollector collector_;
    bool inData_ = false, inCell_ = false, inValue_ = false, inInline_ = false;
    bool hasFormula_ = false, hasInline_ = false, styled_ = false, valueSeen_ = false;
    uint32_t row_ = 0, col_ = 0, cellRow_ = 0, cellCol_ = 0;
    size_t style_ = 0;
    // The cell's "t": what its value is. A type the reader does not know
    // reads as a number, but is no "n" for a library's 0.
    enum class Type : uint8_t { Number, Shared, Inline, FormulaText, Logical, Error, Date, Unknown };
    static Type typeOf(std::string_view t) {
        if (t == "n") return Type::Number;
        if (t == "s") return Type::Shared;
        if (t == "inlineStr") return Type::Inline;
        if (t == "str") return Type::FormulaText;
        if (t == "b") return Type::Logical;
        if (t == "e") return Type::Error;
        if (t == "d") return Type::Date;
        return Type::Unknown;
    }
    Type type_ = Type::Number;
    std::string value_;
    std::string text_;  // the cell's own text
    bool ownText_ = false;
};

// Serves the cells of the sheet in `part` from the file as it is read
// (see xlsx_sheet.cpp); it makes `sheet`'s used range true when asked.
std::shared_ptr<CellSource> streamedSheet(Workbook& wb, Sheet& sheet, std::shared_ptr<BookFacts> facts,
                                          std::string part);

}  // namespace ole::xl::xlsx
