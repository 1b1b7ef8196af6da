// A whole xlsx workbook read through the spreadsheet server, each used range
// found by the quick scan checked against the expat scan; and the input
// itself taken as a sheet's XML, on which both scans must agree whenever the
// quick scan answers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ole/reader.h"
#include "platform/ole/xlsx_scan.h"
#include "workbook_fuzz.h"

namespace {

void scansAgree(const uint8_t* data, size_t size)
{
    using namespace ole::xl::xlsx;
    auto bytes = [&] {
        return [data, size, pos = size_t{0}](char* buf, size_t n) mutable {
            const size_t k = std::min(n, size - pos);
            if (k > 0) std::memcpy(buf, data + pos, k);
            pos += k;
            return k;
        };
    };
    SheetScan quick;
    if (!quickScan(bytes(), ~uint64_t{0}, ole::xl::readLimits().maxDepth, quick)) return;
    uint64_t budget = ~uint64_t{0}, charged = 0;
    try {
        if (expatScan(bytes(), "fuzz", budget, charged) == quick) return;
        std::fprintf(stderr, "the scans found different cells\n");
    } catch (const ole::xl::WorkbookError& e) {
        std::fprintf(stderr, "the quick scan answered where expat fails: %s\n", e.what());
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ole::xl::xlsx::setScanCrossCheck(true);
    scansAgree(data, size);
    fuzz::readWorkbook("fuzz.xlsx", data, size);
    return 0;
}
