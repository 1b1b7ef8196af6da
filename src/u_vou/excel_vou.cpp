/*
 * Creates the voucher template workbook through spreadsheet automation when none exists, then
 * opens the spreadsheet program for the user. workbookPath is also where the import reads from.
 */
#include "u_vou/excel_vou.h"

#include "platform/ole/automation.h"
#include "platform/os/paths.h"
#include "platform/os/shell.h"
#include "platform/rdd/filename.h"
#include "u_vou/columns.h"

namespace u_vou {

std::string workbookPath()
{
    // Drive "C" and directory "data" give "C:\data\vou"; no extension is added.
    return os::curDrive() + ":\\" + os::curDir() + "\\vou";
}

void EXCEL_VOU()
{
    // Taken before any automation starts, so the launch is owned by the window that was active
    // when the tile was used.
    const os::HWND owner = os::GetActiveWindow();

    // Either extension counts as an existing workbook, so an existing sheet is never overwritten.
    if (!rdd::fileExists("vou.xlsx") && !rdd::fileExists("vou.xls")) {
        ole::OleAuto oExcel = ole::OleAuto::create("excel.application");
        if (oExcel.isNull()) return;
        ole::OleAuto oBook = oExcel.getObject("WORKBOOKS").callObject("ADD");
        ole::OleAuto oSheet = oBook.getObject("WORKSHEETS", {1});

        for (int c = 1; c <= kSheetColumns; ++c) {
            const SheetColumn& col = kColumns[static_cast<size_t>(c - 1)];
            oSheet.getObject("RANGE", {columnLetter(c) + "1"}).put("VALUE", std::string(col.header));
        }
        for (int c = 1; c <= kSheetColumns; ++c) {
            ole::OleAuto oColumn = oSheet.getObject("COLUMNS", {c});
            // Column 29 ("D.Fecha", letter AC) gets a fixed width of 40; every other column is
            // fitted to its header, its only content.
            if (c == 29)
                oColumn.put("COLUMNWIDTH", 40);
            else
                oColumn.call("AUTOFIT");
        }
        oBook.call("SAVEAS", {workbookPath()});
        oExcel.put("VISIBLE", true);
        oExcel.call("QUIT");
    }

    os::ShellExecute(owner, "open", "excel.exe", "vou", "", 1);
}

}  // namespace u_vou
