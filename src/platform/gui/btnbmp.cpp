/*
 * Makes and runs the image buttons placed on a TBar. TBtnBmp::NewBar builds the TBtnBmp object,
 * loads its image, and gives both to a BtnBmpWidget placed in the bar's next free slot. The widget
 * owns the TBtnBmp and clears its widget_ pointer when destroyed. Mouse events update pressed_ and
 * hover_, which choose the face that gets painted. A left-button release inside the widget calls
 * TBtnBmp::click, and busy_ keeps that action from running twice at once. Qt's tool tip is
 * replaced by a BalloonTip window that closes after kBalloonMillis, on a mouse press, or when the
 * pointer leaves.
 */
#include "platform/gui/btnbmp.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "platform/gui/bar.h"
#include "platform/gui/bar_p.h"
#include "platform/gui/colour.h"
#include "platform/gui/picture.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/window_p.h"

namespace gui {

namespace {

// Vertical gap in pixels.
constexpr int kCaptionGap = 4;      // between the image and the caption
constexpr int kBalloonMaxWidth = 300;
constexpr int kBalloonMillis = 10000;

// The hot and the pressed face of a button in the 2007 and 2010 looks: the
// top part lighter than the rest, like the bar itself.
struct Face {
    // Colours of the gradient stops: top1 to top2 for the top quarter, rest1 to rest2 for the
    // remainder, and frame for the one-pixel outline.
    QColor top1, top2, rest1, rest2, frame;
};

const Face kHot{QColor(255, 253, 219), QColor(255, 231, 144), QColor(255, 215, 76), QColor(255, 231, 150),
                QColor(219, 206, 153)};
const Face kPressed{QColor(254, 216, 170), QColor(251, 181, 101), QColor(250, 157, 52), QColor(253, 237, 167),
                    QColor(142, 129, 101)};

// A 40-pixel-high face gets a 10-row top gradient and a 30-row lower one. The outline rectangle is
// shrunk by one pixel so it stays inside r.
void paintFace(QPainter& p, const QRect& r, const Face& f)
{
    const int quarter = r.height() / 4;
    QLinearGradient top(r.topLeft(), QPoint(r.left(), r.top() + quarter));
    top.setColorAt(0, f.top1);
    top.setColorAt(1, f.top2);
    p.fillRect(QRect(r.left(), r.top(), r.width(), quarter), top);
    QLinearGradient rest(QPoint(r.left(), r.top() + quarter), r.bottomLeft());
    rest.setColorAt(0, f.rest1);
    rest.setColorAt(1, f.rest2);
    p.fillRect(QRect(r.left(), r.top() + quarter, r.width(), r.height() - quarter), rest);
    p.setPen(f.frame);
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

}  // namespace

// Opens as a top-level tool-tip window that deletes itself on close. The icon and title row is
// added only when there is a title. The body is 12 pixels narrower than the window, matching the
// 6-pixel side margins.
BalloonTip::BalloonTip(const QString& title, const QString& text) : QWidget(nullptr, Qt::ToolTip)
{
    setObjectName("TBtnBmpToolTip");
    setAttribute(Qt::WA_DeleteOnClose);
    setMaximumWidth(kBalloonMaxWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(4);
    if (!title.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* icon = new QLabel(this);
        icon->setObjectName("icon");
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
        auto* heading = new QLabel(title, this);
        heading->setObjectName("title");
        heading->setTextFormat(Qt::PlainText);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        row->addWidget(icon);
        row->addWidget(heading, 1);
        column->addLayout(row);
    }
    auto* body = new QLabel(text, this);
    body->setObjectName("text");
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setMaximumWidth(kBalloonMaxWidth - 12);
    column->addWidget(body);
    setPalette(QToolTip::palette());
    setAutoFillBackground(true);
    adjustSize();
}

// Mouse tracking makes move events arrive without a button held, which keeps hover_ current.
BtnBmpWidget::BtnBmpWidget(BarWidget* bar, std::unique_ptr<TBtnBmp> api, QImage image)
    : QWidget(bar), api_(std::move(api)), image_(std::move(image))
{
    api_->widget_ = this;
    setObjectName(QString::fromStdString("TBtnBmp:" + api_->spec_.caption));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

BtnBmpWidget::~BtnBmpWidget()
{
    // The balloon deletes itself on close, so it is closed here rather than left open.
    if (balloon_) balloon_->close();
    api_->widget_ = nullptr;
}

// Any earlier balloon is closed first. Nothing is shown when there is no tool-tip text. The
// balloon sits 2 pixels right of and 20 below the cursor, pulled back left or up so it stays
// inside the screen's available area.
void BtnBmpWidget::showBalloon(const QPoint& globalPos)
{
    hideBalloon();
    if (api_->spec_.toolTip.empty()) return;
    balloon_ = new BalloonTip(toQString(api_->spec_.toolTipTitle), toQString(api_->spec_.toolTip));
    QPoint at = globalPos + QPoint(2, 20);
    if (QScreen* s = screen()) {
        const QRect avail = s->availableGeometry();
        at.setX(std::min(at.x(), avail.right() - balloon_->width()));
        at.setY(std::min(at.y(), avail.bottom() - balloon_->height()));
    }
    balloon_->move(at);
    balloon_->show();
    // The guarded pointer lets the timeout do nothing if the balloon was already closed and
    // deleted.
    QPointer<BalloonTip> tip = balloon_;
    QTimer::singleShot(kBalloonMillis, tip, [tip] {
        if (tip) tip->close();
    });
}

void BtnBmpWidget::hideBalloon()
{
    if (balloon_) balloon_->close();
    // Reset so that later calls do not close the same balloon again.
    balloon_ = nullptr;
}

bool BtnBmpWidget::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        showBalloon(static_cast<QHelpEvent*>(e)->globalPos());
        // Consumed, so Qt's own tool tip is not shown as well.
        return true;
    }
    return QWidget::event(e);
}

void BtnBmpWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.save();
    const TBar& bar = api_->bar();
    const QRect r = rect();
    // The button looks pressed only while the pointer is still over it. Dragging off shows it
    // raised again, and releasing there does not click.
    const bool down = pressed_ && hover_;
    // The hot or pressed face is not painted while the action runs. A busy button falls back to
    // the bar's own row colours.
    if (bar.look() != BarLook::Classic && (hover_ || down) && !api_->busy_) {
        paintFace(p, r, down ? kPressed : kHot);
    } else {
        const int back = fromQColor(parentWidget()->palette().color(QPalette::Window));
        for (int y = 0; y < r.height(); ++y)
            p.fillRect(0, y, r.width(), 1, toQColor(TBar::lookColourAt(bar.look(), y, r.height(), back)));
        // In Classic, the edge is raised while hot (white top and left, grey bottom and right) and
        // sunken while pressed.
        if (bar.look() == BarLook::Classic && (hover_ || down)) {
            p.setPen(down ? QColor(128, 128, 128) : Qt::white);
            p.drawLine(r.topLeft(), r.topRight());
            p.drawLine(r.topLeft(), r.bottomLeft());
            p.setPen(down ? Qt::white : QColor(128, 128, 128));
            p.drawLine(r.bottomLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomRight());
        }
    }

    const QString caption = toQString(api_->spec_.caption);
    const QFontMetrics fm(font());
    const int textHeight = caption.isEmpty() ? 0 : fm.height();
    // The pressed face moves the image and the caption one pixel right and down.
    const int shift = down ? 1 : 0;
    int captionTop;
    // The image and caption are centred together as one block. With height 40, a 16-pixel image
    // and a 13-pixel caption, the block is 33, top is 3 and the caption starts at 23. Without an
    // image the caption sits kCaptionGap above the bottom.
    if (!image_.isNull()) {
        const int block = image_.height() + (caption.isEmpty() ? 0 : kCaptionGap + textHeight);
        const int top = (r.height() - block) / 2;
        p.drawImage(QPoint((r.width() - image_.width()) / 2 + shift, top + shift), image_);
        captionTop = top + image_.height() + kCaptionGap;
    } else {
        captionTop = r.height() - textHeight - kCaptionGap;
    }
    if (!caption.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(shift, captionTop + shift, r.width(), textHeight), Qt::AlignHCenter | Qt::AlignTop, caption);
    }
    p.restore();
}

// Any press hides the balloon. Only the left button starts a press.
void BtnBmpWidget::mousePressEvent(QMouseEvent* e)
{
    hideBalloon();
    if (e->button() != Qt::LeftButton) return;
    pressed_ = true;
    hover_ = rect().contains(e->position().toPoint());
    update();
}

void BtnBmpWidget::mouseMoveEvent(QMouseEvent* e)
{
    const bool over = rect().contains(e->position().toPoint());
    if (over != hover_) {
        hover_ = over;
        update();
    }
}

void BtnBmpWidget::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    update();
    // A click happens only when the release is inside the button.
    if (rect().contains(e->position().toPoint())) api_->click();
}

void BtnBmpWidget::enterEvent(QEnterEvent*)
{
    hover_ = true;
    update();
}

void BtnBmpWidget::leaveEvent(QEvent*)
{
    hover_ = false;
    hideBalloon();
    update();
}

// Returns nullptr when the bar has no widget. Image sizes are 0 when there is no image name or the
// image did not load. The third button with a width of 32 is placed at x 64.
TBtnBmp* TBtnBmp::NewBar(TBar& bar, const BtnBmpSpec& spec)
{
    if (!bar.widget_) return nullptr;
    registerProgramBitmaps();
    std::unique_ptr<TBtnBmp> api(new TBtnBmp);
    TBtnBmp* button = api.get();
    button->bar_ = &bar;
    button->spec_ = spec;
    QImage image;
    if (!spec.image.empty()) image = displayImage(loadPictureResource(spec.image));
    button->imageWidth_ = image.isNull() ? 0 : image.width();
    button->imageHeight_ = image.isNull() ? 0 : image.height();

    const int x = int(bar.buttons_.size()) * bar.buttonWidth_;
    auto* w = new BtnBmpWidget(bar.widget_, std::move(api), std::move(image));
    w->setGeometry(x, 0, bar.buttonWidth_, bar.buttonHeight_);
    w->show();
    bar.buttons_.push_back(button);
    return button;
}

int TBtnBmp::left() const { return widget_ ? widget_->x() : 0; }
int TBtnBmp::top() const { return widget_ ? widget_->y() : 0; }
int TBtnBmp::width() const { return widget_ ? widget_->width() : 0; }
int TBtnBmp::height() const { return widget_ ? widget_->height() : 0; }

// Ignored while an earlier click's action is still running. busy_ also keeps the hot and pressed
// face from being painted meanwhile.
void TBtnBmp::click()
{
    if (busy_ || !widget_) return;
    QPointer<BtnBmpWidget> alive = widget_;
    busy_ = true;
    alive->hideBalloon();
    alive->update();
    if (spec_.action) {
        auto action = spec_.action;  // the button may go away while it runs
        guarded("button action", action);
    }
    // The window (and this button with it) may have been closed and deleted.
    if (!alive) return;
    busy_ = false;
    alive->update();
}

}  // namespace gui
