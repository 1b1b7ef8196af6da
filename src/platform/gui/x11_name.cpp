/*
 * Keeps an untitled widget's X11 window names empty. keepEmptyTitleEmpty installs a NameKeeper
 * event filter owned by the widget and clears the names at once. The filter clears them again on
 * each show, native window id change and title change. clearNames acts only when the title is
 * empty, the native window exists and the application has an X connection. It then replaces the
 * UTF-8 EWMH names and the STRING names with zero-length values, and flushes so the requests go
 * out without waiting for the event loop.
 */
#include "platform/gui/x11_name_p.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace gui {

namespace {

// Interns the atom, creating it if it does not exist (only_if_exists is 0). A failed reply yields
// XCB_ATOM_NONE. The reply is freed with free, as libxcb expects of its replies.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return a;
}

void clearNames(QWidget* w)
{
    // The created-window check comes before winId, because winId on a widget without a native
    // window would create one.
    if (!w->windowTitle().isEmpty() || !w->testAttribute(Qt::WA_WState_Created)) return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;  // not on X
    xcb_connection_t* c = x11->connection();
    const auto win = static_cast<xcb_window_t>(w->winId());
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    // The EWMH names are typed UTF8_STRING, so they are skipped when that atom or the name's atom
    // could not be interned.
    for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"})
        if (const xcb_atom_t a = atom(c, name); a != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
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
        // Returning false lets the widget still receive every event it watches.
        return false;
    }
};

}  // namespace

void keepEmptyTitleEmpty(QWidget* w)
{
    w->installEventFilter(new NameKeeper(w));
    clearNames(w);
}

}  // namespace gui
