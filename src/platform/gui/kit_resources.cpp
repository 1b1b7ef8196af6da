// The program's own bitmaps, which serve when no resource library is loaded:
// "REPORT" and "END2" (32 x 32) and "EXCEL" (30 x 30), 24 bits a pixel,
// each on a magenta RGB(255,0,255) background that starts at the top-left
// pixel so that it is left out when drawn.
//
// They are drawn here once, at the first registration, and kept as bitmap
// resources (a bare device-independent bitmap, as a resource compiler stores
// one) for the rest of the run. Drawing is done without antialiasing: a
// blended edge would mix magenta into the picture.
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/gui/bar_p.h"
#include "platform/os/resources.h"

namespace gui {

namespace {

const QColor kKey(255, 0, 255);

// The image as a bottom-up 24-bit DIB: BITMAPINFOHEADER, then rows padded
// to four bytes, blue-green-red.
std::vector<unsigned char> toDib(const QImage& source)
{
    const QImage img = source.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    const int stride = (w * 3 + 3) & ~3;
    std::vector<unsigned char> out(40 + size_t(stride) * size_t(h), 0);
    auto put32 = [&](size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, std::uint32_t(w));
    put32(8, std::uint32_t(h));
    out[12] = 1;   // planes
    out[14] = 24;  // bits per pixel
    put32(20, std::uint32_t(stride * h));
    put32(24, 2835);  // 72 dpi
    put32(28, 2835);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(h - 1 - y));
        unsigned char* dst = out.data() + 40 + size_t(y) * size_t(stride);
        for (int x = 0; x < w; ++x) {
            dst[3 * x] = static_cast<unsigned char>(qBlue(line[x]));
            dst[3 * x + 1] = static_cast<unsigned char>(qGreen(line[x]));
            dst[3 * x + 2] = static_cast<unsigned char>(qRed(line[x]));
        }
    }
    return out;
}

QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kKey);
    return img;
}

// A printed sheet coming out of a printer.
QImage drawReport()
{
    QImage img = canvas(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The sheet, with a folded corner and lines of text.
    const QColor outline(64, 64, 64);
    QPolygon sheet({QPoint(8, 1), QPoint(20, 1), QPoint(25, 6), QPoint(25, 18), QPoint(8, 18)});
    p.setPen(outline);
    p.setBrush(Qt::white);
    p.drawPolygon(sheet);
    p.setBrush(QColor(210, 210, 210));
    p.drawPolygon(QPolygon({QPoint(20, 1), QPoint(20, 6), QPoint(25, 6)}));
    p.setPen(QColor(40, 90, 180));
    for (int y = 5; y <= 15; y += 3) p.drawLine(11, y, y < 8 ? 17 : 22, y);
    // The printer body, its paper slot and a green light.
    p.setPen(outline);
    p.setBrush(QColor(150, 156, 166));
    p.drawRect(2, 16, 27, 10);
    p.setBrush(QColor(90, 96, 106));
    p.drawRect(6, 26, 19, 4);
    p.fillRect(7, 18, 17, 2, QColor(40, 40, 40));
    p.fillRect(24, 22, 3, 2, QColor(0, 200, 60));
    return img;
}

// A green spreadsheet tile with a white cross, over a sheet with a grid.
QImage drawExcel()
{
    QImage img = canvas(30, 30);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor green(33, 115, 70);
    p.setPen(QColor(64, 64, 64));
    p.setBrush(Qt::white);
    p.drawRect(10, 3, 18, 24);
    p.setPen(QColor(33, 115, 70));
    for (int y = 9; y < 27; y += 5) p.drawLine(11, y, 27, y);
    p.drawLine(19, 4, 19, 26);
    p.fillRect(1, 7, 17, 16, green);
    QPen cross(Qt::white, 3, Qt::SolidLine, Qt::FlatCap);
    p.setPen(cross);
    p.drawLine(5, 10, 13, 19);
    p.drawLine(13, 10, 5, 19);
    return img;
}

// An open door with a red arrow leading out.
QImage drawEnd()
{
    QImage img = canvas(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(64, 40, 20));
    p.setBrush(QColor(60, 60, 60));
    p.drawRect(4, 2, 16, 27);  // the doorway
    p.setBrush(QColor(156, 96, 44));
    p.drawPolygon(QPolygon({QPoint(4, 2), QPoint(13, 5), QPoint(13, 31), QPoint(4, 29)}));  // the door, ajar
    p.fillRect(10, 16, 2, 3, QColor(250, 210, 60));  // the handle
    // The arrow.
    const QColor red(210, 30, 30);
    p.setPen(red);
    p.setBrush(red);
    p.drawRect(15, 14, 8, 4);
    p.drawPolygon(QPolygon({QPoint(23, 9), QPoint(30, 16), QPoint(23, 23)}));
    return img;
}

struct OwnBitmap {
    const char* name;
    QImage (*draw)();
};

}  // namespace

void registerProgramBitmaps()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static std::vector<std::vector<unsigned char>> kept;  // lives for the run
        const OwnBitmap bitmaps[] = {{"REPORT", drawReport}, {"EXCEL", drawExcel}, {"END2", drawEnd}};
        kept.reserve(std::size(bitmaps));
        for (const OwnBitmap& b : bitmaps) {
            if (os::findResource(os::ownModule(), "BITMAP", b.name)) continue;
            kept.push_back(toDib(b.draw()));
            os::registerResource("BITMAP", b.name, kept.back().data(), kept.back().size());
        }
    });
}

}  // namespace gui
