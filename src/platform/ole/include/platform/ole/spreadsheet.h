// The program's own spreadsheet server, registered as "Excel.Application".
//
// It serves the spreadsheet object model that the program drives through
// the automation client: Application (Workbooks, ActiveWorkbook,
// ActiveSheet, ActiveWindow, Visible, ScreenUpdating, DisplayAlerts, Quit),
// Workbooks (Add, Open, Count, Item), Workbook (Worksheets, Sheets,
// ActiveSheet, SaveAs, Save, Close, Name), Worksheet (Cells, Range, Columns,
// Rows, UsedRange, Paste, Name), Range (Value, Font, Borders, AutoFit,
// ColumnWidth, NumberFormat, alignments, Select, Rows, Columns, Count ...)
// and Window (FreezePanes, SplitRow, SplitColumn, WindowState). Member
// names match without regard to case.
//
// Files: Open reads .xlsx (streamed, bounded, no DTDs) and .xls (BIFF2-8,
// bounds-checked, see biff.h);
// the kind is told by the file's first bytes, not its name. A path without
// extension opens "<path>.xlsx" when it exists, else "<path>.xls": .xlsx
// wins because it is the format the server itself saves, so a template the
// program wrote beside an older .xls is the one the user filled in. SaveAs
// writes xlsx and adds ".xlsx" to a name without extension. A file that
// cannot be read makes Open fail with an exception whose text says why
// (WINOLE 1007 at the client); nothing is changed on disk. An xlsx sheet is
// read once as its cells are asked for, so what lies in it is found then:
// damage past the first rows, or a formula stored without its result
// ("<file> holds formulas whose results were never computed: cell E2; open
// it in a spreadsheet program and save it"), makes the call that reads that
// far fail the same way, and never reads as empty cells. An xls file is
// read whole at Open, so whatever is wrong in it makes Open fail.
//
// UsedRange is the smallest rectangle that holds every cell with a value or
// a format of its own: in an xlsx file a cell with a style other than the
// default counts, and one with a value element even if empty; in an xls file
// cells with values and formatted blanks do; in a written sheet the cells given values. It
// starts at its first used row and column: cells spanning rows 2 to 10 make
// a range of 9 rows at row 2. An empty sheet's used range is A1. Cells(r, c)
// always counts from A1, whatever the used range.
//
// Column widths are in characters of the standard font's digit, the file
// format's unit. AutoFit gives a column the length of its longest text in
// characters (a number counts as its General-format text, a date as
// "dd/mm/yyyy"); a column without content keeps its width.
//
// Paths come DOS-style ("D:\Data\vou") and are resolved as the table
// engine resolves file names (rdd::resolveFileName): "\" becomes "/", a
// drive letter goes through the engine's drive map (the current drive,
// "C" unless set, is "/"), and each name that does not exist as spelled is
// looked up without regard to case.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ole {

inline constexpr const char* kSpreadsheetProgId = "Excel.Application";

// Registers the server under kSpreadsheetProgId (again: replaces it).
void registerSpreadsheetServer();

// Making the application visible shows each workbook that was never saved:
// it is written to a new file in the temporary folder (TEMP, TMP, else
// /tmp) and this hook opens that file with the desktop's spreadsheet
// program. The default does nothing.
using ShowWorkbookHook = std::function<void(const std::string& path)>;
void setShowWorkbookHook(ShowWorkbookHook hook);

// Worksheet.Paste reads the clipboard's text (UTF-8) through this hook;
// nullopt means the clipboard holds no text. The default holds no text.
using ClipboardTextHook = std::function<std::optional<std::string>()>;
void setClipboardTextHook(ClipboardTextHook hook);

// A DOS-style path (code page 437) as a path of this system (see above).
std::string hostPath(std::string_view dosPath);

}  // namespace ole
