/*
 * Converts text between the program's CP437 byte strings and Qt's UTF-16 strings through the xbase
 * conversions, and turns a Picture into a Qt image. A picture without alpha uses the colour of its
 * first pixel as a transparent key, and the image is scaled only when a target size is given that
 * differs from the picture's own.
 */
#include "platform/gui/qt_bridge_p.h"

#include "platform/xbase/text.h"

namespace gui {

QString toQString(std::string_view cp437)
{
    const std::u16string u = xbase::cp437ToUtf16(cp437);
    return QString::fromUtf16(u.data(), qsizetype(u.size()));
}

std::string fromQString(const QString& s)
{
    return xbase::cp437FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())));
}

QImage displayImage(const Picture& picture, int width, int height)
{
    if (picture.empty()) return QImage();
    QImage image(picture.width, picture.height, QImage::Format_ARGB32);
    // The first pixel made opaque is the key; for example, a first pixel of 0x00FF00FF gives the
    // key 0xFFFF00FF, and every pixel equal to it after being made opaque becomes 0, which is
    // fully transparent.
    const std::uint32_t key = picture.pixels.front() | 0xFF000000u;
    for (int y = 0; y < picture.height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        const std::uint32_t* src = picture.pixels.data() + size_t(y) * size_t(picture.width);
        for (int x = 0; x < picture.width; ++x) {
            std::uint32_t p = src[x];
            if (!picture.hasAlpha) p = (p | 0xFF000000u) == key ? 0u : (p | 0xFF000000u);
            line[x] = p;
        }
    }
    // A width or height of zero or less keeps the picture at its own size.
    if (width > 0 && height > 0 && (width != picture.width || height != picture.height)) {
        // Keyed pictures keep hard edges; pictures with alpha are smoothed.
        image = image.scaled(width, height, Qt::IgnoreAspectRatio,
                             picture.hasAlpha ? Qt::SmoothTransformation : Qt::FastTransformation);
    }
    return image;
}

}  // namespace gui
