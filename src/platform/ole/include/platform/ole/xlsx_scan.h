// Where a worksheet's cells are, found without reading their values: the
// used range (the extent a sheet records for itself is not always true),
// how many cells hold a value, and whether the rows come in order.
//
// Two scanners give it. The quick one reads the bytes itself and follows
// only plain, well-formed XML (UTF-8, the five predefined entities and
// character references in texts, comments, CDATA, processing instructions
// other than the XML declaration at the start); on anything else (a DTD, a
// reference inside an attribute, a malformed tag, rows out of order, a
// limit reached) it gives up and the expat scan, which the sheet's values
// are read with, answers instead. Where the quick scan answers it answers
// exactly as the expat scan would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ole::xl::xlsx {

struct SheetScan {
    bool used = false;  // a cell with a value or a style
    uint32_t minRow = 0, maxRow = 0, minCol = 0, maxCol = 0;
    uint64_t cells = 0;  // cells with a value, up to the first row out of order
    // Rows out of order: the row of a cell that came after a later row's
    // cell (0: in order), and that later row. The scan stops there.
    uint32_t disorderRow = 0, disorderAfter = 0;
    bool operator==(const SheetScan&) const = default;
};

// Up to n bytes of the part into buf; 0 at its end. May throw.
using PartBytes = std::function<size_t(char* buf, size_t n)>;

// The quick scan. false: the part holds something it does not follow (or
// more than maxCells cells with a value); `out` is then meaningless and the
// expat scan must answer. Read failures (damaged data, limits) propagate.
// maxDepth: the element nesting the expat scan allows.
bool quickScan(const PartBytes& read, uint64_t maxCells, int maxDepth, SheetScan& out);

// The expat scan of `part` (named in its errors). Cells past `charged`
// count against `cellBudget` one by one (`charged` follows); running out,
// malformed XML or a cell reference out of range throws WorkbookError. Rows
// out of order stop it and are reported, not thrown.
SheetScan expatScan(const PartBytes& read, const std::string& part, uint64_t& cellBudget, uint64_t& charged);

// Makes every used range found by a quick scan be found by the expat scan
// too, the process aborting when they differ (for tests and fuzzing).
void setScanCrossCheck(bool on);
bool scanCrossCheck();

}  // namespace ole::xl::xlsx
