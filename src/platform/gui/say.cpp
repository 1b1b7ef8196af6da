/*
 * Shows static text labels, where each SayWidget owns its TSay and the TSay reaches back through
 * widget_, which the widget clears as it dies. Overlapping transparent labels are painted so an
 * earlier label leaves out any area that a later transparent sibling covers, keeping the later
 * text readable. Creating, moving or ending a label repaints its sibling labels so these overlaps
 * are worked out again.
 */
#include "platform/gui/say.h"

#include <QPainter>
#include <QStyle>

#include "platform/gui/colour.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/say_p.h"

namespace gui {

SayWidget::SayWidget(QWidget* parent, std::unique_ptr<TSay> api) : QLabel(parent), api_(std::move(api))
{
    // The back pointer lets TSay reach the widget; once the destructor clears it, TSay's getters
    // return 0 and setText only stores the text.
    api_->widget_ = this;
}

SayWidget::~SayWidget() { api_->widget_ = nullptr; }

// Later means after this label in the parent's child list; the result is in this label's own
// coordinates.
QRegion SayWidget::coveredByLaterLabels() const
{
    QRegion covered;
    // Only a transparent label gives way; an opaque one paints its whole area as QLabel does.
    if (!api_->isTransparent() || !parentWidget()) return covered;
    bool later = false;
    for (QObject* child : parentWidget()->children()) {
        if (child == this) {
            later = true;
            continue;
        }
        auto* other = dynamic_cast<SayWidget*>(child);
        if (later && other && other->isVisible() && other->api()->isTransparent())
            covered += other->geometry().intersected(geometry()).translated(-pos());
    }
    return covered;
}

void SayWidget::paintEvent(QPaintEvent* event)
{
    const QRegion covered = coveredByLaterLabels();
    // With no overlap the label is painted exactly as QLabel paints it.
    if (covered.isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    // The label's plain text as QLabel draws it, clipped to the part that
    // no later label covers.
    QPainter painter(this);
    painter.setClipRegion(QRegion(rect()) - covered);
    drawFrame(&painter);
    int flags = int(alignment()) | Qt::TextForceLeftToRight;
    if (wordWrap()) flags |= Qt::TextWordWrap;
    style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), text(), foregroundRole());
}

void SayWidget::moveEvent(QMoveEvent* event)
{
    QLabel::moveEvent(event);
    updateOtherLabels();
}

void SayWidget::updateOtherLabels() const
{
    if (!parentWidget()) return;
    for (QObject* child : parentWidget()->children())
        if (auto* other = dynamic_cast<SayWidget*>(child); other && other != this) other->update();
}

TSay* TSay::New(Container& parent, int top, int left, std::string_view text, int width, int height,
                const Options& options)
{
    QWidget* host = widgetOf(parent);
    if (!host) return nullptr;
    std::unique_ptr<TSay> api(new TSay);
    TSay* say = api.get();
    say->text_ = std::string(text);
    say->font_ = options.font;
    say->transparent_ = options.transparent;
    const ColourPair pair = parseColourPair(options.colours);
    // A missing text colour becomes 0, and a missing background takes the host's window colour.
    say->fore_ = pair.hasFore ? pair.fore : 0;
    say->back_ = pair.hasBack ? pair.back : fromQColor(host->palette().color(QPalette::Window));

    auto* w = new SayWidget(host, std::move(api));
    w->setTextFormat(Qt::PlainText);
    w->setWordWrap(true);
    Qt::Alignment align = Qt::AlignTop;
    switch (options.align) {
    case Align::Left: align |= Qt::AlignLeft; break;
    case Align::Centre: align |= Qt::AlignHCenter; break;
    case Align::Right: align |= Qt::AlignRight; break;
    }
    w->setAlignment(align);
    w->setMargin(0);
    w->setIndent(0);
    w->setFrameShape(options.border ? QFrame::Box : QFrame::NoFrame);
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, toQColor(say->fore_));
    pal.setColor(QPalette::Window, toQColor(say->back_));
    w->setPalette(pal);
    // A transparent label does not fill its background, so what lies beneath shows through.
    w->setAutoFillBackground(!options.transparent);
    if (!say->font_.isNull()) w->setFont(qfontOf(say->font_));
    // A static text takes no mouse input: clicks reach what lies below.
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    w->setText(toQString(text));
    w->setGeometry(left, top, width, height);
    w->show();
    // Siblings repaint so any overlap with the new label is taken into account.
    w->updateOtherLabels();
    return say;
}

void TSay::setText(std::string_view text)
{
    text_ = std::string(text);
    // The text is kept even after the widget has gone.
    if (widget_) widget_->setText(toQString(text));
}

int TSay::left() const { return widget_ ? widget_->x() : 0; }
int TSay::top() const { return widget_ ? widget_->y() : 0; }
int TSay::width() const { return widget_ ? widget_->width() : 0; }
int TSay::height() const { return widget_ ? widget_->height() : 0; }

void TSay::end()
{
    if (!widget_) return;
    SayWidget* w = widget_;
    w->hide();
    w->updateOtherLabels();  // what it covered shows again
    // The widget owns this TSay through its unique_ptr, so nothing may use this object's members
    // after this line.
    delete w;                // deletes this object too
}

}  // namespace gui
