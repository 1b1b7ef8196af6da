/*
 * Shows a full-screen company picker: a titled dialog with a grid over the "emp" table and a
 * picture. Enter in the grid or a click on the picture switches to the highlighted company through
 * RUTAFILES and then closes the dialog. Both triggers share one lambda that reads the current
 * "emp" record only when it fires, so the grid's row pointer is the selection.
 */
#include "shell/selcompany.h"

#include <string>

#include "platform/gui/dialog.h"
#include "platform/gui/image.h"
#include "platform/gui/metrics.h"
#include "platform/gui/say.h"
#include "platform/gui/xbrowse.h"
#include "platform/rdd/workarea.h"
#include "shell/main.h"
#include "shell/rutafiles.h"

namespace shell {

namespace {

constexpr int kNavy = 8388608;          // RGB(0,0,128)
constexpr int kDialogBack = 14650491;   // RGB(123,140,223)
constexpr int kWhite = 16777215;
constexpr int kOddRow = 15500883;       // RGB(83,134,236)
constexpr int kEvenRow = 13395507;      // RGB(51,102,204)
constexpr int kFocusHighlight = 10040115;  // RGB(51,51,153)
constexpr int kHighlight = 7934739;     // RGB(19,19,121)

}  // namespace

void SELCOMPANY(gui::TMetroPanel* oMetro)
{
    const gui::TFont& oFontTitle = startupTitleFont();
    const gui::TFont& oFontGrid = startupGridFont();

    gui::TDialog oDlg(0, 0, gui::GetSystemMetrics(gui::SM_CXFULLSCREEN), gui::GetSystemMetrics(gui::SM_CYFULLSCREEN) + 100,
                      "", gui::WS_CHILD | gui::WS_POPUP, kNavy, kDialogBack);

    gui::TSay::Options title;
    title.font = oFontTitle;
    title.colours = "B/W+";  // navy on white, the white not painted
    title.transparent = true;
    gui::TSay::New(oDlg, 39, 69, "Empresas", gui::GetTextWidth("Empresas", oFontTitle), 60, title);

    // Enter and a press on the picture: switch to the highlighted company, then close.
    auto choose = [&oDlg, oMetro] {
        // Looked up when the choice is made: if "emp" is missing, closed or at its end, the switch
        // is skipped but the dialog still ends.
        rdd::WorkArea* emp = rdd::findAlias("emp");
        // An empty company list has no company to switch to.
        if (emp && emp->used() && !emp->eof()) {
            const xbase::Value via = emp->fieldGet("VIA");
            // A VIA value that is not text passes an empty path to RUTAFILES.
            RUTAFILES(std::holds_alternative<std::string>(via) ? std::get<std::string>(via) : std::string(), oMetro);
        }
        oDlg.end();
    };

    gui::TImage* oImgBack = gui::TImage::New(oDlg, 320, 240, "back.png");
    if (oImgBack) oImgBack->bLClicked = choose;

    gui::TXBrowse* oBrw = gui::XBROWSENEW(oDlg, 7 * 14, 7 * 8, 496, 200, {}, "emp", oFontGrid, kWhite, kEvenRow);
    // Without a grid the function returns before activate, so the dialog is never shown.
    if (!oBrw) return;
    oBrw->lRecordSelector = false;
    oBrw->nMarqueeStyle = gui::MARQSTYLE_HIGHLROW;
    oBrw->lHScroll = false;
    oBrw->lVScroll = false;
    // Rows alternate by the position the grid passes. Even positions, 0 included, get kEvenRow and
    // odd ones get kOddRow, so position 3 gives kOddRow; the text colour stays 0.
    oBrw->bClrStd = [](int position) { return gui::RowColours{0, position % 2 == 0 ? kEvenRow : kOddRow}; };
    oBrw->bClrSelFocus = [] { return gui::RowColours{kWhite, kFocusHighlight}; };
    oBrw->bClrSel = [] { return gui::RowColours{kWhite, kHighlight}; };
    oBrw->SetColor(kWhite, kEvenRow);
    // Holds its own copy of choose; every key other than Enter is ignored.
    oBrw->bKeyDown = [choose](int nKey, int) {
        if (nKey == gui::VK_RETURN) choose();
    };

    oDlg.activate(false);
}

}  // namespace shell
