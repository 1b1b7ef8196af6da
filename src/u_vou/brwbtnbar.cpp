/*
 * Builds a top button bar on the review window whose three buttons print the grid as a report,
 * export it to a spreadsheet and end the window.
 */
#include "u_vou/brwbtnbar.h"

#include "platform/gui/bar.h"
#include "platform/gui/btnbmp.h"
#include "platform/gui/window.h"
#include "platform/gui/xbrowse.h"

namespace u_vou {

gui::TBar* BRWBTNBAR(gui::TXBrowse& oBrw, gui::TWindow& oWnd)
{
    // The grid's parent is the review window itself.
    gui::TBar* oBar = gui::TBar::New(oWnd, 56, 64, gui::BarEdge::Raised3D, gui::BarPosition::Top,
                                     gui::BarLook::Office2007);
    if (!oBar) return nullptr;

    // The buttons keep these addresses, so the grid and the window must outlive the bar's buttons.
    gui::TXBrowse* pBrw = &oBrw;
    gui::TWindow* pWnd = &oWnd;
    gui::TBtnBmp::NewBar(*oBar, {"REPORT", "Reporte", "Imprimir Reporte", "Reporte", [pBrw] { pBrw->Report(); }});
    gui::TBtnBmp::NewBar(*oBar, {"EXCEL", "Excel", "Exporta a Excel", "Excel", [pBrw] { pBrw->ToExcel(); }});
    gui::TBtnBmp::NewBar(*oBar, {"end2", "Salir", "Salir", "", [pWnd] { pWnd->end(); }});
    return oBar;
}

}  // namespace u_vou
