// The button bar and its bitmap buttons, and the review window's bar as
// BRWBTNBAR builds it: placement, captions, look, images, clicks, tool tips.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "platform/gui/bar.h"
#include "platform/gui/bar_p.h"
#include "platform/gui/btnbmp.h"
#include "platform/gui/colour.h"
#include "platform/gui/picture.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/window.h"
#include "platform/gui/xbrowse.h"
#include "platform/os/resources.h"
#include "report_support.h"
#include "u_vou/brwbtnbar.h"

namespace {

using gui::RGB;

// The key colour of the bitmaps. Pixels of this colour are left out when images are drawn.
constexpr int kMagenta = RGB(255, 0, 255);

// Converts the Qt pixel to the library's int form so that it compares directly with RGB() values.
int rgbAt(const QImage& img, int x, int y) { return gui::fromQColor(img.pixelColor(x, y)); }

bool anyPixel(const QImage& img, const QRect& r, int rgb)
{
    // Clipped to the image first, so a rect partly outside is never read outside it. The scan
    // returns at the first match.
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x)
            if (rgbAt(img, x, y) == rgb) return true;
    return false;
}

gui::BtnBmpWidget* widgetOf(gui::TBtnBmp* b)
{
    // Searches the bar's Qt widget for the button widget whose api() is b. Returns nullptr if no
    // child matches.
    QWidget* bar = gui::widgetOf(b->bar());
    for (auto* w : bar->findChildren<gui::BtnBmpWidget*>())
        if (w->api() == b) return w;
    return nullptr;
}

// A review-like window with the bar BRWBTNBAR makes, over a grid on an alias
// no table is open under (an empty grid).
class ReviewBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_ = std::make_unique<gui::TWindow>("", 0, RGB(255, 255, 255));
        window_->show(gui::Show::Normal);
        // One column, "Mes", that always yields "01", on an alias with no open table, so the grid
        // shows no rows. It is placed at x 65, 500 by 200.
        grid_ = gui::XBROWSENEW(*window_, 65, 0, 500, 200, {{"Mes", [] { return std::string("01"); }, false}},
                                "noalias_report_test", gui::TFont(), 0, RGB(241, 244, 245));
        ASSERT_NE(grid_, nullptr);
        grid_->createFromCode();
        // BRWBTNBAR builds the bar over the grid and window. Processing events lets layout and
        // sizing settle before the checks.
        bar_ = u_vou::BRWBTNBAR(*grid_, *window_);
        ASSERT_NE(bar_, nullptr);
        QApplication::processEvents();
    }

    std::unique_ptr<gui::TWindow> window_;
    gui::TXBrowse* grid_ = nullptr;
    gui::TBar* bar_ = nullptr;
};

TEST_F(ReviewBar, ThreeButtonsSideBySideAcrossTheTopOfTheWindow)
{
    EXPECT_EQ(bar_->left(), 0);
    EXPECT_EQ(bar_->top(), 0);
    EXPECT_EQ(bar_->clientHeight(), 64);
    EXPECT_EQ(bar_->clientWidth(), window_->clientWidth());
    EXPECT_EQ(bar_->look(), gui::BarLook::Office2007);
    EXPECT_EQ(bar_->edge(), gui::BarEdge::Raised3D);

    struct Want {
        const char* caption;
        const char* tip;
        const char* title;
        int x, imageSize;
    };
    // Buttons are 56 wide and sit side by side: x is index times 56, giving 0, 56 and 112. Only
    // Excel's image is 30 pixels; Salir has no tool-tip title.
    const Want want[] = {{"Reporte", "Imprimir Reporte", "Reporte", 0, 32},
                         {"Excel", "Exporta a Excel", "Excel", 56, 30},
                         {"Salir", "Salir", "", 112, 32}};
    ASSERT_EQ(bar_->buttons().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const gui::TBtnBmp* b = bar_->buttons()[i];
        SCOPED_TRACE(want[i].caption);
        EXPECT_EQ(b->caption(), want[i].caption);
        EXPECT_EQ(b->toolTip(), want[i].tip);
        EXPECT_EQ(b->toolTipTitle(), want[i].title);
        EXPECT_EQ(b->left(), want[i].x);
        EXPECT_EQ(b->top(), 0);
        EXPECT_EQ(b->width(), 56);
        EXPECT_EQ(b->height(), 64);
        EXPECT_TRUE(b->hasImage()) << "the program's own bitmap";
        EXPECT_EQ(b->imageWidth(), want[i].imageSize);
        EXPECT_EQ(b->imageHeight(), want[i].imageSize);
    }

    // The bar follows the window's width.
    QWidget* w = gui::widgetOf(*window_);
    // Resizing the window to 800 wide makes the bar 800 wide too.
    w->resize(800, 400);
    QApplication::processEvents();
    EXPECT_EQ(bar_->clientWidth(), 800);
}

TEST_F(ReviewBar, LooksLike2007AndDrawsImagesWithoutTheirBackground)
{
    QWidget* w = gui::widgetOf(*window_);
    w->resize(600, 300);
    QApplication::processEvents();
    const QImage img = gui::widgetOf(*bar_)->grab().toImage();
    ASSERT_EQ(img.height(), 64);
    // Saved for inspection by eye: the whole bar and the three buttons (3 × 56 = 168 pixels)
    // scaled by four.
    img.save("review-bar.png");
    img.copy(0, 0, 168, 64).scaled(168 * 4, 64 * 4).save("review-bar-buttons-x4.png");

    // The gradient, sampled right of the buttons and on a button's edge.
    struct Sample {
        int y, rgb;
    };
    // Row samples taken right of the buttons (x 300, past 168) and inside the first button (x 1)
    // must agree, so buttons show the bar's gradient. Rows 15 and 16 straddle a step in it.
    for (const Sample s : {Sample{0, RGB(219, 230, 244)}, Sample{15, RGB(207, 221, 239)},
                           Sample{16, RGB(201, 217, 237)}, Sample{63, RGB(231, 242, 255)}}) {
        EXPECT_EQ(rgbAt(img, 300, s.y), s.rgb) << "bar, row " << s.y;
        EXPECT_EQ(rgbAt(img, 1, s.y), s.rgb) << "button, row " << s.y;
    }
    // Row 40 lies between samples 16 and 63, so its green falls strictly between their greens, 217
    // and 242.
    const int mid = gui::TBar::lookColourAt(gui::BarLook::Office2007, 40, 64, 0);
    EXPECT_GT(gui::greenOf(mid), 217);
    EXPECT_LT(gui::greenOf(mid), 242);

    // Each image is there (colours other than the gradient's inside its
    // place) and its magenta background is not.
    EXPECT_FALSE(anyPixel(img, img.rect(), kMagenta));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(bar_->buttons()[size_t(i)]->caption());
        const int iw = bar_->buttons()[size_t(i)]->imageWidth(), ih = bar_->buttons()[size_t(i)]->imageHeight();
        // The image, a 4-pixel gap and one caption line are centred together in the 64-pixel
        // height. With a 32-pixel image and a font height of 16, top is (64 - 52) / 2 = 6.
        const int top = (64 - (ih + 4 + QFontMetrics(QApplication::font()).height())) / 2;
        // The image is centred in its button's 56-pixel column. Excel's 30-pixel image starts at
        // 56 + 13 = 69.
        const int left = i * 56 + (56 - iw) / 2;
        int drawn = 0;
        for (int y = top; y < top + ih; ++y)
            for (int x = left; x < left + iw; ++x)
                drawn += rgbAt(img, x, y) != gui::TBar::lookColourAt(gui::BarLook::Office2007, y, 64, 0);
        EXPECT_GT(drawn, iw * ih / 4) << "the image is drawn in its place";
        // Its top-left corner shows the bar through it.
        EXPECT_EQ(rgbAt(img, left, top), gui::TBar::lookColourAt(gui::BarLook::Office2007, top, 64, 0));
    }
}

TEST_F(ReviewBar, SalirClosesTheWindowAndTheOthersActOnTheGrid)
{
    // The grid shows no row: the report and the export do nothing.
    rpttest::BoxRecorder boxes;
    // With no rows in the grid, the report and export clicks show no box and leave the window
    // open.
    bar_->buttons()[0]->click();
    bar_->buttons()[1]->click();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(window_->isClosed());

    QWidget* salir = widgetOf(bar_->buttons()[2]);
    ASSERT_NE(salir, nullptr);
    // A real mouse click at the centre of the 56 by 64 button.
    QTest::mouseClick(salir, Qt::LeftButton, {}, QPoint(28, 32));
    EXPECT_TRUE(window_->isClosed());
}

// Bars made directly.
class BarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_ = std::make_unique<gui::TWindow>("", 0, RGB(255, 255, 255));
        window_->show(gui::Show::Normal);
        // A bar of 56 by 64 buttons, raised 3D edge, at the top and in the same look as the review
        // bar.
        bar_ = gui::TBar::New(*window_, 56, 64, gui::BarEdge::Raised3D, gui::BarPosition::Top,
                              gui::BarLook::Office2007);
    }
    // Points resources at a library that does not exist, so later tests fall back to the program's
    // own bitmaps, as 750 to 752 rely on.
    void TearDown() override { os::SETRESOURCES("/nonexistent/none.dll"); }

    std::unique_ptr<gui::TWindow> window_;
    gui::TBar* bar_ = nullptr;
};

TEST_F(BarTest, ClickRunsOnReleaseOverTheButtonAndNotWhileItRuns)
{
    int runs = 0;
    gui::TBtnBmp* button = nullptr;
    QWidget* w = nullptr;
    // The action checks that the button is busy, then clicks it again both with the mouse and
    // through click(). runs staying at 1 shows both were ignored. w is captured by reference and
    // is set before any click happens.
    button = gui::TBtnBmp::NewBar(*bar_, {"REPORT", "Reporte", "", "", [&] {
                                              ++runs;
                                              EXPECT_TRUE(button->isBusy());
                                              // A click meanwhile (as from a preview's event loop) is ignored.
                                              QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(10, 10));
                                              button->click();
                                          }});
    w = widgetOf(button);
    ASSERT_NE(w, nullptr);

    // The action runs on the release only, and the busy flag is cleared after it returns.
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(runs, 0) << "nothing on the press";
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(button->isBusy());

    // Released off the button: no click.
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
    // The pointer moves to x 200, outside the 56-wide button, with the left button held. The
    // release there runs nothing.
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 10), w->mapToGlobal(QPointF(200, 10)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(w, &move);
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_EQ(runs, 1);

    QTest::mouseClick(w, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(runs, 1) << "the right button does not click";
}

TEST_F(BarTest, ToolTipShowsItsTitleWithTheInformationIcon)
{
    struct Case {
        const char* name;
        std::string tip, title;
        bool icon;
    };
    const std::string longTip(200, 'x');
    const Case cases[] = {
        {"with title", "Imprimir Reporte", "Reporte", true},
        {"without title", "Salir", "", false},
        {"long text wraps", longTip, "T", true},
    };
    // Each case adds a button and sends it a tool-tip help event, which shows its balloon.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui::TBtnBmp* b = gui::TBtnBmp::NewBar(*bar_, {"", "B", c.tip, c.title, {}});
        auto* w = widgetOf(b);
        ASSERT_NE(w, nullptr);
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(w, &help);
        QWidget* tip = w->balloon();
        ASSERT_NE(tip, nullptr);
        // The balloon is at most 300 wide, so the 200-character tip wraps.
        EXPECT_LE(tip->width(), 300);
        auto* text = tip->findChild<QLabel*>("text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text().toStdString(), c.tip);
        // The information icon appears only with a title.
        EXPECT_EQ(tip->findChild<QLabel*>("icon") != nullptr, c.icon);
        if (!c.title.empty()) {
            EXPECT_EQ(tip->findChild<QLabel*>("title")->text().toStdString(), c.title);
        }
        // The balloon is hidden before the next case shows its own.
        w->hideBalloon();
    }
}

TEST_F(BarTest, ImagesComeFromTheCurrentResourceModuleOnly)
{
    // A library that holds "EXCEL" alone: the other names find nothing, not
    // even the program's own bitmaps.
    ASSERT_NE(os::SETRESOURCES("BARRES.DLL"), 0u);
    gui::TBtnBmp* report = gui::TBtnBmp::NewBar(*bar_, {"REPORT", "Reporte", "", "", {}});
    gui::TBtnBmp* excel = gui::TBtnBmp::NewBar(*bar_, {"excel", "Excel", "", "", {}});
    EXPECT_FALSE(report->hasImage());
    ASSERT_TRUE(excel->hasImage()) << "names match without regard to case";
    EXPECT_EQ(excel->imageWidth(), 4);
    QApplication::processEvents();

    const QImage img = gui::widgetOf(*bar_)->grab().toImage();
    // The library's bitmap: blue with its magenta corner left out.
    const int top = (64 - (4 + 4 + QFontMetrics(QApplication::font()).height())) / 2;
    const int left = 56 + (56 - 4) / 2;
    EXPECT_EQ(rgbAt(img, left + 1, top + 1), RGB(0, 0, 255));
    EXPECT_NE(rgbAt(img, left, top), kMagenta);
    // Without an image the caption sits at the button's foot.
    bool inkLow = false, inkHigh = false;
    // Dark pixels, with red and green both under 100, in the first button's 4 to 51 range. With no
    // image they must all lie in rows 40 and below.
    for (int y = 0; y < 64; ++y)
        for (int x = 4; x < 52; ++x) {
            const int c = rgbAt(img, x, y);
            if (gui::redOf(c) < 100 && gui::greenOf(c) < 100) (y >= 40 ? inkLow : inkHigh) = true;
        }
    EXPECT_TRUE(inkLow);
    EXPECT_FALSE(inkHigh);

    // Once the library is gone, names resolve to the program's own bitmaps again.
    os::SETRESOURCES("/nonexistent/none.dll");
    gui::TBtnBmp* own = gui::TBtnBmp::NewBar(*bar_, {"end2", "Salir", "", "", {}});
    EXPECT_TRUE(own->hasImage()) << "no library: the program's own bitmaps";
}

TEST(OwnBitmaps, AreMagentaKeyed24BitBitmapsOfTheirSizes)
{
    // Registers the bitmaps so that findResource below can locate them in the program's own
    // module.
    gui::registerProgramBitmaps();
    struct Case {
        const char* name;
        int size;
    };
    for (const Case c : {Case{"REPORT", 32}, Case{"EXCEL", 30}, Case{"END2", 32}}) {
        SCOPED_TRACE(c.name);
        const os::Resource r = os::findResource(os::ownModule(), "BITMAP", c.name);
        ASSERT_TRUE(r);
        // The data starts with a 40-byte bitmap info header, whose bit count sits at offset 14.
        ASSERT_GE(r.size, 40u);
        EXPECT_EQ(r.data[14], 24) << "bits per pixel";
        const gui::Picture pic = gui::readBmp(r.data, r.size);
        EXPECT_EQ(pic.width, c.size);
        EXPECT_EQ(pic.height, c.size);
        EXPECT_FALSE(pic.hasAlpha);
        // The first pixel, masked to 24 bits, must be the magenta key.
        EXPECT_EQ(pic.pixels.front() & 0xFFFFFFu, 0xFF00FFu) << "magenta top-left pixel";
        int drawn = 0;
        // More than a quarter of the pixels must be something other than magenta, so an all-key
        // bitmap fails.
        for (std::uint32_t p : pic.pixels) drawn += (p & 0xFFFFFFu) != 0xFF00FFu;
        EXPECT_GT(drawn, c.size * c.size / 4) << "something is drawn";
    }
}

}  // namespace
