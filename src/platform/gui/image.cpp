/*
 * Shows a picture file as a fixed-size widget inside a container, optionally framed, and runs the
 * TImage's left-click action. TImage::New loads and converts the file, then hands ownership of the
 * TImage to an ImageWidget. That widget sets the TImage's widget_ back-pointer and clears it on
 * destruction. The geometry accessors read through that pointer, and end() deletes the widget and
 * with it the TImage.
 */
#include "platform/gui/image.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <memory>

#include "platform/gui/picture.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/window_p.h"

namespace gui {

namespace {

// The picture as it is: its own alpha when it has one, else opaque.
QImage naturalImage(const Picture& pic)
{
    if (pic.empty()) return QImage();
    QImage image(pic.width, pic.height, QImage::Format_ARGB32);
    for (int y = 0; y < pic.height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        const std::uint32_t* src = pic.pixels.data() + size_t(y) * size_t(pic.width);
        // Without alpha, the top byte is forced to 0xFF so Format_ARGB32 draws the pixel opaque.
        for (int x = 0; x < pic.width; ++x) line[x] = pic.hasAlpha ? src[x] : (src[x] | 0xFF000000u);
    }
    return image;
}

}  // namespace

class ImageWidget : public QWidget {
public:
    ImageWidget(QWidget* parent, std::unique_ptr<TImage> api, QImage image, bool border)
        : QWidget(parent), api_(std::move(api)), image_(std::move(image)), border_(border)
    {
        api_->widget_ = this;
        setFocusPolicy(Qt::NoFocus);
    }
    ~ImageWidget() override { api_->widget_ = nullptr; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const int b = border_ ? 1 : 0;
        if (!image_.isNull()) p.drawImage(b, b, image_);
        if (border_) {
            p.setPen(Qt::black);
            p.setBrush(Qt::NoBrush);
            // The -1 adjustment puts the one-pixel frame on the last column and row; the image
            // sits at (1,1) inside it.
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }

    void mousePressEvent(QMouseEvent* e) override
    {
        e->accept();
        // The press is accepted even when nothing runs, so it does not pass on to the parent.
        if (e->button() != Qt::LeftButton || api_->empty_ || !api_->bLClicked) return;
        // The action is copied before it runs, since running it may end the image and delete api_
        // with it.
        auto action = api_->bLClicked;
        guarded("picture action", [&] { action(); });
    }

private:
    std::unique_ptr<TImage> api_;
    QImage image_;
    bool border_;
};

TImage* TImage::New(Container& parent, int top, int left, std::string_view fileName, bool border)
{
    QWidget* host = widgetOf(parent);
    if (!host) return nullptr;
    std::unique_ptr<TImage> api(new TImage);
    TImage* img = api.get();
    img->fileName_ = std::string(fileName);
    QImage image = naturalImage(loadPictureFile(fileName));
    img->empty_ = image.isNull();
    const int b = border ? 1 : 0;
    // An empty picture gives a 0×0 widget. A 100×50 picture with a border gives 102×52.
    const QSize size = img->empty_ ? QSize(0, 0) : QSize(image.width() + 2 * b, image.height() + 2 * b);
    auto* w = new ImageWidget(host, std::move(api), std::move(image), border);
    w->setGeometry(QRect(QPoint(left, top), size));
    if (img->empty_) {
        // Nothing to show and nothing to press.
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        w->hide();
    } else {
        w->show();
    }
    return img;
}

int TImage::left() const { return widget_ ? widget_->x() : 0; }
int TImage::top() const { return widget_ ? widget_->y() : 0; }
int TImage::width() const { return widget_ ? widget_->width() : 0; }
int TImage::height() const { return widget_ ? widget_->height() : 0; }

void TImage::end()
{
    // The widget owns the TImage through api_, so nothing of this object may be touched after this
    // line.
    if (widget_) delete widget_;  // deletes this object too
}

}  // namespace gui
