/*
 * Draws a strip of buttons along the top or bottom edge of a window. TBar::New creates the TBar
 * object and hands ownership of it to a BarWidget, which is a child of the window's widget. The
 * widget points back through widget_ and clears that pointer when it is destroyed, so the geometry
 * accessors return 0 from then on. The widget watches the host window's resizes to stay full width
 * and one button high. Each pixel row is painted with lookColourAt, which the button painter also
 * calls, so buttons and bar share the same gradient.
 */
#include "platform/gui/bar.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QPainter>

#include "platform/gui/bar_p.h"
#include "platform/gui/colour.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/window.h"

namespace gui {

namespace {

// Colour i of a straight run from a to b over n rows (a at 0, b at n - 1).
int blend(int a, int b, int i, int n)
{
    // With one row or none there is nothing to interpolate, and n - 1 would be a zero divisor.
    if (n <= 1) return a;
    // Rounds to the nearest value per channel. With ca 0, cb 255, i 1 and n 4, the result is
    // lround(255 / 3) = 85.
    auto mix = [&](int ca, int cb) { return int(std::lround(ca + double(cb - ca) * i / (n - 1))); };
    return RGB(mix(redOf(a), redOf(b)), mix(greenOf(a), greenOf(b)), mix(blueOf(a), blueOf(b)));
}

}  // namespace

// Rows outside 0..height-1, a non-positive height, and the Classic look all give the back colour
// unchanged.
int TBar::lookColourAt(BarLook look, int y, int height, int backColour)
{
    if (height <= 0 || y < 0 || y >= height) return backColour;
    switch (look) {
    case BarLook::Classic: return backColour;
    case BarLook::Office2007: {
        // A height of 20 gives a quarter of 5: rows 0-4 blend the first pair, and rows 5-19 blend
        // the second pair with i = y - 5 and n = 15. Below 4 rows the quarter is 0, so every row
        // takes the second run.
        const int quarter = height / 4;
        if (y < quarter) return blend(RGB(219, 230, 244), RGB(207, 221, 239), y, quarter);
        return blend(RGB(201, 217, 237), RGB(231, 242, 255), y - quarter, height - quarter);
    }
    case BarLook::Office2010: return blend(RGB(255, 255, 255), RGB(229, 233, 238), y, height);
    }
    // Reached only for a look value outside the listed cases.
    return backColour;
}

// Takes ownership of the TBar, so the bar lives exactly as long as this widget. The filter on the
// window delivers its resizes to follow(). The opaque-paint attribute holds because paintEvent
// fills every row.
BarWidget::BarWidget(QWidget* window, std::unique_ptr<TBar> api) : QWidget(window), api_(std::move(api)), window_(window)
{
    api_->widget_ = this;
    setObjectName("TBar");
    setAttribute(Qt::WA_OpaquePaintEvent);
    window->installEventFilter(this);
}

// Clearing widget_ makes the TBar accessors report 0 instead of reading a deleted widget.
BarWidget::~BarWidget()
{
    if (window_) window_->removeEventFilter(this);
    api_->widget_ = nullptr;
}

void BarWidget::follow()
{
    if (!window_) return;
    const int h = api_->buttonHeight_;
    // At the bottom, a 400-pixel window with 32-pixel buttons puts the bar at y 368.
    const int y = api_->position_ == BarPosition::Top ? 0 : window_->height() - h;
    setGeometry(0, y, window_->width(), h);
}

bool BarWidget::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == window_ && e->type() == QEvent::Resize) follow();
    // Returns the base result, so the resize still reaches the window itself.
    return QWidget::eventFilter(watched, e);
}

void BarWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.save();
    const int back = fromQColor(palette().color(QPalette::Window));
    for (int y = 0; y < height(); ++y)
        p.fillRect(0, y, width(), 1, toQColor(TBar::lookColourAt(api_->look_, y, height(), back)));
    // The raised edge is a white top line and a grey bottom line. It is drawn only for Classic and
    // only when there are at least two rows.
    if (api_->look_ == BarLook::Classic && api_->edge_ == BarEdge::Raised3D && height() > 1) {
        p.fillRect(0, 0, width(), 1, Qt::white);
        p.fillRect(0, height() - 1, width(), 1, QColor(128, 128, 128));
    }
    p.restore();
}

// Returns nullptr when the window has no widget. The returned pointer stays owned by the new
// BarWidget, not by the caller. Button sizes are clamped to at least 1, and raise() puts the bar
// above its sibling widgets.
TBar* TBar::New(TWindow& window, int buttonWidth, int buttonHeight, BarEdge edge, BarPosition position, BarLook look)
{
    QWidget* host = widgetOf(window);
    if (!host) return nullptr;
    std::unique_ptr<TBar> api(new TBar);
    TBar* bar = api.get();
    bar->window_ = &window;
    bar->buttonWidth_ = std::max(1, buttonWidth);
    bar->buttonHeight_ = std::max(1, buttonHeight);
    bar->edge_ = edge;
    bar->position_ = position;
    bar->look_ = look;
    auto* w = new BarWidget(host, std::move(api));
    w->follow();
    w->raise();
    w->show();
    return bar;
}

int TBar::left() const { return widget_ ? widget_->x() : 0; }
int TBar::top() const { return widget_ ? widget_->y() : 0; }
int TBar::clientWidth() const { return widget_ ? widget_->width() : 0; }
int TBar::clientHeight() const { return widget_ ? widget_->height() : 0; }
void* TBar::nativeWidget() const { return widget_; }

}  // namespace gui
