// Button bars (TBar): a strip along the top or the bottom edge of a window
// that holds bitmap buttons (TBtnBmp, see btnbmp.h) side by side.
//
// The bar spans the window's client width and follows it when the window is
// resized; it is as high as its buttons. Buttons are placed from the bar's
// left edge, each buttonWidth() pixels after the one before, without gaps.
//
// Looks: the classic look fills the bar with the window's background colour
// (with a raised edge when 3D); the 2007 look fills it with a vertical
// gradient: the top quarter from RGB(219,230,244) to RGB(207,221,239), the
// rest from RGB(201,217,237) to RGB(231,242,255); the 2010 look with one
// gradient from RGB(255,255,255) to RGB(229,233,238). Buttons are drawn in
// the bar's look.
//
// The bar and its buttons belong to the window and go away with it; the
// pointers handed out stay valid as long as the window lives. Nothing here
// fails: New() on a window that is gone returns nullptr.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gui/container.h"

namespace gui {

class TWindow;
class TBtnBmp;
class BarWidget;

enum class BarPosition { Top, Bottom };
enum class BarLook { Classic, Office2007, Office2010 };
enum class BarEdge { Flat, Raised3D };

class TBar : public Container {
public:
    // Makes the bar on window and shows it. buttonWidth and buttonHeight are
    // the size of every button (at least 1); the bar is buttonHeight high.
    static TBar* New(TWindow& window, int buttonWidth, int buttonHeight, BarEdge edge = BarEdge::Flat,
                     BarPosition position = BarPosition::Top, BarLook look = BarLook::Classic);

    int buttonWidth() const { return buttonWidth_; }
    int buttonHeight() const { return buttonHeight_; }
    BarEdge edge() const { return edge_; }
    BarPosition position() const { return position_; }
    BarLook look() const { return look_; }
    TWindow& window() const { return *window_; }

    // The buttons, left to right.
    const std::vector<TBtnBmp*>& buttons() const { return buttons_; }

    // Placement in the window's client area.
    int left() const;
    int top() const;
    int clientWidth() const override;
    int clientHeight() const override;

    // The colour (RGB value) the bar's look paints on row y of a bar
    // `height` pixels high; the classic look answers the window's
    // background colour.
    static int lookColourAt(BarLook look, int y, int height, int backColour);

private:
    friend class BarWidget;
    friend class TBtnBmp;
    TBar() = default;
    void* nativeWidget() const override;

    BarWidget* widget_ = nullptr;
    TWindow* window_ = nullptr;
    int buttonWidth_ = 28;
    int buttonHeight_ = 28;
    BarEdge edge_ = BarEdge::Flat;
    BarPosition position_ = BarPosition::Top;
    BarLook look_ = BarLook::Classic;
    std::vector<TBtnBmp*> buttons_;
};

}  // namespace gui
