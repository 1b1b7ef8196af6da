// The tile panel on a real window: the eight tiles of the main window, their
// places for the screen, painting, sliding, clicks and tile drags, driven by
// real Qt input events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <map>
#include <memory>

#include "gui_support.h"
#include "platform/gui/metropanel.h"
#include "platform/gui/metropanel_p.h"
#include "platform/gui/picture.h"
#include "platform/gui/say.h"
#include "platform/gui/window.h"

namespace {

// Colours as the integers that gui::RGB and guitest::rgbAt produce, compared with grabbed pixels;
// kStrip and kThumb are the bottom slide strip and its thumb.
constexpr int kNavy = 8388608;
constexpr int kWhite = 16777215;
constexpr int kStrip = 12480108;
constexpr int kThumb = 15111828;

struct Place {
    int left, top;
};

// Where the tiles stand before any slide, by screen.
struct ScreenLayout {
    int rows;
    std::map<std::string, Place> tiles;  // "" is the spacer
    int width;                           // W
};

// Only the primary screen's size selects an entry, and SetUp skips every other size. The values
// are the same as the layout test's 1920 x 1080 and 1366 x 768 cases.
const std::map<std::pair<int, int>, ScreenLayout> kLayouts = {
    {{1920, 1080},
     {6,
      {{"Empresa", {100, 250}}, {"WEB", {100, 368}}, {"Salir", {218, 368}}, {"Voucher", {360, 250}},
       {"Agregar", {360, 368}}, {"Revisar", {360, 486}}, {"Guia de Uso", {360, 604}}, {"", {360, 722}}},
      620}},
    {{1366, 768},
     {4,
      {{"Empresa", {100, 250}}, {"WEB", {100, 368}}, {"Salir", {218, 368}}, {"Voucher", {360, 250}},
       {"Agregar", {596, 250}}, {"Revisar", {360, 368}}, {"Guia de Uso", {596, 368}}, {"", {360, 486}}},
      856}},
};

class PanelTest : public ::testing::Test {
protected:
    // The skip comes before the scratch folder is made, so a skipped test creates nothing. The
    // image files are then written into the scratch folder, which is the current directory.
    void SetUp() override
    {
        const QSize screen = QGuiApplication::primaryScreen()->size();
        auto it = kLayouts.find({screen.width(), screen.height()});
        if (it == kLayouts.end())
            GTEST_SKIP() << "the tile places are known for 1920x1080 and 1366x768 screens, not "
                         << screen.width() << "x" << screen.height();
        // Points into the static map, so it stays valid for the whole test.
        expected = &it->second;
        sizeName = std::to_string(screen.width()) + "x" + std::to_string(screen.height());
        scratch = std::make_unique<guitest::Scratch>();
        writeTileImages();
    }
    void TearDown() override
    {
        // The window is destroyed while the scratch folder is still the current directory, before
        // that folder is left.
        window.reset();
        scratch.reset();
    }

    void writeTileImages()
    {
        guitest::writeDiscPng("users.png", 64, gui::RGB(255, 255, 0));
        for (const char* name : {"cerrar.png", "book.png", "copy.png", "revisar.png"})
            guitest::writeDiscPng(name, 48, gui::RGB(255, 0, 0));
        // Bitmaps with a magenta background, which their top-left pixel keys out.
        guitest::writeFile("Internet.bmp", guitest::bmpFile(32, 32, 24, guitest::squarePixels(32, 0xFF00FF, 0x0000FF)));
        // Eight bits with a two-entry palette. bmpFile stores each pixel as the index of its
        // palette colour, so the background is 0 and the square is 1.
        guitest::writeFile("files.bmp", guitest::bmpFile(48, 48, 8, guitest::squarePixels(48, 0xFF00FF, 0x00FFFF),
                                                         {0xFF00FF, 0x00FFFF}));
    }

    // The panel as the main window's tile panel is built.
    void build()
    {
        // Shown maximised, so the client area, and with it the row count and the tile places,
        // follow the primary screen's size.
        window = std::make_unique<gui::TWindow>("", 0, kNavy, gui::WS_OVERLAPPEDWINDOW | gui::WS_CLIPCHILDREN, 16,
                                                32, 545, 289);
        window->show(gui::Show::Maximized);
        panel = gui::TMetroPanel::New(*window, "NOCTEL 1415", kWhite, kNavy);
        ASSERT_NE(panel, nullptr);
        panel->lDesignMode = false;
        panel->nMetroTop = 250;
        panel->nMetroMargin = 100;
        panel->nBtnSize = 110;
        panel->nSliderTop = 170;
        // The event from the wheel() helper goes up from the panel to the window when it is
        // unhandled, and this hook passes it back to the panel's mouseWheel.
        window->bMouseWheel = [p = panel](int k, int d, int x, int y) { p->mouseWheel(k, d, x, y); };
        gui::TSay::Options o;
        o.font = gui::TFont("Segoe UI Light", 0, -20, true);
        o.colours = "W+/B";
        o.transparent = true;
        // This label's place, 100,100 and 500 x 40, is what the later pixel and geometry checks
        // look for.
        label = gui::TSay::New(*panel, 100, 100, "EMPRESA DEMO   ", 500, 40, o);

        auto add = [&](bool large, int group, const char* caption, int pane, const char* image,
                       const char* captionAlign, int imgSize, const char* body = "") {
            gui::MetroButtonSpec s;
            s.large = large;
            s.group = group;
            s.caption = caption;
            s.textColour = kWhite;
            s.paneColour = pane;
            s.image = image;
            s.captionAlign = captionAlign;
            // An image, when given, sits at the bottom left, and body text sits in the middle
            // right; empty strings leave the alignment unset.
            s.imageAlign = *image ? "BOTTOMLEFT" : "";
            s.imageWidth = s.imageHeight = imgSize;
            s.bodyText = body;
            s.bodyAlign = *body ? "MIDDLERIGHT" : "";
            // Only captioned tiles get an action, so clicks on the spacer record nothing; each
            // action appends its caption to clicked.
            if (*caption) s.action = [this, caption](gui::TMetroBtn&) { clicked.push_back(caption); };
            panel->addButton(s);
        };
        // An imgSize of 0 lets users.png keep its own 64 pixels, as the first test's pixel checks
        // expect; the other images are drawn at 48.
        add(true, 0, "Empresa", 52736, "users.png", "BOTTOMRIGHT", 0);
        add(false, 0, "WEB", 14650491, "Internet.bmp", "TOPRIGHT", 48);
        add(false, 0, "Salir", 4366591, "cerrar.png", "TOPRIGHT", 48);
        add(true, 2, "Voucher", 111061, "book.png", "TOPRIGHT", 48, "en Excel");
        // The semicolon becomes a line break: bodyText() is expected to read "Voucher", a newline,
        // then " desde Excel".
        add(true, 2, "Agregar", 14650491, "copy.png", "TOPRIGHT", 48, "Voucher; desde Excel");
        add(true, 2, "Revisar", 5150744, "revisar.png", "TOPRIGHT", 48, "Voucher");
        add(true, 2, "Guia de Uso", 8388736, "files.bmp", "TOPRIGHT", 48);
        // The spacer has no caption, no image and a pane in the panel's own navy.
        add(true, 2, "", kNavy, "", "", 0);
        panel->show();
        native = gui::widgetOf(*window);
        // Grabbing and QTest input need the window on screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(native));
    }

    // A linear search that returns the first tile with that caption. "" finds the spacer, and an
    // unknown caption gives nullptr.
    gui::TMetroBtn* tile(const std::string& caption) const
    {
        for (gui::TMetroBtn* b : panel->buttons())
            if (b->caption() == caption) return b;
        return nullptr;
    }
    // Tile places are in panel coordinates, which are also the window's, since the panel covers
    // the client area.
    QPoint at(const std::string& caption) const { return {tile(caption)->left(), tile(caption)->top()}; }
    QPoint centre(const std::string& caption) const
    {
        const gui::TMetroBtn* b = tile(caption);
        return {b->left() + b->width() / 2, b->top() + b->height() / 2};
    }
    // QTest mouse calls take a QWindow and positions in its coordinates, so tile places can be
    // passed to them directly.
    QWindow* qwin() const { return native->windowHandle(); }

    // Saved into the test's own folder, which outlives the scratch folder, and named by step and
    // screen size, for example panel-start-1920x1080.png.
    QImage shot(const std::string& name) const
    {
        QImage img = native->grab().toImage();
        img.save(QString::fromStdString(scratch->home() + "/panel-" + name + "-" + sizeName + ".png"));
        return img;
    }

    // One wheel notch (delta -120 is towards the user), over the panel's background.
    void wheel(int delta)
    {
        QWidget* target = gui::widgetOf(*panel);
        // x 1000, y 150 lies above the tiles' top of 250 and to the right of the label, so the
        // event lands on the panel's background.
        const QPoint p(1000, 150);
        QWheelEvent e(p, target->mapToGlobal(QPointF(p)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        // As from the window system (sendEvent would make it synthetic):
        // unhandled, it goes up to the window.
        QSpontaneKeyEvent::setSpontaneous(&e);
        qApp->notify(target, &e);
    }

    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(qwin(), Qt::LeftButton, {}, from);
        // Eight steps from (0,0) to (80,0) move through 10, 20, ... 80, so the pointer passes the
        // drag threshold in small moves, as a real drag would.
        const int steps = 8;
        for (int i = 1; i <= steps; ++i) QTest::mouseMove(qwin(), from + (to - from) * i / steps);
        QTest::mouseRelease(qwin(), Qt::LeftButton, {}, to);
    }

    // Slides are horizontal, so the offset is added to every left and the tops stay as they are; a
    // missing caption stops only this helper.
    void expectPlaces(const std::map<std::string, Place>& places, int offset, const char* when)
    {
        for (const auto& [caption, p] : places) {
            ASSERT_NE(tile(caption), nullptr) << caption;
            EXPECT_EQ(at(caption), QPoint(p.left + offset, p.top)) << "\"" << caption << "\" " << when;
        }
    }

    // Set by SetUp, and null only when the test was skipped.
    const ScreenLayout* expected = nullptr;
    std::string sizeName;
    std::unique_ptr<guitest::Scratch> scratch;
    std::unique_ptr<gui::TWindow> window;
    // Not deleted by the fixture; only window is held by a unique_ptr.
    gui::TMetroPanel* panel = nullptr;
    gui::TSay* label = nullptr;
    QWidget* native = nullptr;
    // The captions of the tiles whose action ran, in order.
    std::vector<std::string> clicked;
};

TEST_F(PanelTest, EightTilesStandWhereTheScreenPutsThem)
{
    // With no answer the recorder logs any box, such as an image warning, without showing it.
    guitest::BoxRecorder boxes;
    build();
    EXPECT_TRUE(boxes.boxes.empty()) << "every image decodes";
    EXPECT_EQ(panel->nMetroRows(), expected->rows) << "from 140-pixel cells, though the tiles are 110 high";
    EXPECT_EQ(panel->groupCount(), 2);
    EXPECT_EQ(panel->layoutWidth(), expected->width);
    // 260 on both screens, as in the layout test's cases.
    EXPECT_EQ(panel->scrollRange(), 260);
    EXPECT_EQ(gui::widgetOf(*panel)->geometry(), native->rect()) << "the panel covers the client area";
    expectPlaces(expected->tiles, 0, "before any slide");
    for (gui::TMetroBtn* b : panel->buttons()) {
        EXPECT_EQ(b->height(), 110);
        EXPECT_EQ(b->width(), b->isLarge() ? 228 : 110) << b->caption();
        // Every captioned tile has its image; only the spacer has none.
        EXPECT_EQ(b->hasImage(), !b->caption().empty()) << b->caption();
    }
    EXPECT_EQ(tile("Agregar")->bodyText(), "Voucher\n desde Excel");

    const QImage img = shot("start");
    const int w = img.width(), h = img.height();
    // Each tile's 8-pixel margin shows its pane colour; the gaps the panel's.
    for (gui::TMetroBtn* b : panel->buttons()) {
        const QRect r(b->left(), b->top(), b->width(), b->height());
        for (QPoint corner : {r.topLeft() + QPoint(3, 3), r.topRight() + QPoint(-3, 3), r.bottomLeft() + QPoint(3, -3),
                              r.bottomRight() + QPoint(-3, -3)})
            EXPECT_EQ(guitest::rgbAt(img, corner.x(), corner.y()), b->paneColour()) << b->caption();
        EXPECT_EQ(guitest::rgbAt(img, r.right() + 4, r.top() + 50), kNavy) << "gap right of " << b->caption();
        // The inner rectangle leaves the margin out; the spacer has no caption to show.
        EXPECT_TRUE(guitest::anyPixel(img, r.adjusted(8, 8, -8, -8), kWhite) || b->caption().empty())
            << "caption of " << b->caption();
    }
    // Images: the disc blends onto the tile, the bitmap's magenta is keyed out.
    const QPoint e = at("Empresa");
    // users.png keeps its 64 pixels at the bottom left with an 8-pixel margin, so it spans x 8..72
    // and y 38..102 in the tile; (40, 70) is inside the disc.
    EXPECT_EQ(guitest::rgbAt(img, e.x() + 8 + 32, e.y() + 110 - 8 - 32), gui::RGB(255, 255, 0));
    // (10, 40) lies outside the disc, which starts 8 pixels into the image, so the pane shows
    // through.
    EXPECT_EQ(guitest::rgbAt(img, e.x() + 8 + 2, e.y() + 110 - 8 - 62), 52736) << "transparent corner of users.png";
    const QPoint web = at("WEB");
    // The 32-pixel bitmap is drawn at 48, which scales its centred square from 8..24 to 12..36, so
    // offset 24 lands on blue.
    EXPECT_EQ(guitest::rgbAt(img, web.x() + 8 + 24, web.y() + 110 - 8 - 24), gui::RGB(0, 0, 255))
        << "blue square of Internet.bmp, stretched to 48";
    // The bitmap's top-left pixel is magenta, which sets the key colour, so the corner shows the
    // pane instead.
    EXPECT_EQ(guitest::rgbAt(img, web.x() + 8 + 2, web.y() + 110 - 8 - 46), 14650491) << "magenta keyed out";
    EXPECT_FALSE(guitest::anyPixel(img, QRect(web.x(), web.y(), 110, 110), gui::RGB(255, 0, 255)));

    // The title at x 250, y 29; nothing white left of it above the label.
    EXPECT_TRUE(guitest::anyPixel(img, QRect(250, 29, 400, 52), kWhite));
    // Left of the title, down to the label, and above the title, no pixel is white.
    EXPECT_FALSE(guitest::anyPixel(img, QRect(0, 0, 249, 99), kWhite));
    EXPECT_FALSE(guitest::anyPixel(img, QRect(250, 0, 600, 28), kWhite));
    // The label: white text straight on the navy panel.
    EXPECT_TRUE(guitest::anyPixel(img, QRect(100, 100, 500, 40), kWhite));
    EXPECT_EQ(QRect(label->left(), label->top(), label->width(), label->height()), QRect(100, 100, 500, 40));

    // The strip along the bottom: track 60 .. w-60, thumb at its start.
    const int t = h - 20;
    // The track leaves 60 pixels at each end for the chevrons.
    const int track = w - 120;
    // On 1920 x 1080 this is (1 - 260 / 620) x 1800 = 1045.16, so 1045; on 1366 x 768 it is (1 -
    // 260 / 856) x 1246 = 867.5, so 867.
    const int thumb = int((1.0 - 260.0 / expected->width) * track);
    EXPECT_EQ(guitest::rgbAt(img, 5, t + 1), kStrip);
    EXPECT_EQ(guitest::rgbAt(img, w - 5, h - 1), kStrip);
    // x 59 is the last strip pixel before the track.
    EXPECT_EQ(guitest::rgbAt(img, 59, t + 10), kStrip);
    EXPECT_TRUE(guitest::allPixels(img, QRect(60, t, thumb, 20), kThumb));
    // The first pixel after the thumb is strip colour again.
    EXPECT_EQ(guitest::rgbAt(img, 60 + thumb, t + 10), kStrip);
    EXPECT_EQ(guitest::rgbAt(img, 5, t - 1), kNavy) << "the strip is 20 high";
    // The chevron tips stand about 24 pixels in from each end, drawn in colour 0.
    EXPECT_TRUE(guitest::anyPixel(img, QRect(23, t + 9, 3, 3), 0)) << "left chevron's tip";
    EXPECT_TRUE(guitest::anyPixel(img, QRect(w - 25, t + 9, 3, 3), 0)) << "right chevron's tip";
}

// Each notch of 120 slides by 40: six notches reach -240, and the range of 260 cuts the seventh to
// 20.
TEST_F(PanelTest, WheelSlidesByAThirdOfTheDeltaWithinTheRange)
{
    build();
    wheel(+120);
    EXPECT_EQ(panel->offset(), 0) << "away from the user at the start: nothing";
    for (int notch = 1; notch <= 6; ++notch) {
        wheel(-120);
        EXPECT_EQ(at("Empresa").x(), 100 - 40 * notch) << "notch " << notch;
    }
    wheel(-120);
    EXPECT_EQ(panel->offset(), -260) << "the seventh notch only 20";
    wheel(-120);
    // At the end of the range, further notches do nothing.
    wheel(-120);
    expectPlaces(expected->tiles, -260, "after a full slide");
    EXPECT_EQ(label->left(), 100 - 260) << "labels slide with the tiles";

    const QImage img = shot("slid");
    const int w = img.width(), t = img.height() - 20, track = w - 120;
    const int thumb = int((1.0 - 260.0 / expected->width) * track);
    // Fully slid, the thumb's left is 60 + track - thumb, so the pixel just before it is strip
    // colour.
    EXPECT_EQ(guitest::rgbAt(img, 60 + track - thumb - 1, t + 10), kStrip) << "the thumb has gone to the right end";
    EXPECT_TRUE(guitest::allPixels(img, QRect(60 + track - thumb, t, thumb, 20), kThumb));
    EXPECT_TRUE(guitest::anyPixel(img, QRect(250, 29, 400, 52), kWhite)) << "the title does not slide";
    // Voucher now stands at 360 - 260 = 100; a point just inside it shows its pane.
    EXPECT_EQ(guitest::rgbAt(img, at("Voucher").x() + 3, 253), 111061);

    // A tile half out of the window, hovered, comes back to x 8.
    QTest::mouseMove(qwin(), QPoint(30, 300));
    EXPECT_EQ(at("Empresa").x(), 8);
    EXPECT_EQ(panel->offset(), -260 + 168);
    EXPECT_EQ(label->left(), 100 - 260 + 168);

    wheel(+120);
    wheel(+120);
    wheel(+120);
    // Three notches would add 120 to -92, but the slide stops at 0.
    EXPECT_EQ(panel->offset(), 0) << "never beyond the start";
}

// Labels put at the place of earlier ones (a company switch adds one each
// time): where they overlap only the latest is drawn, and the part of an
// earlier label that a slide has moved out from under the latest stays
// readable.
TEST_F(PanelTest, WhereLabelsOverlapOnlyTheLatestIsDrawn)
{
    build();
    gui::TSay::Options o;
    o.font = gui::TFont("Segoe UI Light", 0, -20, true);
    o.colours = "W+/B";
    o.transparent = true;
    const QRect place(100, 100, 500, 40);
    auto area = [&](const QRect& r) { return native->grab().toImage().copy(r); };

    gui::TSay* second = gui::TSay::New(*panel, 100, 100, "OTRA EMPRESA", 500, 40, o);
    gui::TSay* third = gui::TSay::New(*panel, 100, 100, "TERCERA EMPRESA DEL GRUPO", 500, 40, o);
    ASSERT_TRUE(label && second && third);
    const QImage stacked = area(place);
    shot("labels-stacked");
    // All three labels are ended so that the bare background can be captured for comparison.
    third->end();
    second->end();
    label->end();
    const QImage blank = area(place);
    // The latest label alone, at the same place, to compare with the stacked capture.
    third = gui::TSay::New(*panel, 100, 100, "TERCERA EMPRESA DEL GRUPO", 500, 40, o);
    const QImage alone = area(place);
    EXPECT_NE(alone, blank) << "the latest label is drawn";
    EXPECT_EQ(stacked, alone) << "nothing of the earlier labels shows under the latest";

    // Slid 120 pixels left, the earlier label reaches from x -20 to 480; a new
    // one at x 100 covers all of it but its first 120 pixels.
    for (int notch = 0; notch < 3; ++notch) wheel(-120);
    // Three notches slide by 120, so 100 - 120 = -20.
    ASSERT_EQ(third->left(), -20);
    gui::TSay* fourth = gui::TSay::New(*panel, 100, 100, "CUARTA", 500, 40, o);
    const QImage over = area(place);
    // Only x 0 .. 99 of the earlier label's uncovered part is inside the window. Rows 200 .. 240
    // hold no label or tile, so that area serves as background to compare with.
    const QImage edge = area(QRect(0, 100, 100, 40));
    EXPECT_NE(edge, area(QRect(0, 200, 100, 40))) << "the earlier label's uncovered part shows";
    // Ending the earlier label must leave the area under the new one unchanged.
    third->end();
    EXPECT_EQ(over, area(place)) << "under the new label only the new label";
    EXPECT_EQ(fourth->text(), "CUARTA");
}

TEST_F(PanelTest, BackgroundAndThumbDragsSlide)
{
    build();
    const int h = native->height();
    // The background follows the pointer until it enters the strip.
    QTest::mousePress(qwin(), Qt::LeftButton, {}, QPoint(900, 150));
    QTest::mouseMove(qwin(), QPoint(850, 150));
    QTest::mouseMove(qwin(), QPoint(800, 160));
    EXPECT_EQ(panel->offset(), -100);
    // h - 10 is inside the 20-pixel strip, which ends the background drag, so the move back up
    // after it no longer slides.
    QTest::mouseMove(qwin(), QPoint(790, h - 10));
    QTest::mouseMove(qwin(), QPoint(700, 150));
    EXPECT_EQ(panel->offset(), -100) << "the drag ended in the strip";
    QTest::mouseRelease(qwin(), Qt::LeftButton, {}, QPoint(700, 150));
    EXPECT_FALSE(window->isClosed()) << "a background click ends nothing";
    EXPECT_TRUE(clicked.empty());

    // The thumb: a move of dx slides by -dx * R / (track - thumb).
    const int w = native->width(), track = w - 120;
    const int thumb = int((1.0 - 260.0 / expected->width) * track);
    // At offset -100 the thumb's left is 60 + 100 / 260 of (track - thumb); on 1920 x 1080 that is
    // 60 + 290 = 350.
    const int thumbLeft = 60 + int(100.0 / 260 * (track - thumb));
    QTest::mousePress(qwin(), Qt::LeftButton, {}, QPoint(thumbLeft + 10, h - 10));
    QTest::mouseMove(qwin(), QPoint(thumbLeft + 60, h - 10));
    // A move of 50 pixels right on 1920 x 1080 gives 50 x 260 / 755 = 17 in integer division, so
    // the offset is -117.
    EXPECT_EQ(panel->offset(), -100 - 50 * 260 / (track - thumb));
    // h - 30 is above the strip, which ends the thumb drag.
    QTest::mouseMove(qwin(), QPoint(thumbLeft + 60, h - 30));
    QTest::mouseMove(qwin(), QPoint(thumbLeft + 200, h - 10));
    EXPECT_EQ(panel->offset(), -100 - 50 * 260 / (track - thumb)) << "leaving the strip ended the drag";
    QTest::mouseRelease(qwin(), Qt::LeftButton, {}, QPoint(thumbLeft + 200, h - 10));

    const int before = panel->offset();
    // w - 70 is on the track but right of the thumb, which ends well before it; neither a click
    // nor a drag there moves the panel.
    QTest::mouseClick(qwin(), Qt::LeftButton, {}, QPoint(w - 70, h - 10));
    QTest::mousePress(qwin(), Qt::LeftButton, {}, QPoint(w - 70, h - 10));
    QTest::mouseMove(qwin(), QPoint(w - 170, h - 10));
    QTest::mouseRelease(qwin(), Qt::LeftButton, {}, QPoint(w - 170, h - 10));
    EXPECT_EQ(panel->offset(), before) << "the strip outside the thumb does nothing";
}

// A move of (5, -5) is still a click though the pointer is over 7 pixels away, so the limit
// applies to each axis and not to the distance; 6 on one axis starts a drag.
TEST_F(PanelTest, FivePixelsIsAClickSixStartDragging)
{
    build();
    const QPoint r = centre("Revisar");
    QTest::mousePress(qwin(), Qt::LeftButton, {}, r);
    QTest::mouseMove(qwin(), r + QPoint(5, -5));
    QTest::mouseRelease(qwin(), Qt::LeftButton, {}, r + QPoint(5, -5));
    EXPECT_EQ(clicked, std::vector<std::string>{"Revisar"});

    clicked.clear();
    // childAt finds the tile widget under Revisar's centre, and the cast takes it to be a
    // MetroButtonWidget.
    auto* revisar = static_cast<gui::MetroButtonWidget*>(gui::widgetOf(*panel)->childAt(r));
    ASSERT_NE(revisar, nullptr);
    QTest::mousePress(qwin(), Qt::LeftButton, {}, r);
    QTest::mouseMove(qwin(), r + QPoint(6, 0));
    EXPECT_TRUE(revisar->isDragging());
    ASSERT_NE(revisar->dragCopy(), nullptr);
    // While dragging, a copy of the tile is shown as a window at opacity 180 of 255.
    EXPECT_NEAR(revisar->dragCopy()->windowOpacity(), 180.0 / 255.0, 0.01);
    EXPECT_TRUE(revisar->dragCopy()->isVisible());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::DragMoveCursor);
    QTest::mouseRelease(qwin(), Qt::LeftButton, {}, r + QPoint(6, 0));
    EXPECT_TRUE(clicked.empty()) << "a drag runs no action";
    // The release removes both the copy and the override cursor.
    EXPECT_EQ(revisar->dragCopy(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Dropping a tile on itself changes no place.
    expectPlaces(expected->tiles, 0, "after a drop on the dragged tile itself");

    // Right clicks, and clicks on the spacer, do nothing.
    QTest::mouseClick(qwin(), Qt::RightButton, {}, centre("Empresa"));
    QTest::mouseClick(qwin(), Qt::LeftButton, {}, centre(""));
    EXPECT_TRUE(clicked.empty());
    QTest::mouseClick(qwin(), Qt::LeftButton, {}, centre("Salir"));
    EXPECT_EQ(clicked, std::vector<std::string>{"Salir"});
}

TEST_F(PanelTest, DroppingATileMovesItInTheOrder)
{
    build();
    // WEB stood just before Salir, so dropping it on Salir swaps them; the second drag, with WEB
    // now after Salir, puts it back before Salir.
    drag(centre("WEB"), centre("Salir"));
    EXPECT_EQ(at("Salir"), QPoint(100, 368)) << "WEB stood directly before Salir: they swap";
    EXPECT_EQ(at("WEB"), QPoint(218, 368));
    drag(centre("WEB"), centre("Salir"));
    EXPECT_EQ(at("WEB"), QPoint(100, 368)) << "and back, dropped before Salir";
    EXPECT_EQ(at("Salir"), QPoint(218, 368));
    EXPECT_TRUE(clicked.empty());

    // Dropping on a tile of another group moves Salir into that group. Group 1 keeps only Empresa
    // and WEB, as in the layout test's "Salir after Voucher" case.
    drag(centre("Salir"), centre("Voucher"));
    EXPECT_EQ(tile("Salir")->group(), 2);
    EXPECT_EQ(at("Salir"), QPoint(596, 250)) << "just after Voucher, which it stood directly before";
    EXPECT_EQ(at("Empresa"), QPoint(100, 250));
    EXPECT_EQ(at("WEB"), QPoint(100, 368));
    std::vector<std::string> order;
    for (gui::TMetroBtn* b : panel->buttons()) order.push_back(b->caption());
    EXPECT_EQ(order, (std::vector<std::string>{"Empresa", "WEB", "Voucher", "Salir", "Agregar", "Revisar",
                                               "Guia de Uso", ""}));
    const QImage img = shot("dropped");
    // Salir's pane shows at its new place, 3 pixels inside its top-left.
    EXPECT_EQ(guitest::rgbAt(img, 596 + 3, 253), 4366591) << "Salir painted at its new place";
    EXPECT_EQ(guitest::rgbAt(img, 218 + 3, 371), kNavy) << "nothing left at its old one";
}

TEST_F(PanelTest, WithoutFreeImageEachPngWarnsAndThePanelStillComesUp)
{
    // Points the loader at a file that does not exist and drops any loaded library, so every PNG
    // fails while the BMPs still load; both calls are undone right after build.
    gui::setFreeImageLibrary("/nonexistent/libfreeimage.so.3");
    gui::resetFreeImage();
    guitest::BoxRecorder boxes;
    build();
    gui::setFreeImageLibrary("");
    gui::resetFreeImage();

    ASSERT_EQ(boxes.boxes.size(), 5u) << "users, cerrar, book, copy, revisar";
    for (const auto& b : boxes.boxes) {
        EXPECT_EQ(b.kind, "MSGALERT");
        EXPECT_EQ(b.text, "Cannot load FreeImage.dll");
        EXPECT_EQ(b.caption, "Alert");
        EXPECT_EQ(b.buttons, std::vector<std::string>{"OK"});
    }
    // Only the two BMP tiles keep an image, so BMPs load without FreeImage.
    for (gui::TMetroBtn* b : panel->buttons())
        EXPECT_EQ(b->hasImage(), b->caption() == "WEB" || b->caption() == "Guia de Uso") << b->caption();
    expectPlaces(expected->tiles, 0, "without images");
    const QImage img = shot("without-freeimage");
    const QPoint e = at("Empresa");
    // With no picture, the point the disc covered in the first test shows Empresa's pane.
    EXPECT_EQ(guitest::rgbAt(img, e.x() + 8 + 32, e.y() + 110 - 8 - 32), 52736) << "no picture on Empresa";
}

TEST_F(PanelTest, MissingImagesLeaveTilesBareWithoutAMessage)
{
    // One image is missing and another is a file that is not an image.
    std::filesystem::remove("users.png");
    guitest::writeFile("book.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    guitest::BoxRecorder boxes;
    build();
    // Neither failure shows a box; those tiles just have no image, while Agregar's copy.png still
    // loads.
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(tile("Empresa")->hasImage());
    EXPECT_FALSE(tile("Voucher")->hasImage()) << "an unreadable file";
    EXPECT_TRUE(tile("Agregar")->hasImage());
}

}  // namespace
