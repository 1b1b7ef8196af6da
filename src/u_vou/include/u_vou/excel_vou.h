// The "Voucher" tile: the empty voucher sheet and the spreadsheet program.
#pragma once

#include <string>

namespace u_vou {

// Writes the 37-column template "vou" through the spreadsheet program when
// the start directory holds neither "vou.xlsx" nor "vou.xls", then starts
// the spreadsheet program on it for the user. Automation failures are
// run-time errors that end the program; the shell call's result is ignored.
void EXCEL_VOU();

// The workbook path of the start directory: drive, ":\", the current
// directory and "\vou" (two backslashes in a row at the root of a drive).
std::string workbookPath();

}  // namespace u_vou
