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

// Keeps nothing: tells whether the cells come row by row.
struct ScanSink : CellSink {
    // The highest row seen so far; a cell with a smaller row, as in rows 1, 3, 2, clears ordered
    // for good.
    uint32_t lastRow = 0;
    bool ordered = true;
    // The text is left untouched and c.bits is not set, since no cell is kept.
    void cell(Cell& c, std::string*) override {
        if (c.row < lastRow) ordered = false;
        lastRow = std::max(lastRow, c.row);
    }
};

// Keeps every cell, its texts in the workbook.
struct StoreSink : CellSink {
    // Each cell's own text is moved into the workbook by addString, and the index it returns
    // becomes the cell's bits.
    Workbook& wb;
    std::deque<Cell>* out = nullptr;
    CellStore* store = nullptr;
    // out is used when set and store otherwise, so at least one of them must be non-null.
    StoreSink(Workbook& w, std::deque<Cell>* o, CellStore* s) : wb(w), out(o), store(s) {}
    void cell(Cell& c, std::string* text) override {
        if (text) c.bits = wb.addString(std::move(*text));
        if (out) out->push_back(c);
        else store->append(c);
    }
};

// Turns a worksheet part into cells: flags track the sheetData, row, c, v, f and is nesting,
// startCell records a cell's position, type and style, text gathers its value, and endCell builds
// one Cell from the type and hands it to the sink. The two budgets are references owned by the
// caller, so they keep counting down across every sheet parsed with them, and any failure goes
// through fail.
class SheetHandler : public XmlHandler {
public:
    // used: the sheet whose used range the cells extend (nullptr: none).
    SheetHandler(CellSink& sink, Sheet* used, const std::vector<uint64_t>& shared,
                 const std::vector<bool>& dateStyles, bool date1904, uint64_t& cellBudget,
                 uint64_t& stringBudget)
        : sink_(sink), used_(used), shared_(shared), dateStyles_(dateStyles), date1904_(date1904),
          cellBudget_(cellBudget), stringBudget_(stringBudget) {}

    // Inside a cell only v, f and is change state; every element nested in an inline string is
    // passed to the collector, which gathers its text.
    void start(std::string_view local, const char** a) override {
        if (inCell_) {
            if (local == "v") {
                inValue_ = true;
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
            // A row with r jumps to that row; a row without it follows the previous one, so r="5"
            // and then a bare row give 5 and 6. Both paths cap at kMaxRows.
            uint64_t r;
            if (const char* v = attr(a, "r")) {
                if (!parseUInt(v, r) || r == 0 || r > kMaxRows) return fail("a row number is out of range");
                row_ = static_cast<uint32_t>(r);
            } else {
                if (row_ >= kMaxRows) return fail("a row number is out of range");
                ++row_;
            }
            // Columns restart in each row, so a bare c in a new row is column 1.
            col_ = 0;
        } else if (local == "c" && inData_) {
            startCell(a);
        }
    }

    void end(std::string_view local) override {
        if (inCell_) {
            // The closing c builds the cell; inner closings only clear their own flag.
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
            // The bound is in bytes: four per character, the longest UTF-8 sequence, plus 64, so
            // it stops runaway values early; the exact character count for "str" cells is checked
            // in endCell.
            if (value_.size() > kMaxTextChars * 4 + 64) fail("a value is longer than 32767 characters");
        } else if (inInline_) {
            if (!collector_.text(s, len)) fail("a text is longer than 32767 characters");
        }
    }

private:
    void startCell(const char** a) {
        inCell_ = true;
        // Per-cell state is reset here, since one handler serves every cell of the sheet; a cell
        // with no t reads as a number.
        hasFormula_ = hasInline_ = false;
        value_.clear();
        type_ = "n";
        styled_ = false;
        style_ = 0;
        // Without r a cell takes the next column of its row, or row 1 when no row element came
        // first; after r="C4", a bare c is D4.
        uint32_t r = row_ == 0 ? 1 : row_, c = col_ + 1;
        if (const char* ref = attr(a, "r")) {
            if (!parseCellRef(ref, r, c)) return fail(std::string("the cell reference \"") + ref + "\" is not valid");
        } else if (c > kMaxCols) {
            return fail("a cell lies beyond the last column");
        }
        // A cell before any row sets the current row, so following bare cells stay on it.
        if (row_ == 0) row_ = r;
        cellRow_ = r;
        cellCol_ = c;
        col_ = c;
        if (const char* t = attr(a, "t")) type_ = t;
        if (const char* s = attr(a, "s")) {
            uint64_t idx = 0;
            // An s index outside dateStyles_ leaves style_ at 0, but a nonzero s still marks the
            // cell as styled.
            if (parseUInt(s, idx) && idx < dateStyles_.size()) style_ = static_cast<size_t>(idx);
            styled_ = idx != 0;
        }
    }

    void endCell() {
        inCell_ = inValue_ = inInline_ = false;
        bool has = false;
        ownText_ = false;
        Cell cell{};
        // An inlineStr cell with no is element has no value and can only widen the used range.
        if (type_ == "inlineStr") {
            if (hasInline_) {
                bool tooLong = false;
                std::string s = collector_.take(tooLong);
                if (tooLong) return fail("a text is longer than 32767 characters");
                has = addText(cell, std::move(s));
                // addText has already failed the parse when it returns false.
                if (!has) return;
            }
        } else if (type_ == "s") {
            if (!value_.empty()) {
                uint64_t idx;
                if (!parseUInt(value_, idx) || idx >= shared_.size())
                    return fail("a cell refers to a shared text that does not exist");
                // The shared index is mapped to a workbook text index, which the cell holds as
                // bits; the sink gets no text of its own.
                cell = Cell::ofBits(cellRow_, cellCol_, CellKind::Text, shared_[idx]);
                has = true;
            }
        } else if (type_ == "str") {
            // A formula's text result; an empty result is still a value.
            if (!value_.empty() || hasFormula_) {
                std::string s = unescapeOoxml(value_);
                // The length is counted in UTF-8 characters after the escapes are undone.
                if (utf8Length(s) > kMaxTextChars) return fail("a text is longer than 32767 characters");
                if (!addText(cell, std::move(s))) return;
                has = true;
            }
        } else if (type_ == "b") {
            if (!value_.empty()) {
                // Only "1" or "true" in any case reads as true; "0", "yes" and anything else read
                // as false.
                bool v = value_ == "1" || lower(value_) == "true";
                cell = Cell::ofBits(cellRow_, cellCol_, CellKind::Logical, v ? 1 : 0);
                has = true;
            }
        } else if (type_ == "e") {
            if (!value_.empty()) {
                // Error texts the table does not know get the #N/A code.
                uint32_t code = static_cast<uint32_t>(errorCodeOf(value_));
                cell = Cell::ofBits(cellRow_, cellCol_, CellKind::Error, code);
                has = true;
            }
        } else if (type_ == "d") {
            if (!value_.empty()) {
                double serial;
                // A value that does not parse as an ISO date or time is kept as the cell's text.
                if (parseIsoDate(value_, serial)) {
                    cell = Cell::ofNumber(cellRow_, cellCol_, CellKind::Date, serial);
                    has = true;
                } else {
                    if (!addText(cell, value_)) return;
                    has = true;
                }
            }
        } else {  // "n" or absent
            if (!value_.empty()) {
                double v;
                if (!parseDouble(value_, v)) return fail("the number \"" + value_.substr(0, 40) + "\" is not valid");
                double serial;
                // A number whose style shows dates becomes a Date when serialToAutomation accepts
                // it; otherwise it stays a plain Number.
                if (style_ < dateStyles_.size() && dateStyles_[style_] && serialToAutomation(v, date1904_, serial))
                    cell = Cell::ofNumber(cellRow_, cellCol_, CellKind::Date, serial);
                else
                    cell = Cell::ofNumber(cellRow_, cellCol_, CellKind::Number, v);
                has = true;
            }
        }
        if (has) {
            // One budget unit per cell with a value; once it reaches zero, the next such cell
            // fails the parse.
            if (cellBudget_ == 0) return fail("the workbook has too many cells");
            --cellBudget_;
            sink_.cell(cell, ownText_ ? &text_ : nullptr);
        }
        // A cell with no value but a nonzero style still widens the used range, so formatted
        // blanks count.
        if (used_ && (has || styled_)) used_->extendUsed(cellRow_, cellCol_);
    }

    bool addText(Cell& cell, std::string s) {
        // The budget counts bytes and is charged before the cell takes the text, so an oversized
        // text fails without being kept.
        if (s.size() > stringBudget_) {
            fail("its texts are too large");
            return false;
        }
        stringBudget_ -= s.size();
        // Bits 0 is a placeholder: the sink stores the text and sets bits itself.
        cell = Cell::ofBits(cellRow_, cellCol_, CellKind::Text, 0);
        text_ = std::move(s);
        ownText_ = true;
        return true;
    }

    CellSink& sink_;
    Sheet* used_;
    const std::vector<uint64_t>& shared_;
    const std::vector<bool>& dateStyles_;
    bool date1904_;
    uint64_t& cellBudget_;
    uint64_t& stringBudget_;
    // Gathers the text of an inline string across its runs; take reports whether it grew too long.
    TextCollector collector_;
    bool inData_ = false, inCell_ = false, inValue_ = false, inInline_ = false;
    bool hasFormula_ = false, hasInline_ = false, styled_ = false;
    // row_ and col_ carry the position from one cell to the next for bare elements; cellRow_ and
    // cellCol_ belong to the cell being built.
    uint32_t row_ = 0, col_ = 0, cellRow_ = 0, cellCol_ = 0;
    size_t style_ = 0;
    std::string type_, value_;
    std::string text_;  // the cell's own text
    bool ownText_ = false;
};

// ---- streamed sheets ------------------------------------------------------

// What the streamed sheets of one workbook share.
struct BookFacts {
    // One package shared through shared_ptr by every streamed sheet of the workbook, each of which
    // reopens its own part from it.
    std::unique_ptr<Package> pkg;
    std::vector<uint64_t> shared;  // shared text index -> workbook text index
    // Indexed by a cell's s attribute; true where that style shows dates.
    std::vector<bool> dateStyles;
    bool date1904 = false;
};

// Serves a sheet's cells by parsing its part forward on demand, keeping
// only the rows from the one before the last asked for; asking for an
// earlier row parses the part again from its start. The sheet was parsed
// once on open, so its cells are known to come row by row and to be valid.
class StreamedSheet : public CellSource, public CellSink {
public:
    StreamedSheet(Workbook& wb, std::shared_ptr<BookFacts> facts, std::string part)
        : wb_(wb), facts_(std::move(facts)), part_(std::move(part)) {}
    ~StreamedSheet() override { close(); }

    // Parsing stops only once a row after the asked one has started, or at the end of the part,
    // because a row is completed only then; for row 10, rows up to 8 are dropped and row 9 is
    // kept, so floor_ becomes 9 and a later request for row 9 is served without a restart.
    const Cell* find(uint32_t row, uint32_t col) override {
        if (row < floor_ || !started_) restart();
        while (!eof_ && (rows_.empty() || rows_.back().row <= row)) {
            advance();
            // Rows before the one above the asked row are not kept.
            while (rows_.size() > 1 && rows_.front().row + 1 < row) {
                floor_ = rows_.front().row + 1;
                rows_.pop_front();
            }
        }
        // The trim runs again after parsing, but it keeps the last row unless the part is done,
        // since that row may still be growing.
        while (!rows_.empty() && rows_.front().row + 1 < row && (rows_.size() > 1 || eof_)) {
            floor_ = rows_.front().row + 1;
            rows_.pop_front();
        }
        // Rows are in ascending order because the sink only ever appends a higher row.
        auto at = std::lower_bound(rows_.begin(), rows_.end(), row,
                                   [](const Row& r, uint32_t k) { return r.row < k; });
        if (at != rows_.end() && at->row == row) {
            Row& r = *at;
            auto it = std::lower_bound(r.cells.begin(), r.cells.end(), col,
                                       [](const Cell& c, uint32_t k) { return c.col < k; });
            if (it == r.cells.end() || it->col != col) return nullptr;
            // The returned pointer is to out_, so it holds only until the next call.
            out_ = *it;
            // reserved marks a text kept in the row; it is copied into the workbook's transient
            // slot, which each such find overwrites, and bits names that slot so callers read it
            // like a stored text.
            if (out_.reserved) {
                wb_.transient = r.texts[out_.bits];
                out_.bits = Workbook::kTransientText;
                out_.reserved = 0;
            }
            return &out_;
        }
        return nullptr;
    }

    void loadAll(std::deque<Cell>& out) override {
        close();
        rows_.clear();
        // The sheet was counted when it was opened, so this full parse runs with unlimited
        // budgets.
        uint64_t cells = ~uint64_t{0}, bytes = ~uint64_t{0};
        StoreSink sink(wb_, &out, nullptr);
        SheetHandler h(sink, nullptr, facts_->shared, facts_->dateStyles, facts_->date1904, cells, bytes);
        parsePart(*facts_->pkg, part_, h, true);
    }

private:
    struct Row {
        uint32_t row;
        std::vector<Cell> cells;         // by column once complete
        std::vector<std::string> texts;  // the cells' own texts
    };

    // A higher row completes the previous one and starts a new one; cells of the current row are
    // appended in file order.
    void cell(Cell& c, std::string* text) override {
        if (rows_.empty() || c.row > rows_.back().row) {
            if (!rows_.empty()) complete(rows_.back());
            rows_.push_back(Row{c.row, {}, {}});
        } else if (c.row < rows_.back().row) {
            return;  // not row by row after all: cannot happen for a checked sheet
        }
        Row& r = rows_.back();
        if (text) {
            // The text is kept by the row; bits holds its index in texts, and reserved set to 1
            // tells find to look there.
            c.bits = r.texts.size();
            c.reserved = 1;
            r.texts.push_back(std::move(*text));
        }
        r.cells.push_back(c);
    }

    // Cells by column; the last given for a column wins.
    static void complete(Row& r) {
        // The test fails on the first pair that is not strictly rising by column, so a row with no
        // repeats in order is left as it is.
        if (std::adjacent_find(r.cells.begin(), r.cells.end(),
                               [](const Cell& a, const Cell& b) { return a.col >= b.col; }) == r.cells.end())
            return;  // in column order already, as files have them
        // The sort is stable, so repeats of a column stay in file order and the loop keeps the
        // last; columns 3, 1, 3 become 1 and the second 3.
        std::stable_sort(r.cells.begin(), r.cells.end(),
                         [](const Cell& a, const Cell& b) { return a.col < b.col; });
        std::vector<Cell> out;
        out.reserve(r.cells.size());
        for (const Cell& c : r.cells) {
            if (!out.empty() && out.back().col == c.col) out.back() = c;
            else out.push_back(c);
        }
        r.cells.swap(out);
    }

    void restart() {
        // Any earlier parse is closed and its rows dropped, so the part is read again from its
        // first byte.
        close();
        rows_.clear();
        floor_ = 0;
        eof_ = false;
        started_ = true;
        cellBudget_ = stringBudget_ = ~uint64_t{0};  // counted when the sheet was opened
        handler_ = std::make_unique<SheetHandler>(*this, nullptr, facts_->shared, facts_->dateStyles,
                                                  facts_->date1904, cellBudget_, stringBudget_);
        try {
            // A parser that cannot be made, like a part that cannot be opened, ends the stream at
            // once, and the sheet then reads as empty.
            parser_ = makeParser(*handler_);
        } catch (const WorkbookError&) {
            parser_ = nullptr;
        }
        file_ = parser_ ? facts_->pkg->open(part_) : nullptr;
        if (!file_) finishStream();
    }

    // Parses the next piece of the part.
    void advance() {
        // Up to kChunk bytes are read straight into expat's buffer; a read of 0 bytes is passed as
        // the final piece, then the stream ends.
        void* buf = XML_GetBuffer(parser_, kChunk);
        zip_int64_t n = buf ? zip_fread(file_, buf, kChunk) : -1;
        // A read failure, a parse error or a handler error also ends the stream, and the rows
        // parsed so far stay usable.
        if (n < 0 || XML_ParseBuffer(parser_, static_cast<int>(n), n == 0) != XML_STATUS_OK ||
            !handler_->error().empty() || n == 0)
            finishStream();
    }

    void finishStream() {
        eof_ = true;
        // The last row has no later row to complete it, so it is completed here.
        if (!rows_.empty()) complete(rows_.back());
        close();
    }

    // The pointers are cleared, so close may run again from restart, loadAll and the destructor.
    void close() {
        if (file_) zip_fclose(file_);
        if (parser_) XML_ParserFree(parser_);
        file_ = nullptr;
        parser_ = nullptr;
        handler_.reset();
    }

    static constexpr int kChunk = 1 << 16;
    Workbook& wb_;
    std::shared_ptr<BookFacts> facts_;
    std::string part_;
    std::deque<Row> rows_;
    // Any row below it may have been dropped, so find must restart for it.
    uint32_t floor_ = 0;  // rows before it may have been dropped
    bool eof_ = false, started_ = false;
    uint64_t cellBudget_ = 0, stringBudget_ = 0;
    std::unique_ptr<SheetHandler> handler_;
    XML_Parser parser_ = nullptr;
    zip_file_t* file_ = nullptr;
    Cell out_{};
};

}  // namespace ole::xl::xlsx
