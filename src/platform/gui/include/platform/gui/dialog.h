// Dialogs of the GUI kit (TDialog): modal windows built in code.
//
// A dialog is made with its placement, style and colours; labels, pictures
// and grids are then made on it like on any container, and activate() shows
// it modally over the program's active window (its owner) until end() or Esc
// closes it. Grids on the dialog get their native windows when it opens.
// Everything made on the dialog belongs to it and goes away when the TDialog
// is destroyed. Nothing here fails; a dialog whose native window is gone
// does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gui/container.h"
#include "platform/gui/font.h"
#include "platform/gui/window.h"

namespace gui {

// Window style flags of dialogs, with their Windows values.
inline constexpr std::uint32_t WS_POPUP = 0x80000000u;
inline constexpr std::uint32_t WS_CHILD = 0x40000000u;

// Results of a dialog.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class DialogWidget;

class TDialog : public Container {
public:
    // Makes the dialog, hidden: at (left, top) of the screen, width x height
    // pixels, with title, text and background colours (RGB values). A style
    // without a caption (WS_CHILD | WS_POPUP) gives a window with no caption
    // bar, no border and no system menu.
    TDialog(int top, int left, int width, int height, std::string_view title, std::uint32_t style, int textColour,
            int backColour);
    ~TDialog() override;

    // Makes the native windows of the grids on the dialog, shows it over the
    // active window (not centred unless asked) and returns when it has
    // closed: the result given to end(), or IDCANCEL after Esc or a close by
    // the window system. The owner takes no input meanwhile. The first grid
    // on the dialog has the keyboard focus when it opens.
    int activate(bool centred = false);
    // Closes the dialog with result; does nothing when it is not open.
    void end(int result = IDOK);

    // Esc closes the dialog (on by default).
    bool lEscClose = true;

    bool isOpen() const;
    int result() const { return result_; }
    std::string title() const { return title_; }
    std::uint32_t style() const { return style_; }
    int textColour() const { return textColour_; }
    int backColour() const { return backColour_; }

    int left() const;
    int top() const;
    int clientWidth() const override;
    int clientHeight() const override;

private:
    friend class DialogWidget;
    void* nativeWidget() const override;

    DialogWidget* widget_ = nullptr;
    std::string title_;
    std::uint32_t style_ = 0;
    int textColour_ = 0;
    int backColour_ = 0;
    int result_ = 0;
};

// The width in pixels of text (code page 437) on one line in font (a null
// font: the kit's default); 0 before the kit is initialised.
int GetTextWidth(std::string_view text, const TFont& font);

}  // namespace gui
