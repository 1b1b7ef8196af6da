// Pictures: the kit's BMP reader, FreeImage for the rest, keying and stretching.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "gui_support.h"
#include "platform/gui/picture.h"
#include "platform/os/resources.h"

namespace {

using guitest::bmpFile;

constexpr std::uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, K = 0xFF000000, M = 0xFFFF00FF;

// A 3 x 2 picture: red green blue / black magenta red.
const std::vector<std::uint32_t> kPixels = {R, G, B, K, M, R};

using gui::Picture;
// Passes the vector's data pointer and size straight to readBmp; the "empty" case below relies on
// an empty vector giving an empty picture.
Picture decode(const std::vector<unsigned char>& bytes) { return gui::readBmp(bytes.data(), bytes.size()); }

// Each case must decode to the same 3 x 2 kPixels, stored row by row from the top, whatever the
// depth or the row order in the file.
TEST(Bmp, ReadsEveryUncompressedDepthAndBothRowOrders)
{
    // One file to decode, a label for failure messages, and whether the result must report an
    // alpha channel.
    struct Case {
        const char* what;
        std::vector<unsigned char> file;
        bool hasAlpha;
    } cases[] = {
        {"24 bits, bottom-up", bmpFile(3, 2, 24, kPixels), false},
        {"24 bits, top-down", bmpFile(3, 2, 24, kPixels, {}, true), false},
        {"8 bits with a palette", bmpFile(3, 2, 8, kPixels, {R, G, B, K, M}), false},
        {"32 bits, alpha bytes all 0: opaque", bmpFile(3, 2, 32, {R & 0xFFFFFF, G & 0xFFFFFF, B & 0xFFFFFF, 0, M & 0xFFFFFF, R & 0xFFFFFF}), false},
    };
    // The 32-bit case stores every alpha byte as 0, yet the expected pixels carry alpha 0xFF and
    // hasAlpha false. A 32-bit file with no nonzero alpha byte is therefore read as opaque, not as
    // fully transparent.
    for (const Case& c : cases) {
        const Picture p = decode(c.file);
        ASSERT_EQ(p.width, 3) << c.what;
        ASSERT_EQ(p.height, 2) << c.what;
        // Pixels are compared in the same 0xAARRGGBB packing as the R, G, B, K and M constants.
        EXPECT_EQ(p.pixels, kPixels) << c.what;
        EXPECT_EQ(p.hasAlpha, c.hasAlpha) << c.what;
    }
    // Alpha in a 32-bit bitmap is kept.
    const Picture a = decode(bmpFile(3, 2, 32, {0x80FF0000, G, B, 0x00000000, M, R}));
    // Once any alpha byte is nonzero, hasAlpha is set and every alpha byte is kept as stored. That
    // includes the 0 of pixel 3, which is not forced to opaque as in the all-zero case above.
    EXPECT_TRUE(a.hasAlpha);
    EXPECT_EQ(a.pixels[0], 0x80FF0000u);
    EXPECT_EQ(a.pixels[3], 0x00000000u);

    // What Qt's own writer makes reads the same here.
    QImage q(5, 3, QImage::Format_RGB32);
    // The gradient gives each pixel its own colour, so a swapped row or column order shows up as a
    // mismatch. The largest components are 160 and 140, which stay within a byte.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) q.setPixel(x, y, qRgb(40 * x, 70 * y, 200));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // Qt writes a complete BMP file, file header included, into the in-memory buffer.
    ASSERT_TRUE(q.save(&buf, "BMP"));
    const Picture fromQt = gui::readBmp(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
    ASSERT_EQ(fromQt.width, 5);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(fromQt.pixels[size_t(y * 5 + x)], q.pixel(x, y)) << x << "," << y;
}

TEST(Bmp, ReadsLowDepthsBitFieldsRleAndBareBitmaps)
{
    {
        // Hand-made: 2 x 2, 1 bit, rows (bottom-up) 10 / 01.
        std::vector<unsigned char> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,
                                        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                                        0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0,  // palette: white, black
                                        0x80, 0, 0, 0, 0x40, 0, 0, 0};
        // Per the expected pixels, the first stored row lands at the bottom, and the vector lists
        // the top row first.
        const Picture p = decode(f);
        ASSERT_EQ(p.width, 2);
        EXPECT_EQ(p.pixels, (std::vector<std::uint32_t>{0xFFFFFFFF, K, K, 0xFFFFFFFF}));
    }
    {
        // 16 bits 5-6-5 through bit fields: pure red, green, blue, white.
        std::vector<unsigned char> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 66, 0, 0, 0,
                                        40, 0, 0, 0, 2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 16, 0, 3, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0,
                                        0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF};
        const Picture p = decode(f);
        ASSERT_EQ(p.height, 2);
        // A top-down file still reports a positive height of 2, and its first stored row comes out
        // first.
        EXPECT_EQ(p.pixels, (std::vector<std::uint32_t>{R, G, B, 0xFFFFFFFF})) << "top-down rows";
    }
    {
        // RLE8 without the file header (a bitmap resource): 4 x 2, palette
        // black / red; row 0: 4 x red; row 1: absolute run 0 1 0 1 ... end.
        std::vector<unsigned char> f = {40, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0, 1, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0xFF, 0,
                                        4, 1, 0, 0, 0, 4, 0, 1, 0, 1, 0, 1};
        // The data starts at the info header, with no file header, and is still accepted. RLE row
        // 0, the four reds, is the bottom row, so it comes second in the result.
        const Picture p = decode(f);
        ASSERT_EQ(p.width, 4);
        EXPECT_EQ(p.pixels, (std::vector<std::uint32_t>{K, R, K, R, R, R, R, R}));
    }
}

TEST(Bmp, MalformedDataGivesAnEmptyPicture)
{
    // A valid 3 x 2 file; every patched case below changes a single byte of a copy of it.
    std::vector<unsigned char> good = bmpFile(3, 2, 24, kPixels);
    struct Case {
        const char* what;
        std::vector<unsigned char> data;
    } cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!'}},
        {"truncated pixels", std::vector<unsigned char>(good.begin(), good.end() - 5)},
        {"header only", std::vector<unsigned char>(good.begin(), good.begin() + 30)},
    };
    // Copies the good file and alters one byte, so each case breaks exactly the field its label
    // names.
    auto patched = [&](size_t at, unsigned char v) {
        auto d = good;
        d[at] = v;
        return d;
    };
    std::vector<Case> more = {
        {"zero width", patched(18, 0)},
        {"depth 7", patched(28, 7)},
        {"unknown compression", patched(30, 9)},
        {"pixel offset past the end", patched(11, 0x40)},
        {"huge width", patched(21, 0x7F)},
    };
    // Every malformed input must give an empty picture rather than a partial one or a crash,
    // including "huge width", which the reader must reject rather than try to hold.
    for (const Case& c : cases) EXPECT_TRUE(decode(c.data).empty()) << c.what;
    for (const Case& c : more) EXPECT_TRUE(decode(c.data).empty()) << c.what;
}

TEST(Picture, FilesGoToTheKitOrToFreeImage)
{
    guitest::Scratch scratch;
    guitest::writeDiscPng("disc.png", 40, gui::RGB(0, 0, 255));
    QImage opaque(4, 4, QImage::Format_RGB32);
    opaque.fill(qRgb(10, 20, 30));
    opaque.save("plain.png", "PNG");
    guitest::writeFile("ICON.BMP", bmpFile(3, 2, 24, kPixels));
    guitest::writeFile("broken.png", {'n', 'o', 'p', 'e'});

    // Records every message box shown from here on; none may appear while the library loads.
    guitest::BoxRecorder boxes;
    const Picture disc = gui::loadPictureFile("disc.png");
    ASSERT_EQ(disc.width, 40);
    EXPECT_TRUE(disc.hasAlpha);
    // Shifting by 24 leaves the alpha byte, which must be 0 in the disc's corner.
    EXPECT_EQ(disc.pixels[0] >> 24, 0u) << "transparent corner";
    // Index 20 * 40 + 20 is row 20, column 20, the middle of the 40-wide disc.
    EXPECT_EQ(disc.pixels[20 * 40 + 20], 0xFF0000FFu) << "opaque blue centre";
    const Picture plain = gui::loadPictureFile("plain.png");
    EXPECT_FALSE(plain.hasAlpha);
    // Pixel 5 is row 1, column 1; 10, 20, 30 pack to 0x0A141E under full alpha. A PNG saved from
    // an RGB32 image reports no alpha.
    EXPECT_EQ(plain.pixels[5], 0xFF0A141Eu);
    // The file was written as ICON.BMP but is asked for in lower case.
    EXPECT_EQ(gui::loadPictureFile("icon.bmp").pixels, kPixels) << "found without regard to case";
    EXPECT_TRUE(gui::loadPictureFile("missing.png").empty());
    // A missing file and an unreadable PNG both give an empty picture without a box.
    EXPECT_TRUE(gui::loadPictureFile("broken.png").empty());
    EXPECT_TRUE(boxes.boxes.empty());

    // Without the library: a box at every attempt on an existing non-BMP file.
    gui::setFreeImageLibrary("/nonexistent");
    // Drops the loaded library, so the next non-BMP load tries the bogus path just set.
    gui::resetFreeImage();
    // The two boxes come from disc.png and plain.png. missing.png raises none because the file
    // does not exist, and ICON.BMP never needs the library.
    EXPECT_TRUE(gui::loadPictureFile("disc.png").empty());
    EXPECT_TRUE(gui::loadPictureFile("missing.png").empty());
    EXPECT_EQ(gui::loadPictureFile("ICON.BMP").pixels, kPixels);
    EXPECT_TRUE(gui::loadPictureFile("plain.png").empty());
    ASSERT_EQ(boxes.boxes.size(), 2u);
    // Box 1 comes from the plain.png attempt.
    EXPECT_EQ(boxes.boxes[1].text, "Cannot load FreeImage.dll");
    EXPECT_EQ(boxes.boxes[1].caption, "Alert");
    // Tried again each time: once it is there, it loads.
    gui::setFreeImageLibrary("");
    // A failed load is not remembered: with the default path restored, the next attempt loads the
    // library and shows no further box.
    EXPECT_EQ(gui::loadPictureFile("disc.png").width, 40);
    EXPECT_EQ(boxes.boxes.size(), 2u);
}

TEST(Picture, ResourcesAsRawDataThenAsBitmaps)
{
    static const std::vector<unsigned char> bitmap = bmpFile(3, 2, 24, kPixels);
    static std::vector<unsigned char> png;
    {
        QImage img(6, 6, QImage::Format_ARGB32);
        img.fill(qRgba(0, 255, 0, 128));
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        png.assign(bytes.begin(), bytes.end());
    }
    // Skipping the 14-byte BMP file header leaves the info header first, as in a bitmap resource.
    os::registerResource("BITMAP", "END2", bitmap.data() + 14, bitmap.size() - 14);  // as a resource: no file header
    os::registerResource("RCDATA", "EXCEL", png.data(), png.size());
    os::registerResource("BITMAP", "EXCEL", bitmap.data(), bitmap.size());
    // The lookups below go through the module GETRESOURCES returns, which must be the test's own
    // module for these registrations to be found.
    ASSERT_EQ(os::GETRESOURCES(), os::ownModule());

    // "end2" finds the resource registered as END2.
    EXPECT_EQ(gui::loadPictureResource("end2").pixels, kPixels) << "a bitmap, found without regard to case";
    // EXCEL exists both as RCDATA (the 6 x 6 PNG) and as BITMAP (3 x 2). Width 6 shows that the
    // raw data is tried first.
    const Picture raw = gui::loadPictureResource("EXCEL");
    EXPECT_EQ(raw.width, 6) << "raw data comes first";
    EXPECT_TRUE(raw.hasAlpha);
    // A name registered under neither type gives an empty picture.
    EXPECT_TRUE(gui::loadPictureResource("REPORT").empty());
}

TEST(Picture, DisplayKeysTheTopLeftColourAndStretches)
{
    Picture p;
    p.width = 2;
    p.height = 2;
    // Row-major: M and R on the top row, M and B below. The top-left colour M also appears at (0,
    // 1), so both become transparent.
    p.pixels = {M, R, M, B};
    const QImage keyed = gui::displayImage(p);
    EXPECT_EQ(qAlpha(keyed.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(keyed.pixel(0, 1)), 0);
    EXPECT_EQ(keyed.pixel(1, 0), R);
    // When stretched to 48 x 48, (2, 2) falls in the scaled top-left pixel, so it is keyed, and
    // (40, 40) falls in the bottom-right B.
    const QImage big = gui::displayImage(p, 48, 48);
    EXPECT_EQ(big.size(), QSize(48, 48));
    EXPECT_EQ(qAlpha(big.pixel(2, 2)), 0);
    EXPECT_EQ(big.pixel(40, 40), B);
    // Asking for the source size returns the source size unchanged.
    EXPECT_EQ(gui::displayImage(p, 2, 2).size(), QSize(2, 2));

    // With hasAlpha set, no colour is keyed: the top-left pixel keeps its own alpha of 0x40.
    p.hasAlpha = true;
    p.pixels = {0x40FF0000, R, M, B};
    EXPECT_EQ(gui::displayImage(p).pixel(0, 0), 0x40FF0000u) << "alpha is kept, nothing keyed";
}

}  // namespace
