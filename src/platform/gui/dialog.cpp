/*
 * Runs a modal dialog box through TDialog, which creates a QDialog subclass when it is
 * constructed. activate runs the dialog modally and returns the chosen result, or IDCANCEL.
 * TDialog and DialogWidget point at each other. Whichever is destroyed first clears the other's
 * link, so neither keeps using a deleted object. GetTextWidth measures text in a given font.
 */
#include "platform/gui/dialog.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>

#include <cmath>

#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/window_p.h"
#include "platform/gui/xbrowse_p.h"
#include "platform/xbase/wait.h"

namespace gui {

namespace {

// A title bar needs every bit of WS_CAPTION. The close button also needs WS_SYSMENU. Without a
// caption the window is frameless.
Qt::WindowFlags dialogFlags(std::uint32_t style)
{
    Qt::WindowFlags f = Qt::Dialog | Qt::CustomizeWindowHint;
    if ((style & WS_CAPTION) == WS_CAPTION) {
        f |= Qt::WindowTitleHint;
        if (style & WS_SYSMENU) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    } else {
        f |= Qt::FramelessWindowHint;
    }
    return f;
}

}  // namespace

class DialogWidget : public QDialog {
public:
    explicit DialogWidget(TDialog* api, QWidget* owner) : QDialog(owner), api_(api) {}
    ~DialogWidget() override
    {
        if (api_) api_->widget_ = nullptr;
    }
    void detach() { api_ = nullptr; }

protected:
    // Escape closes with IDCANCEL only when lEscClose is set. Otherwise the key is ignored, so it
    // passes to the parent instead of QDialog's default reject.
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape) {
            if (api_ && api_->lEscClose) done(IDCANCEL);
            else e->ignore();
            return;
        }
        QDialog::keyPressEvent(e);
    }

    // Raising and activating on show brings the dialog to the front before focus is placed.
    void showEvent(QShowEvent* e) override
    {
        QDialog::showEvent(e);
        raise();
        activateWindow();
        // The first grid starts with the focus, else the first control that takes it.
        const auto grids = findChildren<BrowseView*>();
        if (!grids.isEmpty()) {
            grids.front()->setFocus(Qt::ActiveWindowFocusReason);
        } else {
            for (QWidget* w : findChildren<QWidget*>())
                if (w->focusPolicy() != Qt::NoFocus && w->isVisibleTo(this)) {
                    w->setFocus(Qt::ActiveWindowFocusReason);
                    break;
                }
        }
    }

private:
    TDialog* api_;
};

// The parent at construction is whatever top-level window is active then. activate may re-parent
// the dialog later.
TDialog::TDialog(int top, int left, int width, int height, std::string_view title, std::uint32_t style,
                 int textColour, int backColour)
    : title_(title), style_(style), textColour_(textColour), backColour_(backColour)
{
    widget_ = new DialogWidget(this, activeTopLevel());
    widget_->setWindowFlags(dialogFlags(style));
    widget_->setWindowTitle(toQString(title));
    setWindowColours(widget_, textColour, backColour);
    widget_->setGeometry(left, top, width, height);
    widget_->setSizeGripEnabled(false);
}

// detach runs first, so DialogWidget's destructor does not write into this object while it is
// being destroyed.
TDialog::~TDialog()
{
    if (widget_) {
        DialogWidget* w = widget_;
        w->detach();
        widget_ = nullptr;
        delete w;
    }
}

// Grids are built from code before the dialog is shown. Re-parenting resets the geometry, so it is
// saved and restored. Centring uses the owner's frame, or else the primary screen. The guard
// catches the dialog being deleted during exec, which also returns IDCANCEL.
int TDialog::activate(bool centred)
{
    if (!widget_) return IDCANCEL;
    for (BrowseView* v : widget_->findChildren<BrowseView*>()) v->api()->createFromCode();
    // Owned by the window active now (the geometry is kept: it is the screen's).
    QWidget* owner = activeTopLevel();
    if (owner == widget_) owner = nullptr;
    if (owner != widget_->parentWidget()) {
        const QRect g = widget_->geometry();
        widget_->setParent(owner, widget_->windowFlags());
        widget_->setGeometry(g);
    }
    widget_->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    if (centred) {
        const QRect area = owner ? owner->frameGeometry()
                                 : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                                     : QRect());
        QRect g = widget_->geometry();
        g.moveCenter(area.center());
        widget_->setGeometry(g);
    }
    QPointer<DialogWidget> guard(widget_);
    xbase::beforeUserWait();
    const int r = widget_->exec();
    if (!guard) return IDCANCEL;
    // A rejected dialog returns 0 from exec, and that is mapped to IDCANCEL.
    result_ = r == QDialog::Rejected ? IDCANCEL : r;
    return result_;
}

void TDialog::end(int result)
{
    // A dialog that is not showing is left alone.
    if (widget_ && widget_->isVisible()) widget_->done(result);
}

bool TDialog::isOpen() const { return widget_ && widget_->isVisible(); }

int TDialog::left() const { return widget_ ? widget_->x() : 0; }
int TDialog::top() const { return widget_ ? widget_->y() : 0; }
int TDialog::clientWidth() const { return widget_ ? widget_->width() : 0; }
int TDialog::clientHeight() const { return widget_ ? widget_->height() : 0; }

void* TDialog::nativeWidget() const { return widget_; }

// Returns 0 without a QApplication. A null font measures with the application font. The width is
// rounded up, so 41.2 pixels gives 42.
int GetTextWidth(std::string_view text, const TFont& font)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    const QFontMetricsF fm(font.isNull() ? QApplication::font() : qfontOf(font));
    return int(std::ceil(fm.horizontalAdvance(toQString(text))));
}

}  // namespace gui
