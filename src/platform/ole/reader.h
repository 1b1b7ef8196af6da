// Reading and writing workbook files for the spreadsheet server.
//
// readWorkbook() tells the format by the file's first bytes (a zip archive:
// xlsx; a compound document or a bare BIFF stream: xls). An xls file's
// worksheets are loaded into memory; an xlsx file's sheets are checked once and their
// cells then served from the file as they are read (see CellSource). Every failure throws WorkbookError with a sentence that says
// what is wrong; a hostile or damaged file never gets further than that.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/ole/model.h"

namespace ole::xl {

struct WorkbookError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A workbook whose formulas were saved without their results (written by a
// library that leaves the computing to the spreadsheet program). Its text
// names the file and the first such cell and is the whole message.
struct FormulasWithoutResults : WorkbookError {
    FormulasWithoutResults(const std::string& file, const std::string& cell)
        : WorkbookError(file + " holds formulas whose results were never computed: cell " + cell +
                        "; open it in a spreadsheet program and save it") {}
};

// Bounds on what one xlsx file may make the reader do.
struct ReadLimits {
    uint64_t maxEntryBytes = 1ull << 30;    // one part, uncompressed
    uint64_t maxTotalBytes = 4ull << 30;    // all parts read, uncompressed
    uint64_t ratioFloor = 16ull << 20;      // the ratio is checked past this size
    uint64_t maxRatio = 400;                // uncompressed : compressed
    uint64_t maxCells = 50'000'000;         // cells of all sheets
    uint64_t maxStringBytes = 1ull << 30;   // all texts together
    uint64_t maxEntries = 100'000;          // entries of the archive
    int maxDepth = 256;                     // element nesting
};
const ReadLimits& readLimits();
void setReadLimits(const ReadLimits& limits);

std::unique_ptr<Workbook> readWorkbook(const std::string& path);
std::unique_ptr<Workbook> readXlsx(const std::string& path);
// A compound document or a bare BIFF2-4 stream (see biff.h).
std::unique_ptr<Workbook> readXls(const std::string& path);

// Writes wb as xlsx to path (through a temporary file beside it, renamed
// over the target only when complete).
void writeXlsx(const Workbook& wb, const std::string& path);

}  // namespace ole::xl
