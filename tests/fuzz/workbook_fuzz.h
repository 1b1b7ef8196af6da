// Reads a whole workbook through the spreadsheet server: every sheet's name,
// used range and cells (up to a bound, for grids that claim the whole sheet).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/ole/automation.h"
#include "platform/ole/spreadsheet.h"

namespace fuzz {

// Registers the server, opens the written file and walks its sheets by 1-based index; a Quit
// thrown by an error that cannot default ends the walk early and skips QUIT.
inline void readWorkbook(const std::string& name, const uint8_t* data, size_t size)
{
    Errors errors;
    const std::string path = writeScratch(name, data, size);
    try {
        ole::registerSpreadsheetServer();
        ole::OleAuto app = ole::OleAuto::create("Excel.Application");
        app.getObject("WORKBOOKS").call("OPEN", {ole::Variant(path)});
        ole::OleAuto sheets = app.getObject("ACTIVEWORKBOOK").getObject("WORKSHEETS");
        const int64_t count = sheets.get("COUNT").integer();
        for (int64_t s = 1; s <= count; ++s) {
            ole::OleAuto sheet = sheets.getObject("ITEM", {ole::Variant(s)});
            (void)sheet.get("NAME");
            ole::OleAuto used = sheet.getObject("USEDRANGE");
            const int64_t row = used.get("ROW").integer(), col = used.get("COLUMN").integer();
            // The caps bound the work: a used range claiming a million rows reads only 256 of
            // them, and columns stop at 64, so each sheet reads at most 16384 cells.
            const int64_t rows = std::min<int64_t>(used.getObject("ROWS").get("COUNT").integer(), 256);
            const int64_t cols = std::min<int64_t>(used.getObject("COLUMNS").get("COUNT").integer(), 64);
            // Rows and columns start at the used range's own corner, so a range at row 5 with 3
            // rows reads rows 5, 6 and 7.
            for (int64_t r = row; r < row + rows; ++r)
                for (int64_t c = col; c < col + cols; ++c) {
                    ole::OleAuto cell = sheet.getObject("CELLS", {ole::Variant(r), ole::Variant(c)});
                    (void)cell.get("VALUE");
                    (void)cell.get("TEXT");
                }
        }
        app.call("QUIT");
    } catch (const Quit&) {
    }
}

}  // namespace fuzz
