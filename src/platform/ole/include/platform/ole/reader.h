// Reading and writing workbook files for the spreadsheet server.
//
// readWorkbook() tells the format by the file's first bytes (a zip archive:
// xlsx; a compound document or a bare BIFF stream: xls). An xls file's worksheets
// are loaded into memory; an xlsx file's sheets are read once, their cells
// served from the file as the sheet is read forward (see CellSource) and
// checked as they come. Every failure throws WorkbookError with a sentence
// that says what is wrong, at Open or, for what lies in a sheet, when the
// cells that far are read; a hostile or damaged file never gets further.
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

// A workbook whose formulas were stored without their results; cell() is
// the first such cell ("E2").
struct UncomputedFormulas : WorkbookError {
    explicit UncomputedFormulas(const std::string& cellRef)
        : WorkbookError("formulas whose results were never computed: cell " + cellRef), cell_(cellRef) {}
    const std::string& cell() const { return cell_; }

private:
    std::string cell_;
};

// The text a failure to read `fileName` shows.
std::string readFailureText(const std::string& fileName, const std::exception& e);

// Bounds on what one xlsx file may make the reader do.
struct ReadLimits {
    uint64_t maxEntryBytes = 1ull << 30;    // one part, uncompressed
    uint64_t maxTotalBytes = 4ull << 30;    // all parts read, uncompressed
    uint64_t ratioFloor = 16ull << 20;      // the ratio is checked past this size
    uint64_t maxRatio = 400;                // uncompressed : compressed
    uint64_t maxCells = 16'000'000;         // cells of all sheets kept in memory
    uint64_t maxStringBytes = 256ull << 20; // all texts kept, each with an overhead
    uint64_t maxSharedStrings = 4'000'000;  // items of the shared texts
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
