// The review window's button bar.
#pragma once

namespace gui {
class TBar;
class TWindow;
class TXBrowse;
}  // namespace gui

namespace u_vou {

// Builds the button bar on the grid's parent window: "Reporte" prints the
// grid as a report, "Excel" exports it, "Salir" ends oWnd. Returns the bar.
gui::TBar* BRWBTNBAR(gui::TXBrowse& oBrw, gui::TWindow& oWnd);

}  // namespace u_vou
