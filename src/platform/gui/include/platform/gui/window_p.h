// The native side of TWindow and the kit's registry of top-level windows
// (private to the kit).
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

#include "platform/gui/window.h"

namespace gui {

class WindowWidget : public QWidget {
public:
    explicit WindowWidget(TWindow* api);
    ~WindowWidget() override;

    // The control that covers the client area (the tile panel).
    void setClient(QWidget* client);

    TWindow* api = nullptr;
    bool ownsApi = false;  // destroyOnClose(): the widget deletes the TWindow
    bool closed = false;
    QRect normalPlacement;  // the restored geometry (client area)

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    QPointer<QWidget> client_;
};

// Top-level windows known to the kit, by handle.
os::HWND registerTopLevel(QWidget* w);
void unregisterTopLevel(os::HWND h);
void noteActivated(QWidget* w);
// The kit's idea of the active top-level window: a modal box or dialog that
// is up, else the window last activated (by the kit or by the user) while it
// is visible, else Qt's active window when the kit knows it.
QWidget* activeTopLevel();
os::HWND activeHandle();

// Runs a callback from the program inside an event handler: nothing thrown
// leaves it (a stray exception is reported on standard error).
void guarded(const char* where, const std::function<void()>& f);

}  // namespace gui
