/*
 * Builds the tile panel from Qt widgets. Each API object (TMetroPanel, TMetroBtn) is owned by its
 * widget through a unique_ptr, and holds a raw widget_ back pointer that the widget's destructor
 * clears. New makes the panel hidden as its window's client, and addButton puts tiles at the
 * origin. layout then takes positions, width_ and range_ from metro::layoutTiles, and show lays
 * out before showing. Sliding moves every child and scrolls painted pixels, and offset_ keeps the
 * running total; dropping a dragged tile on another reorders buttons_ and lays out again.
 */
#include "platform/gui/metropanel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

#include "platform/gui/metrics.h"
#include "platform/gui/metro_layout.h"
#include "platform/gui/metropanel_p.h"
#include "platform/gui/picture.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/window_p.h"

namespace gui {

namespace {

constexpr const char* kFace = "Segoe UI Light";
// The title font's pixel height; paintEvent also uses it to place the title and to size its text
// box at twice this height.
constexpr int kTitleHeight = 52;
// The strip and thumb are painted only while range_ > 0.
const QColor kStripColour = toQColor(12480108);  // RGB(108,110,190)
const QColor kThumbColour = toQColor(15111828);  // RGB(148,150,230)

// Each default applies to an axis that the tile's alignment word does not name.
constexpr metro::Alignment kCaptionDefault{metro::H::Right, metro::V::Top};
constexpr metro::Alignment kImageDefault{metro::H::Left, metro::V::Bottom};
constexpr metro::Alignment kBodyDefault{metro::H::Right, metro::V::Middle};

// Gives the geometry in the parent panel's coordinates, as hoverSlide expects.
metro::Rect rectOf(const QWidget* w) { return {w->x(), w->y(), w->width(), w->height()}; }

// Only spaces are trimmed, not tabs or newlines. An all-space text becomes empty, and drawTileText
// then draws nothing.
QString withoutEndBlanks(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == u' ') ++b;
    while (e > b && s[e - 1] == u' ') --e;
    return s.mid(b, e - b);
}

// Any value other than Left or Centre aligns right.
Qt::Alignment horizontal(metro::H h)
{
    switch (h) {
    case metro::H::Left: return Qt::AlignLeft;
    case metro::H::Centre: return Qt::AlignHCenter;
    default: return Qt::AlignRight;
    }
}

// A text on a tile: within the tile less the inset; one line placed by its
// alignment, or several lines wrapped, measured and placed as a block.
void drawTileText(QPainter& p, const QString& raw, metro::Alignment a, const QRect& tile)
{
    const QString text = withoutEndBlanks(raw);
    if (text.isEmpty()) return;
    const QRect inset = tile.adjusted(metro::kInset, metro::kInset, -metro::kInset, -metro::kInset);
    const Qt::Alignment h = horizontal(a.h);
    // Text without a newline is one line aligned inside the inset. Text with a newline wraps as a
    // block.
    if (!text.contains(u'\n')) {
        const Qt::Alignment v = a.v == metro::V::Top      ? Qt::AlignTop
                                : a.v == metro::V::Middle ? Qt::AlignVCenter
                                                          : Qt::AlignBottom;
        p.drawText(inset, int(h | v | Qt::TextSingleLine), text);
        return;
    }
    const int flags = int(h | Qt::AlignTop | Qt::TextWordWrap);
    // Measuring in a rectangle 1 << 20 tall keeps the wrapped height from being clipped, so th is
    // the block's full height.
    const QRect measured = p.boundingRect(QRect(inset.left(), 0, inset.width(), 1 << 20), flags, text);
    const int th = measured.height();
    // Middle centres in the whole tile, not the inset. Bottom leaves kInset below the block.
    const int top = a.v == metro::V::Top      ? inset.top()
                    : a.v == metro::V::Middle ? (tile.height() - th) / 2
                                              : tile.height() - metro::kInset - th;
    p.drawText(QRect(inset.left(), top, inset.width(), th), flags, text);
}

}  // namespace

// ---- the drag copy ----

MetroDragCopy::MetroDragCopy(const QPixmap& picture)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus),
      picture_(picture)
{
    setObjectName(QStringLiteral("MetroDragCopy"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // About 71% opaque, so the tiles under the copy show through.
    setWindowOpacity(180.0 / 255.0);
    // The size is in device-independent pixels, so a grab from a high-DPI screen shows at the
    // tile's own size.
    resize(picture.deviceIndependentSize().toSize());
}

void MetroDragCopy::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
}

// ---- the panel ----

TMetroPanel* TMetroPanel::New(TWindow& window, std::string_view title, int textColour, int paneColour)
{
    // When the window's widget is null, no panel is made and the caller gets nullptr.
    auto* host = static_cast<WindowWidget*>(widgetOf(window));
    if (!host) return nullptr;
    // Once it is moved into the widget below, the widget owns the API object, and the returned
    // pointer lives as long as that widget does.
    std::unique_ptr<TMetroPanel> api(new TMetroPanel);
    TMetroPanel* panel = api.get();
    panel->window_ = &window;
    panel->title_ = std::string(title);
    panel->textColour_ = textColour;
    panel->paneColour_ = paneColour;
    // Fixed now, from the default tile size, whatever nBtnSize becomes later.
    panel->rows_ = metro::rowCount(GetSystemMetrics(SM_CYSCREEN));
    auto* w = new MetroPanelWidget(host, std::move(api));
    // The panel stays hidden until show(), which lays out the tiles first.
    w->hide();
    host->setClient(w);
    return panel;
}

MetroPanelWidget::MetroPanelWidget(QWidget* parent, std::unique_ptr<TMetroPanel> api)
    : QWidget(parent), api_(std::move(api)),
      titleFont_(kFace, 0, -kTitleHeight, false),
      captionFont_(kFace, 0, -20, true),
      bodyFont_(kFace, 0, -16, true)
{
    // The back pointer lets API calls reach the widget. The destructor clears it again.
    api_->widget_ = this;
    setObjectName(QStringLiteral("TMetroPanel"));
    // paintEvent covers every pixel, so Qt does not need to erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, toQColor(api_->paneColour_));
    setPalette(pal);
}

MetroPanelWidget::~MetroPanelWidget()
{
    // The tiles go first, while the panel object they point to still exists.
    for (QWidget* c : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete c;
    // api_ is destroyed after this body runs, and clearing the pointer first stops API calls made
    // during teardown from reaching this widget.
    api_->widget_ = nullptr;
}

QFont MetroPanelWidget::captionFont() const { return qfontOf(captionFont_); }
QFont MetroPanelWidget::bodyFont() const { return qfontOf(bodyFont_); }

// Paints the pane, title and, when range_ > 0, the strip, thumb and two chevrons into an
// off-screen image at the device pixel ratio.
void MetroPanelWidget::paintEvent(QPaintEvent* e)
{
    const TMetroPanel& m = *api_;
    const qreal dpr = devicePixelRatioF();
    QImage buffer(size() * dpr, QImage::Format_RGB32);
    buffer.setDevicePixelRatio(dpr);
    {
        QPainter p(&buffer);
        p.fillRect(rect(), toQColor(m.paneColour_));
        p.setFont(qfontOf(titleFont_));
        p.setPen(toQColor(m.textColour_));
        // The title starts at x = nMetroTop and is centred vertically on a tile height.
        p.drawText(QRect(m.nMetroTop, (m.nBtnSize - kTitleHeight) / 2, std::max(0, width() - m.nMetroTop),
                         2 * kTitleHeight),
                   int(Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine), toQString(m.title_));
        if (m.range_ > 0) {
            const int t = stripTop();
            p.fillRect(QRect(0, t, width(), metro::kStripHeight), kStripColour);
            const metro::Thumb thumb = metro::thumbGeometry(width(), m.width_, m.range_, m.offset_);
            p.fillRect(QRect(thumb.left, t, thumb.width, metro::kStripHeight), kThumbColour);
            p.setPen(QPen(Qt::black, 2, Qt::SolidLine));
            // The two chevrons sit 24 to 32 pixels in from each edge, pointing outwards, with
            // their tips at t + 10.
            const QPoint left[3] = {{32, t + 4}, {24, t + 10}, {32, t + 16}};
            const int r = width();
            const QPoint right[3] = {{r - 32, t + 4}, {r - 24, t + 10}, {r - 32, t + 16}};
            p.drawPolyline(left, 3);
            p.drawPolyline(right, 3);
        }
    }
    // One copy of the finished picture to the screen.
    QPainter wp(this);
    wp.setClipRegion(e->region());
    wp.drawImage(QPoint(0, 0), buffer);
}

void MetroPanelWidget::mousePressEvent(QMouseEvent* e)
{
    // A press above the strip starts a background drag. In the strip, only a press on the thumb
    // starts a drag, and only while the panel can slide.
    if (e->button() != Qt::LeftButton) return;
    const QPoint p = e->position().toPoint();
    if (p.y() < stripTop()) {
        drag_ = Drag::Background;
        lastX_ = p.x();
        return;
    }
    if (api_->range_ <= 0) return;
    const metro::Thumb thumb = metro::thumbGeometry(width(), api_->width_, api_->range_, api_->offset_);
    if (p.x() >= thumb.left && p.x() < thumb.left + thumb.width) {
        drag_ = Drag::Strip;
        anchorX_ = p.x();
        anchorOffset_ = api_->offset_;
    }
}

void MetroPanelWidget::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    // Moving without the left button held ends any drag.
    if (!(e->buttons() & Qt::LeftButton)) drag_ = Drag::None;
    switch (drag_) {
    case Drag::None:
        return;
    case Drag::Background:
        if (p.y() >= stripTop()) {
            drag_ = Drag::None;  // moved from above the strip into it
            return;
        }
        // Slides by the movement since the last event. lastX_ advances even when limitSlide clips
        // the slide.
        api_->slide(p.x() - lastX_);
        lastX_ = p.x();
        return;
    case Drag::Strip: {
        if (p.y() < stripTop() || p.y() >= height() || p.x() < 0 || p.x() >= width()) {
            drag_ = Drag::None;  // the pointer left the strip
            return;
        }
        const metro::Thumb thumb = metro::thumbGeometry(width(), api_->width_, api_->range_, api_->offset_);
        const int free = width() - 2 * metro::kTrackInset - thumb.width;
        if (free <= 0) return;
        // The sum of -(movement) x R / (track - thumb) since the press, so
        // that no pixel is lost to rounding and the thumb stays under the pointer.
        const long long moved = p.x() - anchorX_;
        // For example, with range_ 600, free 200 and the pointer 50 to the right of the press,
        // target is anchorOffset_ minus 150. The long long keeps moved times range_ from
        // overflowing.
        const int target = anchorOffset_ - int(moved * api_->range_ / free);
        // slide takes a relative amount, so the absolute target becomes a difference from offset_.
        api_->slide(target - api_->offset_);
        return;
    }
    }
}

void MetroPanelWidget::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) drag_ = Drag::None;
}

void MetroPanelWidget::hoverTile(MetroButtonWidget* tile)
{
    const QWidget* top = window();
    // Edges are judged against the top-level window's width where there is one, otherwise the
    // panel's width.
    const int amount = metro::hoverSlide(rectOf(tile), top ? top->width() : width());
    if (amount != 0) api_->slide(amount);
}

void MetroPanelWidget::dropTile(MetroButtonWidget* dragged, const QPoint& globalPos)
{
    // childAt gives the deepest widget, so the loop climbs to the panel's direct child, which is
    // the tile itself.
    QWidget* under = childAt(mapFromGlobal(globalPos));
    while (under && under->parentWidget() != this) under = under->parentWidget();
    auto* target = dynamic_cast<MetroButtonWidget*>(under);
    // Only a drop on a different tile reorders. Every drop still repaints the panel.
    if (target && target != dragged) {
        api_->moveButton(dragged->api(), target->api());
        api_->layout();
        for (TMetroBtn* b : api_->buttons_) b->widget_->update();
    }
    update();
}

int TMetroPanel::clientWidth() const { return widget_ ? widget_->width() : 0; }
int TMetroPanel::clientHeight() const { return widget_ ? widget_->height() : 0; }
void* TMetroPanel::nativeWidget() const { return widget_; }

// The highest group number, so groups can be empty between used ones.
int TMetroPanel::groupCount() const
{
    int n = 0;
    for (const TMetroBtn* b : buttons_) n = std::max(n, b->group_);
    return n;
}

TMetroBtn* TMetroPanel::addButton(const MetroButtonSpec& spec)
{
    // Buttons can only be added while the panel widget exists.
    if (!widget_) return nullptr;
    std::unique_ptr<TMetroBtn> api(new TMetroBtn);
    TMetroBtn* b = api.get();
    b->panel_ = this;
    b->spec_ = spec;
    // A tile without a positive group joins the highest group so far, or group 1. For example, a
    // tile with group 2 and then one with none puts both in group 2.
    b->group_ = spec.group > 0 ? spec.group : std::max(1, highestGroup_);
    highestGroup_ = std::max(highestGroup_, b->group_);
    b->body_ = spec.bodyText;
    // Each ';' becomes a line break, which sends the body down drawTileText's wrapped path.
    std::replace(b->body_.begin(), b->body_.end(), ';', '\n');

    auto* w = new MetroButtonWidget(widget_, std::move(api));
    if (!spec.image.empty()) {
        // A name containing a dot is loaded as a file, otherwise as a resource.
        const Picture pic = spec.image.find('.') != std::string::npos ? loadPictureFile(spec.image)
                                                                      : loadPictureResource(spec.image);
        // A size is passed only when both width and height are positive, otherwise 0 by 0.
        const bool sized = spec.imageWidth > 0 && spec.imageHeight > 0;
        w->image = displayImage(pic, sized ? spec.imageWidth : 0, sized ? spec.imageHeight : 0);
        // hasImage_ records whether the picture could actually be shown.
        b->hasImage_ = !w->image.isNull();
    }
    // Until the first layout a tile has its size at the panel's origin.
    w->setGeometry(0, 0, spec.large ? 2 * nBtnSize + metro::kGap : nBtnSize, nBtnSize);
    buttons_.push_back(b);
    return b;
}

void TMetroPanel::layout()
{
    std::vector<metro::TileIn> in;
    in.reserve(buttons_.size());
    // Tile order within a group follows buttons_, and out.tiles[i] belongs to buttons_[i].
    for (const TMetroBtn* b : buttons_) in.push_back({b->spec_.large, b->group_});
    metro::LayoutIn li;
    li.rows = rows_;
    li.top = nMetroTop;
    li.margin = nMetroMargin;
    li.btnSize = nBtnSize;
    li.offset = offset_;
    // The available screen width decides how much overflow counts toward range_.
    li.fullScreenWidth = GetSystemMetrics(SM_CXFULLSCREEN);
    li.groupCount = groupCount();
    const metro::LayoutOut out = metro::layoutTiles(in, li);
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const metro::Rect& r = out.tiles[i];
        buttons_[i]->widget_->setGeometry(r.left, r.top, r.width, r.height);
    }
    width_ = out.width;
    range_ = out.range;
}

void TMetroPanel::show()
{
    if (!widget_) return;
    layout();
    widget_->show();
    widget_->raise();
    widget_->update();
}

// A wheel delta of 120 slides 40 pixels. A positive delta slides toward offset 0.
void TMetroPanel::mouseWheel(int, int delta, int, int) { slide(delta / 3); }

void TMetroPanel::slide(int amount)
{
    if (!widget_) return;
    const int a = metro::limitSlide(amount, offset_, range_);
    if (a == 0) return;
    // Every child window moves: the tiles and the labels.
    for (QWidget* c : widget_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        c->move(c->x() + a, c->y());
    const int bandHeight = widget_->height() - 22 - nSliderTop;
    // Reuses the already painted band from nSliderTop down, so only the uncovered part is
    // repainted. This is skipped when the band has no height.
    if (bandHeight > 0) widget_->scroll(a, 0, QRect(0, nSliderTop, widget_->width(), bandHeight));
    offset_ += a;
    widget_->update();  // the thumb follows; the title stays
}

void TMetroPanel::moveButton(TMetroBtn* dragged, TMetroBtn* target)
{
    auto& v = buttons_;
    auto di = std::find(v.begin(), v.end(), dragged);
    auto ti = std::find(v.begin(), v.end(), target);
    if (di == v.end() || ti == v.end() || di == ti) return;
    // Normally the dragged tile lands before the target; landing after it when it was directly
    // before means a drop on the next tile swaps them. For example, in [A,B,C], A dropped on B
    // gives [B,A,C] and C dropped on A gives [C,A,B].
    const bool directlyBefore = di + 1 == ti;
    v.erase(di);
    ti = std::find(v.begin(), v.end(), target);
    v.insert(directlyBefore ? ti + 1 : ti, dragged);
    // The tile joins the group it was dropped into.
    dragged->group_ = target->group_;
}

// ---- the tiles ----

MetroButtonWidget::MetroButtonWidget(MetroPanelWidget* panel, std::unique_ptr<TMetroBtn> api)
    : QWidget(panel), api_(std::move(api))
{
    api_->widget_ = this;
    setObjectName(QStringLiteral("TMetroBtn"));
    // paintEvent covers every pixel, so no background erase is needed.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);  // hovers over a tile that sticks out
    setFocusPolicy(Qt::NoFocus);
}

MetroButtonWidget::~MetroButtonWidget()
{
    // Removes a live drag copy and pops the override cursor if the tile is destroyed mid-drag.
    endDrag();
    api_->widget_ = nullptr;
}

void MetroButtonWidget::paintEvent(QPaintEvent* e)
{
    const TMetroBtn& b = *api_;
    const qreal dpr = devicePixelRatioF();
    // The premultiplied ARGB buffer lets the picture's alpha blend over the pane colour.
    QImage buffer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    buffer.setDevicePixelRatio(dpr);
    {
        QPainter p(&buffer);
        const QRect tile = rect();
        p.fillRect(tile, toQColor(b.spec_.paneColour));
        if (!image.isNull()) {
            const metro::Alignment a = metro::parseAlignment(b.spec_.imageAlign, kImageDefault);
            const int iw = image.width(), ih = image.height();
            // The picture is placed by its alignment with kInset margins. Middle and Centre use
            // the whole tile, not the inset.
            const int top = a.v == metro::V::Top      ? metro::kInset
                            : a.v == metro::V::Middle ? (tile.height() - ih) / 2
                                                      : tile.height() - metro::kInset - ih;
            const int left = a.h == metro::H::Left     ? metro::kInset
                             : a.h == metro::H::Centre ? (tile.width() - iw) / 2
                                                       : tile.width() - metro::kInset - iw;
            p.drawImage(QPoint(left, top), image);  // alpha blends; keyed pixels are transparent
        }
        p.setPen(toQColor(b.spec_.textColour));
        p.setFont(panel()->captionFont());
        // The caption is drawn first and the body after it, so where they overlap the body is on
        // top.
        drawTileText(p, toQString(b.spec_.caption), metro::parseAlignment(b.spec_.captionAlign, kCaptionDefault), tile);
        p.setFont(panel()->bodyFont());
        drawTileText(p, toQString(b.body_), metro::parseAlignment(b.spec_.bodyAlign, kBodyDefault), tile);
    }
    QPainter wp(this);
    wp.setClipRegion(e->region());
    wp.drawImage(QPoint(0, 0), buffer);
}

void MetroButtonWidget::mousePressEvent(QMouseEvent* e)
{
    // Right clicks do nothing, with or without design mode.
    if (e->button() != Qt::LeftButton) return;
    pressed_ = true;
    dragging_ = false;
    // The global point measures the drag threshold. The local point keeps the copy offset under
    // the pointer.
    pressGlobal_ = e->globalPosition().toPoint();
    pressLocal_ = e->position().toPoint();
}

void MetroButtonWidget::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint g = e->globalPosition().toPoint();
    if (pressed_ && (e->buttons() & Qt::LeftButton)) {
        const QPoint d = g - pressGlobal_;
        // A drag starts once either axis moves past the threshold.
        if (!dragging_ && (std::abs(d.x()) > metro::kDragThreshold || std::abs(d.y()) > metro::kDragThreshold))
            startDrag();
        if (dragging_ && copy_) copy_->move(g - pressLocal_);
        return;
    }
    // Hover sliding happens only while no button is held.
    if (e->buttons() == Qt::NoButton) panel()->hoverTile(this);
}

void MetroButtonWidget::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    const QPoint g = e->globalPosition().toPoint();
    if (dragging_) {
        endDrag();
        panel()->dropTile(this, g);
        return;
    }
    const QPoint d = g - pressGlobal_;
    // It is a click only when the pointer barely moved and was released inside the tile.
    const bool still = std::abs(d.x()) <= metro::kDragThreshold && std::abs(d.y()) <= metro::kDragThreshold;
    if (still && rect().contains(e->position().toPoint())) api_->click();
}

void MetroButtonWidget::enterEvent(QEnterEvent* e)
{
    QWidget::enterEvent(e);
    // Entering during a press or while a button is held does not slide the panel.
    if (QApplication::mouseButtons() == Qt::NoButton && !pressed_) panel()->hoverTile(this);
}

void MetroButtonWidget::startDrag()
{
    dragging_ = true;
    // grab() captures the tile as currently rendered, including its picture and text.
    copy_ = new MetroDragCopy(grab());
    copy_->move(pressGlobal_ - pressLocal_);
    copy_->show();
    // The cursor is pushed once per drag, and endDrag pops it only when dragging_ is set, so
    // pushes and pops pair up.
    QApplication::setOverrideCursor(Qt::DragMoveCursor);
}

void MetroButtonWidget::endDrag()
{
    if (copy_) delete copy_.data();
    if (dragging_) QApplication::restoreOverrideCursor();
    dragging_ = false;
}

// Each of these gives 0 once the widget is gone.
int TMetroBtn::left() const { return widget_ ? widget_->x() : 0; }
int TMetroBtn::top() const { return widget_ ? widget_->y() : 0; }
int TMetroBtn::width() const { return widget_ ? widget_->width() : 0; }
int TMetroBtn::height() const { return widget_ ? widget_->height() : 0; }

void TMetroBtn::click()
{
    // A tile without an action ignores clicks.
    if (!spec_.action) return;
    auto action = spec_.action;  // the action may outlive nothing else it touches
    guarded("tile action", [&] { action(*this); });
}

}  // namespace gui
