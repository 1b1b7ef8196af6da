// The tile panel of the main window.
#pragma once

namespace gui {
class TWindow;
}

namespace shell {

// Builds the tile panel on the main window: the title "NOCTEL 1415", the
// company name label and the eight tiles with their actions; the window's
// wheel drives the panel. The panel lives as long as the window.
void BUILDMETROPANEL(gui::TWindow& oWnd);

}  // namespace shell
