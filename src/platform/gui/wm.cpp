#include "platform/gui/wm_p.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace gui {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::char_traits<char>::length(name)), name),
                              nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window a WINDOW-typed property of w names, or none.
xcb_window_t windowProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property)
{
    const Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!r || r->type != XCB_ATOM_WINDOW || r->format != 32 || xcb_get_property_value_length(r.get()) < 4)
        return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
}

}  // namespace

bool windowManagerRunning()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return false;
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE) return false;  // no window manager ever set it on this server
    // The root names the manager's check window, which names itself while the
    // manager runs (a manager that has gone leaves a stale root property).
    const xcb_window_t w = windowProperty(c, screen->root, check);
    return w != XCB_WINDOW_NONE && windowProperty(c, w, check) == w;
}

void showMaximized(QWidget* w)
{
    const Qt::WindowStates state =
        (w->windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen)) | Qt::WindowMaximized;
    if (windowManagerRunning()) {
        // The manager maximizes it over the area it leaves free (its panels
        // and the frame it draws are its own business); a geometry set here
        // would fight the manager's and leave the window where it says.
        w->setWindowState(state);
        w->show();
        return;
    }
    // Nothing else would size it: the state alone leaves it at its restored
    // size. The geometry goes first, as setting one clears the state.
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (screen && w->geometry() != screen->availableGeometry()) w->setGeometry(screen->availableGeometry());
    w->setWindowState(state);
    w->show();
}

}  // namespace gui
