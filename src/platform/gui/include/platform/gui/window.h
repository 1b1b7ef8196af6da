// Top-level windows of the GUI kit.
//
// A TWindow owns its native window and everything made on it; destroying the
// TWindow destroys them (or, after destroyOnClose(), the kit destroys the
// window and the TWindow when the window is closed). The first window that is
// activated while no event loop runs becomes the application's main window:
// activate() then runs the event loop until that window has been closed, and
// closing it ends the loop. Closing any other window does not.
//
// A window shown maximized occupies the available area of its screen, with
// or without a window manager; when it is restored it goes back to its normal
// placement (the position and size it was made with).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/gui/container.h"
#include "platform/os/shell.h"

namespace gui {

// Window style flags, with their Windows values.
inline constexpr std::uint32_t WS_OVERLAPPED = 0x00000000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000;
inline constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr std::uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Key-state flags handed to wheel handlers.
inline constexpr int MK_LBUTTON = 0x0001;
inline constexpr int MK_RBUTTON = 0x0002;
inline constexpr int MK_SHIFT = 0x0004;
inline constexpr int MK_CONTROL = 0x0008;
inline constexpr int MK_MBUTTON = 0x0010;

enum class Show { Normal, Maximized, Minimized };

class WindowWidget;

class TWindow : public Container {
public:
    // Makes the window (not yet shown). The colours are RGB values; the
    // placement is the normal (restored) one, in pixels, the size being the
    // client area's.
    TWindow(std::string_view title, int textColour, int backColour,
            std::uint32_t style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
            int left = 16, int top = 32, int width = 545, int height = 289);
    ~TWindow() override;

    // Shows the window (Maximized: over the screen's available area).
    void show(Show how = Show::Normal);

    // Shows the window and makes it active. When no event loop runs and no
    // main window exists yet, the window becomes the main window and the
    // event loop runs until it has been closed; activate() returns then.
    // Otherwise it returns at once.
    void activate(Show how = Show::Normal);

    // The window's end: runs the valid check (bValid), then closes the
    // window. Returns false when the check refused.
    bool end();

    // Whether the window has been closed (or its native window is gone).
    bool isClosed() const;
    bool isVisible() const;
    bool isMaximized() const;

    // After this call the kit owns the TWindow: it is deleted together with
    // the window once the window has been closed. Do not delete it then.
    void destroyOnClose();

    std::string title() const;
    void setTitle(std::string_view title);
    int textColour() const { return textColour_; }
    int backColour() const { return backColour_; }
    std::uint32_t style() const { return style_; }

    // Window position and outer size on screen, client size.
    int left() const;
    int top() const;
    int clientWidth() const override;
    int clientHeight() const override;

    // The window's handle (what GetActiveWindow answers for it).
    os::HWND hWnd() const { return handle_; }

    // Wheel handler: key state (MK_ flags), signed delta (+120 per notch away
    // from the user), and the pointer's screen position. When empty, wheel
    // events over the window do nothing.
    std::function<void(int keys, int delta, int x, int y)> bMouseWheel;
    // Valid check run before the window closes; false keeps it open.
    std::function<bool()> bValid;

private:
    friend class WindowWidget;
    void* nativeWidget() const override;

    WindowWidget* widget_ = nullptr;
    os::HWND handle_ = 0;
    int textColour_ = 0;
    int backColour_ = 0;
    std::uint32_t style_ = 0;
};

}  // namespace gui
