/*
 * Gives each top-level window a Qt widget and a handle, kept in a registry together with the order
 * in which windows were activated. TWindow and WindowWidget point at each other; whichever is
 * destroyed first clears the other's pointer, and after destroyOnClose the widget deletes its
 * TWindow. A close first asks the optional bValid callback, and closing or destroying the main
 * window ends the application's event loop. Callbacks run inside guarded, so an exception is
 * printed to stderr instead of leaving the Qt event handler.
 */
#include "platform/gui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QWheelEvent>

#include <cstdio>
#include <exception>
#include <map>
#include <vector>

#include "platform/gui/application.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/window_p.h"
#include "platform/gui/wm_p.h"

namespace gui {

namespace {

struct Registry {
    std::map<os::HWND, QPointer<QWidget>> byHandle;
    std::vector<QPointer<QWidget>> activated;  // most recent last
    // Each new window takes the next handle, 0x10 above the last; handles of removed windows are
    // not given out again.
    os::HWND next = 0x00010010;
};

Registry& registry()
{
    // Never deleted, so it stays usable for widgets destroyed late during exit.
    static auto* r = new Registry;
    return *r;
}

Qt::WindowFlags flagsFor(std::uint32_t style)
{
    Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint;
    // Every bit of WS_CAPTION must be set for a title bar.
    if ((style & WS_CAPTION) == WS_CAPTION) f |= Qt::WindowTitleHint;
    if (style & WS_SYSMENU) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (style & WS_MINIMIZEBOX) f |= Qt::WindowMinimizeButtonHint;
    if (style & WS_MAXIMIZEBOX) f |= Qt::WindowMaximizeButtonHint;
    // With neither a caption nor a thick frame the window has no frame at all.
    if (!(style & (WS_CAPTION | WS_THICKFRAME))) f |= Qt::FramelessWindowHint;
    return f;
}

// Maps Qt's buttons and modifiers to the MK_ bit set passed to the wheel handler.
int keyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    int k = 0;
    if (buttons & Qt::LeftButton) k |= MK_LBUTTON;
    if (buttons & Qt::RightButton) k |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) k |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier) k |= MK_SHIFT;
    if (mods & Qt::ControlModifier) k |= MK_CONTROL;
    return k;
}

}  // namespace

// Catches every exception from f so that none reaches Qt's event handling; the error is printed
// with the where label.
void guarded(const char* where, const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown exception\n", where);
    }
}

os::HWND registerTopLevel(QWidget* w)
{
    Registry& r = registry();
    os::HWND h = r.next;
    r.next += 0x10;
    r.byHandle[h] = w;
    return h;
}

void unregisterTopLevel(os::HWND h) { registry().byHandle.erase(h); }

void noteActivated(QWidget* w)
{
    auto& v = registry().activated;
    // Drops destroyed windows and any earlier entry for w, so each window appears once and w
    // becomes the most recent.
    std::erase_if(v, [w](const QPointer<QWidget>& p) { return !p || p == w; });
    v.push_back(w);
}

// Order of preference: an open modal widget, then the most recently activated visible window, then
// Qt's active window only if it is registered.
QWidget* activeTopLevel()
{
    // A modal box or dialog that is up is what the user works with.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    Registry& r = registry();
    // The window the kit last activated, or the user last switched to.
    for (auto it = r.activated.rbegin(); it != r.activated.rend(); ++it)
        if (*it && (*it)->isVisible()) return *it;
    if (QWidget* a = QApplication::activeWindow())
        for (auto& [h, w] : r.byHandle)
            if (w == a) return a;
    return nullptr;
}

// Returns 0 when the active widget is not a registered window, for example a modal box.
os::HWND activeHandle()
{
    QWidget* a = activeTopLevel();
    if (!a) return 0;
    for (auto& [h, w] : registry().byHandle)
        if (w == a) return h;
    return 0;
}

WindowWidget::WindowWidget(TWindow* owner) : QWidget(nullptr), api(owner) {}

// When the widget dies first: unregister, end the loop if this was the main window, clear the
// TWindow's back pointer, and delete the TWindow if the widget owns it.
WindowWidget::~WindowWidget()
{
    if (api) {
        unregisterTopLevel(api->handle_);
        if (Application::mainWindow() == api && Application::isRunning()) QCoreApplication::exit(0);
        // With widget_ already null, the TWindow destructor run just below leaves the widget
        // alone.
        api->widget_ = nullptr;
        if (ownsApi) {
            TWindow* owned = api;
            api = nullptr;
            delete owned;
        }
    }
}

void WindowWidget::setClient(QWidget* client)
{
    client_ = client;
    if (client_) client_->setGeometry(rect());
}

void WindowWidget::closeEvent(QCloseEvent* e)
{
    bool ok = true;
    // An exception in bValid leaves ok true, so the close goes ahead.
    if (api && api->bValid) guarded("valid check", [&] { ok = api->bValid(); });
    if (!ok) {
        e->ignore();
        return;
    }
    e->accept();
    closed = true;
    if (api && Application::mainWindow() == api) QCoreApplication::exit(0);
    // deleteLater because this widget is still handling the close event.
    if (ownsApi) deleteLater();
}

void WindowWidget::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (client_) client_->setGeometry(rect());
}

void WindowWidget::wheelEvent(QWheelEvent* e)
{
    const int delta = e->angleDelta().y();
    // Without a handler, or for purely horizontal scrolling, the event is ignored.
    if (!api || !api->bMouseWheel || delta == 0) {
        e->ignore();
        return;
    }
    const QPoint p = e->globalPosition().toPoint();
    const int keys = keyState(e->buttons(), e->modifiers());
    auto handler = api->bMouseWheel;
    guarded("wheel handler", [&] { handler(keys, delta, p.x(), p.y()); });
    e->accept();
}

void WindowWidget::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) {
        auto* sc = static_cast<QWindowStateChangeEvent*>(e);
        const Qt::WindowStates now = windowState();
        // Leaving the maximized state puts the window back at the placement it was created with.
        if ((sc->oldState() & Qt::WindowMaximized) &&
            !(now & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
            setGeometry(normalPlacement);
    } else if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
        noteActivated(this);
    }
}

TWindow::TWindow(std::string_view title, int textColour, int backColour, std::uint32_t style, int left, int top,
                 int width, int height)
    : textColour_(textColour), backColour_(backColour), style_(style)
{
    widget_ = new WindowWidget(this);
    widget_->setWindowFlags(flagsFor(style));
    widget_->setWindowTitle(toQString(title));
    keepEmptyTitleEmpty(widget_);
    setWindowColours(widget_, textColour, backColour);
    widget_->normalPlacement = QRect(left, top, width, height);
    widget_->setGeometry(widget_->normalPlacement);
    // Without a thick frame the window cannot be resized.
    if (!(style & WS_THICKFRAME)) widget_->setFixedSize(width, height);
    handle_ = registerTopLevel(widget_);
}

TWindow::~TWindow()
{
    if (widget_) {
        WindowWidget* w = widget_;
        // Cleared so the widget's destructor does not delete this TWindow a second time; the back
        // pointer is cleared just below for the same reason.
        w->ownsApi = false;
        unregisterTopLevel(handle_);
        if (Application::mainWindow() == this && Application::isRunning()) QCoreApplication::exit(0);
        w->api = nullptr;
        widget_ = nullptr;
        delete w;
    }
}

void TWindow::show(Show how)
{
    if (!widget_) return;
    switch (how) {
    case Show::Maximized:
        // A fixed-size window has its limits lifted, since it could not otherwise grow to
        // maximized; the limits are not set back afterwards.
        if (!(style_ & WS_THICKFRAME)) {
            widget_->setMinimumSize(0, 0);
            widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
        showMaximized(widget_);
        break;
    case Show::Minimized:
        widget_->showMinimized();
        break;
    case Show::Normal:
        if (widget_->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized))
            widget_->setWindowState(Qt::WindowNoState);
        widget_->show();
        break;
    }
    // Showing clears the closed mark, so a later end() closes the window again.
    widget_->closed = false;
}

void TWindow::activate(Show how)
{
    if (!widget_) return;
    show(how);
    widget_->raise();
    widget_->activateWindow();
    noteActivated(widget_);
    // The first window activated while no loop runs and no main window is set is handed to
    // Application::run.
    if (!Application::isRunning() && !Application::mainWindow()) Application::run(*this);
}

bool TWindow::end()
{
    // An already closed window reports true without asking bValid again; otherwise the result is
    // false when bValid refuses the close.
    if (!widget_ || widget_->closed) return true;
    return widget_->close();
}

bool TWindow::isClosed() const { return !widget_ || widget_->closed; }
bool TWindow::isVisible() const { return widget_ && widget_->isVisible(); }
bool TWindow::isMaximized() const { return widget_ && (widget_->windowState() & Qt::WindowMaximized); }

void TWindow::destroyOnClose()
{
    if (widget_) widget_->ownsApi = true;
}

std::string TWindow::title() const { return widget_ ? fromQString(widget_->windowTitle()) : std::string(); }

void TWindow::setTitle(std::string_view title)
{
    if (widget_) widget_->setWindowTitle(toQString(title));
}

int TWindow::left() const { return widget_ ? widget_->frameGeometry().x() : 0; }
int TWindow::top() const { return widget_ ? widget_->frameGeometry().y() : 0; }
int TWindow::clientWidth() const { return widget_ ? widget_->width() : 0; }
int TWindow::clientHeight() const { return widget_ ? widget_->height() : 0; }

void* TWindow::nativeWidget() const { return widget_; }

}  // namespace gui
