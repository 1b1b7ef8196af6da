// Windows without title text keep an empty name on X as well.
#pragma once

class QWidget;

namespace gui {

// Qt names a window whose title is empty after the application; a window
// manager then shows that as its caption. While w's title is empty, its X
// names (_NET_WM_NAME, WM_NAME and the icon names) are kept empty: set when
// its native window is made and whenever Qt writes the title again.
void keepEmptyTitleEmpty(QWidget* w);

}  // namespace gui
