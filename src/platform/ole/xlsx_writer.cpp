// xlsx writing through libxlsxwriter. The server keeps the workbook itself;
// saving renders it in one pass: cells with the format their range calls
// gave them, whole-column and whole-row formats, column widths and frozen
// panes.
#include <xlsxwriter.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "platform/ole/reader.h"

namespace ole::xl {
namespace {

// Reads the code from the low 16 bits that errorCodeOf filled; seven codes have names here, and
// any other writes as "#N/A".
const char* errorText(int32_t code) {
    switch (static_cast<uint32_t>(code) & 0xFFFF) {
    case 2000: return "#NULL!";
    case 2007: return "#DIV/0!";
    case 2015: return "#VALUE!";
    case 2023: return "#REF!";
    case 2029: return "#NAME?";
    case 2036: return "#NUM!";
    default: return "#N/A";
    }
}

// Turns a Style into a libxlsxwriter format, keeping one format per Style::key, so cells with
// equal styles share one format in the workbook.
class Writer {
public:
    Writer(lxw_workbook* wb) : wb_(wb) {}

    lxw_format* format(const Style& s, const char* defaultNumFmt = nullptr) {
        Style st = s;
        // The default number format applies only when the style has none, so dates keep a format
        // set by the sheet.
        if (st.numFmt.empty() && defaultNumFmt) st.numFmt = defaultNumFmt;
        // A style with nothing to set writes with the library's default format, which nullptr
        // selects.
        if (st.isDefault()) return nullptr;
        std::string key = st.key();
        auto it = cache_.find(key);
        if (it != cache_.end()) return it->second;
        lxw_format* f = workbook_add_format(wb_);
        if (st.bold) format_set_bold(f);
        if (!st.fontName.empty()) format_set_font_name(f, st.fontName.c_str());
        if (st.fontSize > 0) format_set_font_size(f, st.fontSize);
        if (st.top) format_set_top(f, st.top);
        if (st.bottom) format_set_bottom(f, st.bottom);
        if (st.left) format_set_left(f, st.left);
        if (st.right) format_set_right(f, st.right);
        if (!st.numFmt.empty()) format_set_num_format(f, st.numFmt.c_str());
        if (st.valign) format_set_align(f, st.valign);
        if (st.halign) format_set_align(f, st.halign);
        cache_.emplace(key, f);
        return f;
    }

private:
    lxw_workbook* wb_;
    std::map<std::string, lxw_format*> cache_;
};

// The style that whole-column (or whole-row) format calls give.
Style lineStyle(const Sheet& sh, bool columns, uint32_t index) {
    // A scratch sheet holds only the whole-line calls that cover the line, so styleAt reads from
    // those calls alone.
    Sheet only;
    for (const FormatOp& op : sh.formats) {
        bool whole = columns ? op.rect.wholeColumns() : op.rect.wholeRows();
        bool covers = columns ? (index >= op.rect.c1 && index <= op.rect.c2)
                              : (index >= op.rect.r1 && index <= op.rect.r2);
        if (whole && covers) only.formats.push_back(op);
    }
    if (only.formats.empty()) return {};
    return columns ? only.styleAt(2, index) : only.styleAt(index, 2);
}

void check(lxw_error e, const char* what) {
    if (e != LXW_NO_ERROR) throw WorkbookError(std::string(what) + ": " + lxw_strerror(e));
}

void writeSheet(Writer& w, lxw_worksheet* ws, const Workbook& book, const Sheet& sh) {
    // Columns: widths and whole-column formats.
    std::map<uint32_t, bool> cols;
    // Columns that need worksheet_set_column are those with a width and those in whole-column
    // calls spanning at most 1024 columns; wider calls set no column.
    for (const auto& [c, width] : sh.columnWidths) cols[c] = true;
    for (const FormatOp& op : sh.formats)
        if (op.rect.wholeColumns() && op.rect.cols() <= 1024)
            for (uint32_t c = op.rect.c1; c <= op.rect.c2; ++c) cols[c] = true;
    for (const auto& [c, unused] : cols) {
        auto it = sh.columnWidths.find(c);
        // A column that has only a format keeps the library's default width.
        double width = it != sh.columnWidths.end() ? it->second : LXW_DEF_COL_WIDTH;
        lxw_format* f = w.format(lineStyle(sh, true, c));
        check(worksheet_set_column(ws, static_cast<lxw_col_t>(c - 1), static_cast<lxw_col_t>(c - 1), width, f),
              "a column cannot be written");
    }
    // Rows are written in order (the writer keeps one row in memory): each
    // row's whole-row format first, then its cells and the formatted blanks
    // of the bounded ranges that format calls covered.
    std::map<uint32_t, bool> formattedRows;
    // Whole-row calls that also cover every column are skipped here, and those spanning more than
    // 65536 rows set no row.
    for (const FormatOp& op : sh.formats)
        if (op.rect.wholeRows() && !op.rect.wholeColumns() && op.rect.rows() <= 65536)
            for (uint32_t r = op.rect.r1; r <= op.rect.r2; ++r) formattedRows[r] = true;
    std::map<std::pair<uint32_t, uint32_t>, bool> blanks;
    (void)sh.cells.cells();  // a streamed sheet is loaded before it is looked into
    for (const FormatOp& op : sh.formats) {
        if (op.rect.wholeColumns() || op.rect.wholeRows()) continue;
        // The product is taken in 64 bits so it cannot overflow; ranges over 100000 cells write no
        // blanks.
        if (uint64_t{op.rect.rows()} * op.rect.cols() > 100000) continue;
        for (uint32_t r = op.rect.r1; r <= op.rect.r2; ++r)
            for (uint32_t c = op.rect.c1; c <= op.rect.c2; ++c)
                if (!sh.cells.find(r, c)) blanks[{r, c}] = true;
    }
    // Both maps order by row and then column, the order in which the rows are written.
    auto rowIt = formattedRows.begin();
    auto blankIt = blanks.begin();
    // Everything that belongs to rows before `row`, in order.
    auto upTo = [&](uint32_t row, uint32_t col) {
        // A row's own format goes out before its first cell, since the test is <= row.
        while (rowIt != formattedRows.end() && rowIt->first <= row) {
            check(worksheet_set_row(ws, rowIt->first - 1, LXW_DEF_ROW_HEIGHT, w.format(lineStyle(sh, false, rowIt->first))),
                  "a row cannot be written");
            ++rowIt;
        }
        // Only blanks before the next cell's position are written, so a blank and a cell never
        // share a spot.
        while (blankIt != blanks.end() && blankIt->first < std::make_pair(row, col)) {
            auto [r, c] = blankIt->first;
            if (lxw_format* f = w.format(sh.styleAt(r, c)))
                check(worksheet_write_blank(ws, r - 1, static_cast<lxw_col_t>(c - 1), f), "a cell cannot be written");
            ++blankIt;
        }
    };
    for (const Cell& c : sh.cells.cells()) {
        upTo(c.row, c.col);
        lxw_row_t r = c.row - 1;
        lxw_col_t col = static_cast<lxw_col_t>(c.col - 1);
        // With no format calls every cell takes the default style, and styleAt is not called.
        Style st = sh.formats.empty() ? Style{} : sh.styleAt(c.row, c.col);
        lxw_error e = LXW_NO_ERROR;
        switch (c.kind) {
        case CellKind::Number: e = worksheet_write_number(ws, r, col, c.number(), w.format(st)); break;
        case CellKind::Date: {
            double v = c.number();
            // A whole serial gets a date format and one with a fraction a date and time; 45000
            // gives the first and 45000.5 the second.
            const char* fmt = v == std::floor(v) ? "dd/mm/yyyy" : "dd/mm/yyyy hh:mm:ss";
            e = worksheet_write_number(ws, r, col, automationToSerial1900(v), w.format(st, fmt));
            break;
        }
        case CellKind::Text:
            e = worksheet_write_string(ws, r, col, book.stringAt(c.bits).c_str(), w.format(st));
            break;
        case CellKind::Logical: e = worksheet_write_boolean(ws, r, col, c.bits != 0, w.format(st)); break;
        case CellKind::Error: {
            // An error is written as a formula of its text, such as "=#DIV/0!".
            std::string formula = std::string("=") + errorText(static_cast<int32_t>(c.bits));
            e = worksheet_write_formula(ws, r, col, formula.c_str(), w.format(st));
            break;
        }
        }
        check(e, "a cell cannot be written");
    }
    // A position past the last row flushes every row format and blank still waiting.
    upTo(kMaxRows + 1, 1);
    if (sh.freezeRow || sh.freezeCol)
        worksheet_freeze_panes(ws, sh.freezeRow, static_cast<lxw_col_t>(sh.freezeCol));
}

}  // namespace

void writeXlsx(const Workbook& book, const std::string& path) {
    // The workbook is built under a name made from the process id, in the target's folder, and
    // renamed over the target only once it is complete, so a failed save leaves the old file in
    // place.
    std::string tmp = path + ".~" + std::to_string(::getpid()) + ".tmp";
    // Constant-memory mode: rows go out as they are written, so a large
    // sheet costs the writer one row at a time.
    lxw_workbook_options options = {LXW_TRUE, nullptr, LXW_FALSE};
    lxw_workbook* wb = workbook_new_opt(tmp.c_str(), &options);
    if (!wb) throw WorkbookError("the workbook cannot be created");
    try {
        Writer w(wb);
        for (size_t i = 0; i < book.sheets.size(); ++i) {
            const Sheet& sh = *book.sheets[i];
            lxw_worksheet* ws = workbook_add_worksheet(wb, sh.name.empty() ? nullptr : sh.name.c_str());
            // The library then picks a default name.
            if (!ws) ws = workbook_add_worksheet(wb, nullptr);  // a name the format refuses
            if (!ws) throw WorkbookError("a sheet cannot be added");
            writeSheet(w, ws, book, sh);
            if (i == book.activeSheet) worksheet_activate(ws);
        }
    } catch (...) {
        // The workbook is closed to free what the library holds, and the partial file is removed
        // before the error goes on.
        workbook_close(wb);
        std::remove(tmp.c_str());
        throw;
    }
    lxw_error e = workbook_close(wb);
    if (e != LXW_NO_ERROR) {
        std::remove(tmp.c_str());
        throw WorkbookError(std::string("it cannot be written (") + lxw_strerror(e) + ")");
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw WorkbookError("it cannot be written in its folder");
    }
}

}  // namespace ole::xl
