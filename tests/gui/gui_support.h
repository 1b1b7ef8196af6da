// Helpers for the GUI kit's tests: a scratch folder, pixels, boxes, images.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gui/boxhook.h"
#include "platform/gui/colour.h"
#include "platform/gui/qt_bridge_p.h"
#include "support/scratch_dir.h"

namespace guitest {

// A fresh folder made the current directory for the lifetime of the object;
// home() is the test's own folder (where screenshots go).
class Scratch {
public:
    const std::string& dir() const { return dir_.path(); }
    const std::string& home() const { return dir_.previous(); }

private:
    testsupport::ScratchDir dir_{"gui-scratch", testsupport::ScratchDir::Enter};
};

// Records every box and answers it.
class BoxRecorder {
public:
    explicit BoxRecorder(std::string answer = {}, gui::testing::BoxMode mode = gui::testing::BoxMode::Hidden)
    {
        gui::testing::setBoxHook(
            [this, answer](const gui::testing::BoxInfo& info) {
                boxes.push_back(info);
                if (onBox) onBox(info);
                return answer;
            },
            mode);
    }
    ~BoxRecorder() { gui::testing::setBoxHook({}); }
    std::vector<gui::testing::BoxInfo> boxes;
    std::function<void(const gui::testing::BoxInfo&)> onBox;
};

inline int rgbAt(const QImage& img, int x, int y) { return gui::fromQColor(img.pixelColor(x, y)); }

// Whether some pixel of r in img has the colour rgb.
inline bool anyPixel(const QImage& img, const QRect& r, int rgb)
{
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x)
            if (rgbAt(img, x, y) == rgb) return true;
    return false;
}

// Whether every pixel of r in img has the colour rgb.
inline bool allPixels(const QImage& img, const QRect& r, int rgb)
{
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x)
            if (rgbAt(img, x, y) != rgb) return false;
    return true;
}

// A BMP file of the given depth from 0xAARRGGBB pixels (top row first).
// bpp 8 takes the palette; 32 writes the alpha bytes; topDown a negative height.
inline std::vector<unsigned char> bmpFile(int w, int h, int bpp, const std::vector<std::uint32_t>& px,
                                          const std::vector<std::uint32_t>& palette = {}, bool topDown = false)
{
    const size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
    const size_t paletteBytes = bpp <= 8 ? palette.size() * 4 : 0;
    const size_t offset = 14 + 40 + paletteBytes;
    std::vector<unsigned char> out(offset + stride * size_t(h), 0);
    auto put16 = [&](size_t at, unsigned v) { out[at] = v & 0xFF; out[at + 1] = (v >> 8) & 0xFF; };
    auto put32 = [&](size_t at, std::uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, std::uint32_t(out.size()));
    put32(10, std::uint32_t(offset));
    put32(14, 40);
    put32(18, std::uint32_t(w));
    put32(22, std::uint32_t(topDown ? -h : h));
    put16(26, 1);
    put16(28, unsigned(bpp));
    put32(46, std::uint32_t(palette.size()));
    for (size_t i = 0; i < palette.size() && bpp <= 8; ++i) put32(54 + 4 * i, palette[i] & 0xFFFFFF);
    for (int row = 0; row < h; ++row) {
        const int y = topDown ? row : h - 1 - row;
        unsigned char* dst = out.data() + offset + stride * size_t(row);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = px[size_t(y) * size_t(w) + size_t(x)];
            if (bpp == 24) {
                dst[3 * x] = p & 0xFF;
                dst[3 * x + 1] = (p >> 8) & 0xFF;
                dst[3 * x + 2] = (p >> 16) & 0xFF;
            } else if (bpp == 32) {
                put32(size_t(dst - out.data()) + 4 * size_t(x), p);
            } else if (bpp == 8) {
                for (size_t i = 0; i < palette.size(); ++i)
                    if ((palette[i] & 0xFFFFFF) == (p & 0xFFFFFF)) dst[x] = static_cast<unsigned char>(i);
            }
        }
    }
    return out;
}

inline void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A square picture: background bg with a centred square of fg, half the size.
inline std::vector<std::uint32_t> squarePixels(int size, std::uint32_t bg, std::uint32_t fg)
{
    std::vector<std::uint32_t> px(size_t(size) * size_t(size), bg);
    for (int y = size / 4; y < size - size / 4; ++y)
        for (int x = size / 4; x < size - size / 4; ++x) px[size_t(y) * size_t(size) + size_t(x)] = fg;
    return px;
}

// A PNG with alpha: transparent, with an opaque disc of colour rgb.
inline void writeDiscPng(const std::string& path, int size, int rgb)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(gui::toQColor(rgb));
    p.drawEllipse(QRect(size / 8, size / 8, size * 3 / 4, size * 3 / 4));
    p.end();
    img.save(QString::fromStdString(path), "PNG");
}

}  // namespace guitest
