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
// Files: Open reads .xlsx (streamed, bounded, no DTDs) and .xls (FreeXL);
// the kind is told by the file's first bytes, not its name. A path without
// extension opens "<path>.xlsx" when it exists, else "<path>.xls": .xlsx
// wins because it is the format the server itself saves, so a template the
// program wrote beside an older .xls is the one the user filled in. SaveAs
// writes xlsx and adds ".xlsx" to a name without extension. A file that
// cannot be read makes Open fail with an exception whose text says why
// (WINOLE 1007 at the client); nothing is changed on disk.
//
// Paths come DOS-style ("D:\Data\vou"): "\" becomes "/", and the current
// drive's letter and colon are dropped, so its root is "/". Another drive
// letter is kept as it is and so names no existing file. A last name
// component that does not exist as spelled is looked up without regard to
// case in its folder.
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

// The drive letter that maps to "/" (default 'C').
void setCurrentDrive(char letter);
char currentDrive();

// A DOS-style path as a path of this system (see above); no file lookup.
std::string hostPath(std::string_view dosPath);

}  // namespace ole
