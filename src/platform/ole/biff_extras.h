// The parts of an xls workbook that FreeXL does not deliver, read from the
// BIFF records themselves (see biff_extras.cpp).
#pragma once

#include <string>
#include <vector>

#include "platform/ole/model.h"

namespace ole::xl {

struct BiffExtras {
    bool ok = false;         // false: the file could not be scanned
    size_t activeSheet = 0;  // among the worksheets
    struct SheetExtras {
        std::string name;  // UTF-8 (empty in a bare BIFF stream)
        // Formula results and logical/error cells; Text cells index `texts`.
        // A cell with reserved == 1 replaces what FreeXL gave for its place.
        std::vector<Cell> cells;
        std::vector<std::string> texts;  // UTF-8
    };
    std::vector<SheetExtras> sheets;  // one per worksheet, in order
};

// Never throws; a file that does not add up gives ok == false.
BiffExtras scanBiffExtras(const std::string& path);

}  // namespace ole::xl
