// Reading and writing workbook files for the spreadsheet server.
//
// readWorkbook() tells the format by the file's first bytes (a zip archive:
// xlsx; a compound document: xls through FreeXL). An xls file's worksheets
// are loaded into memory; an xlsx file's sheets are checked once and their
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
// rawStream: a bare BIFF stream, not in a compound document.
std::unique_ptr<Workbook> readXls(const std::string& path, bool rawStream = false);

// Writes wb as xlsx to path (through a temporary file beside it, renamed
// over the target only when complete).
void writeXlsx(const Workbook& wb, const std::string& path);

}  // namespace ole::xl
