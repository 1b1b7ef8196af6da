// Writes the demo's filled voucher workbook "vou.xlsx".
#pragma once

#include <string>

namespace demo {

// A workbook with the 37 template headers in row 1 and rows voucher lines
// from row 2 on, ending with a "FIN" row. Party codes are drawn from
// parties known to the demo books and new ones.
bool writeVoucherWorkbook(const std::string& path, int rows, std::string& error);

}  // namespace demo
