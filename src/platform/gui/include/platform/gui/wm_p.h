// What the kit does differently when a window manager runs (private to the kit).
#pragma once

class QWidget;

namespace gui {

// True when a window manager that follows the desktop conventions manages the
// screen (its check window is up). Asked afresh each time: one may start or end
// while the program runs.
bool windowManagerRunning();

// Shows w maximized over its screen's available area: a window manager
// maximizes it when one runs, else the kit gives it that area itself.
void showMaximized(QWidget* w);

// Qt names a window whose title is empty after the application; a window
// manager then shows that as its caption. While w's title is empty, its X
// names (_NET_WM_NAME, WM_NAME and the icon names) are kept empty: set when
// its native window is made and whenever Qt writes the title again.
void keepEmptyTitleEmpty(QWidget* w);

}  // namespace gui
