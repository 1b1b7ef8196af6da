// The native side of TBar and TBtnBmp (private to the kit and its tests).
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "platform/gui/bar.h"
#include "platform/gui/btnbmp.h"

namespace gui {

class BarWidget : public QWidget {
public:
    BarWidget(QWidget* window, std::unique_ptr<TBar> api);
    ~BarWidget() override;
    TBar* api() const { return api_.get(); }

    // Places the bar along its edge of the window, as wide as the window.
    void follow();

protected:
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::unique_ptr<TBar> api_;
    QPointer<QWidget> window_;
};

// The balloon of a button's tool tip: an information icon and a bold title
// over the text, at most 300 pixels wide.
class BalloonTip : public QWidget {
public:
    explicit BalloonTip(const QString& title, const QString& text);
};

class BtnBmpWidget : public QWidget {
public:
    BtnBmpWidget(BarWidget* bar, std::unique_ptr<TBtnBmp> api, QImage image);
    ~BtnBmpWidget() override;
    TBtnBmp* api() const { return api_.get(); }
    const QImage& image() const { return image_; }
    // The tool tip shown now, or nullptr.
    QWidget* balloon() const { return balloon_; }
    void showBalloon(const QPoint& globalPos);
    void hideBalloon();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    bool event(QEvent* e) override;

private:
    std::unique_ptr<TBtnBmp> api_;
    QImage image_;
    bool hover_ = false;
    bool pressed_ = false;
    QPointer<BalloonTip> balloon_;
};

// Registers the program's own bitmaps "REPORT", "EXCEL" and "END2" among the
// compiled-in resources, once; names that are registered already are left
// as they are.
void registerProgramBitmaps();

}  // namespace gui
