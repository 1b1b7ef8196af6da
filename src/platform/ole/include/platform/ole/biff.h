// The BIFF records of an xls workbook: BIFF8 (Excel 97 and later) and
// BIFF5/7 workbooks in their compound document, and the single-sheet BIFF2,
// BIFF3 and BIFF4 files (a bare record stream, or one inside a compound
// document).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/ole/model.h"

namespace ole::xl {

// Reads a whole xls file from its bytes: a compound document or a bare BIFF
// stream. fileName names the file in messages. Throws WorkbookError (or
// UncomputedFormulas) with a sentence that says what is wrong; the
// limits of readLimits() bound the cells and texts it keeps.
std::unique_ptr<Workbook> readXlsBytes(std::string_view bytes, const std::string& fileName);

}  // namespace ole::xl
