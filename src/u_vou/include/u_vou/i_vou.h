// The "Agregar" tile: the import of the voucher sheet into the work table
// "vouxls" and the posting of its rows into the company's books.
#pragma once

#include <string>

namespace u_vou {

// Reads the active sheet of the start directory's voucher workbook into a
// new work table "vouxls.dbf" (open under the alias vouxls afterwards), then
// posts every work row as a voucher line of `vou` and its party into `pc`,
// and ends with the message " Proceso Terminado". Without a workbook it
// shows "Primero ingresar data en Excel" and changes nothing; without the
// company's books open (booksOpen) it changes nothing either.
void I_VOU();

// Whether the company's voucher-line and parties tables are open (a failed
// company switch leaves none open). When they are not, says so and returns
// false: the tiles that work on a company's books then do nothing.
bool booksOpen();

// The reading alone: when the start directory has a workbook, recreates the
// work table and reads the active sheet into it, then quits the spreadsheet
// program and returns true; without one shows the message and returns false.
bool readWorkbook();

// The posting alone: every row of the selected work table into `vou` and
// `pc` (the tables the company switch opened), then the end message; when a
// row's line or party could not be appended (the error passed over), it says
// how many rows were not posted instead.
void postWorkTable();

// The period of a voucher line: "00" for origin "00" dated in January, "13"
// for origin "95" dated in December, else the row's own month.
std::string periodOf(const std::string& origin, const std::string& dateText, const std::string& month);

}  // namespace u_vou
