// libFuzzer target: a whole xlsx workbook read through the spreadsheet
// server the way the import reads it (Open, the used range, cell by cell),
// then again out of order (an earlier row, a block of cells, every sheet).
// Every input must end in a value or a clear error, within the limits.
//
// Built with the sources of the layers it reads through, instrumented:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/xlsx_fuzz.cpp src/platform/ole/*.cpp src/platform/xbase/*.cpp \
//     src/platform/rdd/*.cpp src/platform/rdd/cdx/*.cpp \
//     $(pkg-config --cflags --libs libzip expat freexl xlsxwriter) -o xlsx_fuzz
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ole/automation.h"
#include "platform/ole/spreadsheet.h"
#include "platform/xbase/error.h"

namespace {

struct Quit {};

// Every error ends the call chain instead of the process.
class Unwind : public xbase::ErrorHandler {
public:
    xbase::ErrorAnswer handle(const xbase::RuntimeError&) override { throw Quit{}; }
};

const std::string& scratchPath() {
    static const std::string path = "/tmp/xlsx_fuzz_" + std::to_string(getpid()) + ".xlsx";
    return path;
}

void readSheet(const ole::OleAuto& sheet) {
    ole::OleAuto used = sheet.getObject("USEDRANGE");
    const int64_t rows = std::min<int64_t>(used.getObject("ROWS").get("COUNT").integer(), 60);
    const int64_t cols = std::min<int64_t>(used.getObject("COLUMNS").get("COUNT").integer(), 40);
    for (int r = 1; r <= rows + 1; ++r)
        for (int c = 1; c <= cols + 1; ++c) sheet.getObject("CELLS", {r, c}).get("VALUE");
    if (rows > 2) sheet.getObject("CELLS", {2, 1}).get("VALUE");  // back to an earlier row
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Unwind unwind;
    static const bool ready = [] {
        ole::registerSpreadsheetServer();
        xbase::setErrorHandler(&unwind);
        xbase::setQuitFunction([](int) { throw Quit{}; });
        return true;
    }();
    (void)ready;
    if (size < 4 || data[0] != 'P' || data[1] != 'K') return 0;  // the xlsx reader only
    if (FILE* f = std::fopen(scratchPath().c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    ole::OleAuto app = ole::OleAuto::create("Excel.Application");
    try {
        ole::OleAuto book = app.getObject("WORKBOOKS").callObject("OPEN", {ole::Variant(scratchPath())});
        readSheet(app.getObject("ACTIVESHEET"));
        ole::OleAuto sheets = book.getObject("WORKSHEETS");
        const int64_t n = std::min<int64_t>(sheets.get("COUNT").integer(), 4);
        for (int i = 1; i <= n; ++i) {
            ole::OleAuto sheet = sheets.getObject("ITEM", {i});
            sheet.getObject("RANGE", {ole::Variant("A1:D8")}).get("VALUE");
            readSheet(sheet);
        }
    } catch (const Quit&) {
    }
    try {
        app.call("QUIT");
    } catch (const Quit&) {
    }
    return 0;
}
