#include "platform/gui/wm_p.h"

#include <QEvent>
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

// The program's X connection, or none when it does not run on X.
xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The atom of name; with onlyIfExists, none when no client ever made it.
xcb_atom_t atom(xcb_connection_t* c, const char* name, bool onlyIfExists = true)
{
    const Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists, static_cast<uint16_t>(std::char_traits<char>::length(name)), name),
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

void clearNames(QWidget* w)
{
    if (!w->windowTitle().isEmpty() || !w->testAttribute(Qt::WA_WState_Created)) return;
    xcb_connection_t* c = connection();
    if (!c) return;  // not on X
    const auto win = static_cast<xcb_window_t>(w->winId());
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING", false);
    for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"})
        if (const xcb_atom_t a = atom(c, name, false); a != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a, utf8, 8, 0, nullptr);
    for (const xcb_atom_t a : {xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_WM_ICON_NAME)})
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
}

class NameKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::Show:
        case QEvent::WinIdChange:
        case QEvent::WindowTitleChange:
            if (auto* w = qobject_cast<QWidget*>(watched)) clearNames(w);
            break;
        default:
            break;
        }
        return false;
    }
};

}  // namespace

bool windowManagerRunning()
{
    xcb_connection_t* c = connection();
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

void keepEmptyTitleEmpty(QWidget* w)
{
    w->installEventFilter(new NameKeeper(w));
    clearNames(w);
}

}  // namespace gui
