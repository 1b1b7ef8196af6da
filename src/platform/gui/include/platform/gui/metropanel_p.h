// The native side of the tile panel and its tiles (private to the kit and
// its tests).
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "platform/gui/font.h"
#include "platform/gui/metropanel.h"

namespace gui {

class MetroButtonWidget;

// The borderless, translucent copy of a tile that follows the pointer during
// a tile drag.
class MetroDragCopy : public QWidget {
public:
    explicit MetroDragCopy(const QPixmap& picture);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QPixmap picture_;
};

class MetroPanelWidget : public QWidget {
public:
    MetroPanelWidget(QWidget* parent, std::unique_ptr<TMetroPanel> api);
    ~MetroPanelWidget() override;
    TMetroPanel* api() const { return api_.get(); }

    // A hover over tile: slides it into the window when it sticks out.
    void hoverTile(MetroButtonWidget* tile);
    // A tile drag ended at globalPos: moves the tile when it lies on another.
    void dropTile(MetroButtonWidget* dragged, const QPoint& globalPos);

    QFont captionFont() const;
    QFont bodyFont() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    enum class Drag { None, Background, Strip };
    int stripTop() const { return height() - 20; }

    std::unique_ptr<TMetroPanel> api_;
    TFont titleFont_, captionFont_, bodyFont_;
    Drag drag_ = Drag::None;
    int lastX_ = 0;
    int anchorX_ = 0;
    int anchorOffset_ = 0;
};

class MetroButtonWidget : public QWidget {
public:
    MetroButtonWidget(MetroPanelWidget* panel, std::unique_ptr<TMetroBtn> api);
    ~MetroButtonWidget() override;
    TMetroBtn* api() const { return api_.get(); }

    QImage image;  // as drawn: keyed or with alpha, stretched
    bool isDragging() const { return dragging_; }
    QWidget* dragCopy() const { return copy_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;

private:
    MetroPanelWidget* panel() const { return static_cast<MetroPanelWidget*>(parentWidget()); }
    void startDrag();
    void endDrag();

    std::unique_ptr<TMetroBtn> api_;
    bool pressed_ = false;
    bool dragging_ = false;
    QPoint pressGlobal_;
    QPoint pressLocal_;
    QPointer<MetroDragCopy> copy_;
};

}  // namespace gui
