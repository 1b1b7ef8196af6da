#include "platform/gui/say.h"

#include "platform/gui/colour.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/say_p.h"

namespace gui {

SayWidget::SayWidget(QWidget* parent, std::unique_ptr<TSay> api) : QLabel(parent), api_(std::move(api))
{
    api_->widget_ = this;
}

SayWidget::~SayWidget() { api_->widget_ = nullptr; }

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
    w->setAutoFillBackground(!options.transparent);
    if (!say->font_.isNull()) w->setFont(qfontOf(say->font_));
    // A static text takes no mouse input: clicks reach what lies below.
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    w->setText(toQString(text));
    w->setGeometry(left, top, width, height);
    w->show();
    return say;
}

void TSay::setText(std::string_view text)
{
    text_ = std::string(text);
    if (widget_) widget_->setText(toQString(text));
}

int TSay::left() const { return widget_ ? widget_->x() : 0; }
int TSay::top() const { return widget_ ? widget_->y() : 0; }
int TSay::width() const { return widget_ ? widget_->width() : 0; }
int TSay::height() const { return widget_ ? widget_->height() : 0; }

void TSay::end()
{
    if (widget_) delete widget_;  // deletes this object too
}

}  // namespace gui
