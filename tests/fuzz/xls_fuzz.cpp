// libFuzzer target: a whole xls file (compound document or bare BIFF
// stream) read into a workbook. Any WorkbookError is a clean answer;
// a crash, a sanitizer report or a leak is a fault.
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/xls_fuzz.cpp src/platform/ole/{biff,cfb,model,xlsx_reader}.cpp \
//     src/platform/xbase/*.cpp -lzip -lexpat -o xls_fuzz
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ole/biff.h"
#include "platform/ole/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto wb = ole::xl::readXlsBytes(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.xls");
        for (const auto& sheet : wb->sheets)
            for (const auto& c : sheet->cells.cells())
                if (c.kind == ole::xl::CellKind::Text) (void)wb->stringAt(c.bits).size();
    } catch (const ole::xl::WorkbookError&) {
    }
    return 0;
}
