// A whole xls workbook read through the spreadsheet server.
#include "workbook_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::readWorkbook("fuzz.xls", data, size);
    return 0;
}
