// The kit's application, windows, fonts, colours and labels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QFontMetrics>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>

#include "gui_support.h"
#include "platform/gui/application.h"
#include "platform/gui/colour.h"
#include "platform/gui/font.h"
#include "platform/gui/metrics.h"
#include "platform/gui/say.h"
#include "platform/gui/window.h"
#include "platform/os/shell.h"
#include "platform/xbase/error.h"
#include "support/qt_app.h"

namespace {

// Assigning the result to a namespace-scope constant makes the registration run at static
// initialisation, before any test here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("gui_tests"));

// Colours are ints with red in the low byte, so navy, 128 in the blue byte, is 128 << 16 =
// 8388608.
constexpr int kNavy = 8388608;
constexpr int kWhite = 16777215;

TEST(Colour, StringsGiveTheXbasePalette)
{
    // A side's number is compared only when its flag is expected set, so the unknown and empty
    // cases check the flags alone.
    struct Case {
        const char* what;
        const char* colours;
        bool hasFore, hasBack;
        int fore, back;
    } cases[] = {
        {"the label's pair", "W+/B", true, true, kWhite, kNavy},
        {"black on white", "N/W", true, true, 0, gui::RGB(192, 192, 192)},
        {"letters in any order", "RG+/BR", true, true, gui::RGB(255, 255, 0), gui::RGB(128, 0, 128)},
        {"cyan, bright background by blink", "GB/N*", true, true, gui::RGB(0, 128, 128), gui::RGB(128, 128, 128)},
        {"foreground only", "R+", true, false, gui::RGB(255, 0, 0), 0},
        {"unknown letters", "Q/Z", false, false, 0, 0},
        {"empty", "", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        const gui::ColourPair p = gui::parseColourPair(c.colours);
        EXPECT_EQ(p.hasFore, c.hasFore) << c.what;
        EXPECT_EQ(p.hasBack, c.hasBack) << c.what;
        if (c.hasFore) {
            EXPECT_EQ(p.fore, c.fore) << c.what;
        }
        if (c.hasBack) {
            EXPECT_EQ(p.back, c.back) << c.what;
        }
    }
    EXPECT_EQ(gui::toQColor(kNavy), QColor(0, 0, 128)) << "red is the low byte";
    // 213 + 177*256 + 1*65536 = 213 + 45312 + 65536 = 111061, red again in the low byte.
    EXPECT_EQ(gui::fromQColor(QColor(213, 177, 1)), 111061);
}

TEST(Font, IdenticalFontsAreSharedAndGoWithTheirLastUser)
{
    // Counts are taken relative to this value, so fonts already alive do not matter; title and
    // same share one font and grid has its own, giving two.
    const int before = gui::TFont::liveFonts();
    {
        gui::TFont title("Segoe UI Light", 0, -60, true);
        gui::TFont same("Segoe UI Light", 0, -60, true);
        gui::TFont grid("Segoe UI Light", 0, -30, true);
        EXPECT_TRUE(title.sameFont(same));
        EXPECT_FALSE(title.sameFont(grid));
        EXPECT_EQ(title.users(), 2);
        EXPECT_EQ(gui::TFont::liveFonts(), before + 2);

        const QFont q = gui::qfontOf(title);
        EXPECT_EQ(q.pixelSize(), 60) << "a negative height is the character height";
        EXPECT_EQ(q.weight(), QFont::Bold);
        EXPECT_EQ(q.family(), "Segoe UI Light") << "asked for; Qt falls back when drawing";

        same.release();
        EXPECT_EQ(title.users(), 1);
        // Copying adds a user to grid's font instead of creating another, so the live count stays
        // two above the start.
        gui::TFont copy = grid;
        EXPECT_EQ(grid.users(), 2);
        EXPECT_EQ(gui::TFont::liveFonts(), before + 2);
    }
    EXPECT_EQ(gui::TFont::liveFonts(), before) << "deleted with the last user";

    gui::TFont cell("Segoe UI Light", 0, 30, false);
    // With a positive height of 30 the whole line must fit in about 30 pixels, one pixel of slack
    // allowed.
    EXPECT_LE(QFontMetrics(gui::qfontOf(cell)).height(), 31) << "a positive height is the cell height";
}

TEST(Window, ShownMaximizedItTakesTheAvailableScreenAndRestoresToItsPlacement)
{
    // The last four arguments are left, top, width and height, as the geometry check below reads
    // them.
    gui::TWindow w("", 0, kNavy, gui::WS_OVERLAPPEDWINDOW | gui::WS_CLIPCHILDREN, 16, 32, 545, 289);
    QWidget* native = gui::widgetOf(w);
    EXPECT_EQ(native->geometry(), QRect(16, 32, 545, 289));
    EXPECT_TRUE(native->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(native->windowFlags() & Qt::WindowMinimizeButtonHint);

    // The X server answers a change of state when it gets to it: wait for
    // the answer, then look.
    w.show(gui::Show::Maximized);
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // qWaitFor polls for up to ten seconds; the checks after it repeat the condition so a timeout
    // shows which part failed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isMaximized() && native->geometry() == avail; }, 10000));
    EXPECT_TRUE(w.isMaximized());
    EXPECT_EQ(native->geometry(), avail);
    EXPECT_EQ(w.clientWidth(), gui::GetSystemMetrics(gui::SM_CXFULLSCREEN));
    EXPECT_EQ(gui::GetSystemMetrics(gui::SM_CYSCREEN), QGuiApplication::primaryScreen()->geometry().height());

    const QImage shot = native->grab().toImage();
    EXPECT_EQ(guitest::rgbAt(shot, 10, 10), kNavy);

    w.show(gui::Show::Normal);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isMaximized() && native->size() == QSize(545, 289); }, 10000));
    EXPECT_FALSE(w.isMaximized());
    EXPECT_EQ(native->size(), QSize(545, 289));
}

TEST(Window, ActivateRunsTheLoopUntilTheMainWindowCloses)
{
    gui::TWindow main("", 0, kNavy);
    bool loopSeen = false, secondClosed = false;
    os::HWND active = 0;
    // The timer fires only once activate has started the event loop, so these checks run inside
    // the loop that activate blocks on.
    QTimer::singleShot(0, [&] {
        loopSeen = xbase::eventLoopRunning() && gui::Application::mainWindow() == &main;
        active = os::GetActiveWindow();
        // Another top-level window closing leaves the loop running.
        gui::TWindow other("", 0, 0);
        other.activate();
        EXPECT_EQ(os::GetActiveWindow(), other.hWnd());
        EXPECT_TRUE(other.end());
        secondClosed = other.isClosed();
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(xbase::eventLoopRunning());
            // A bValid returning false makes end refuse to close; clearing it lets the next end
            // close the main window and stop the loop.
            main.bValid = [] { return false; };
            EXPECT_FALSE(main.end()) << "the valid check keeps it open";
            main.bValid = nullptr;
            EXPECT_TRUE(main.end());
        });
    });
    // Returns only after the main window has closed, so the flags set by the timers are read after
    // the loop ends.
    main.activate(gui::Show::Maximized);
    EXPECT_TRUE(loopSeen);
    EXPECT_EQ(active, main.hWnd());
    EXPECT_TRUE(secondClosed);
    EXPECT_TRUE(main.isClosed());
    EXPECT_FALSE(xbase::eventLoopRunning());
    EXPECT_EQ(gui::Application::mainWindow(), nullptr);
}

TEST(Window, DestroyOnCloseHandsTheWindowToTheKit)
{
    auto* w = new gui::TWindow("Revisar", 0, 0);
    gui::TSay* label = gui::TSay::New(*w, 10, 10, "x", 50, 20, {});
    QPointer<QWidget> native = gui::widgetOf(*w);
    QPointer<QWidget> labelWidget = native->findChild<QWidget*>();
    ASSERT_NE(label, nullptr);
    // From here closing hands the window to the kit, which deletes it, so w is not used after end.
    w->destroyOnClose();
    w->show();
    EXPECT_EQ(w->title(), "Revisar");
    EXPECT_TRUE(w->end());
    // Deletion is deferred; delivering the posted DeferredDelete events runs it now, which the
    // QPointers observe by going null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(native.isNull()) << "the window went with its closing";
    EXPECT_TRUE(labelWidget.isNull()) << "and its controls with it";
}

TEST(Window, WheelHandlerGetsKeyStateDeltaAndScreenPosition)
{
    gui::TWindow w("", 0, kNavy);
    w.show(gui::Show::Maximized);
    int keys = -1, delta = 0, x = 0, y = 0;
    w.bMouseWheel = [&](int k, int d, int px, int py) { keys = k, delta = d, x = px, y = py; };
    QWidget* native = gui::widgetOf(w);
    // A vertical delta of -120 with the left button and Shift held must reach the handler as MK_
    // flags and an unchanged delta.
    QWheelEvent e(QPointF(40, 50), native->mapToGlobal(QPointF(40, 50)), QPoint(), QPoint(0, -120), Qt::LeftButton,
                  Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(native, &e);
    EXPECT_EQ(keys, gui::MK_LBUTTON | gui::MK_SHIFT);
    EXPECT_EQ(delta, -120);
    EXPECT_EQ(QPoint(x, y), native->mapToGlobal(QPoint(40, 50)));
}

TEST(Say, TransparentLabelDrawsOnlyItsText)
{
    gui::TWindow w("", 0, gui::RGB(0, 128, 0), gui::WS_OVERLAPPEDWINDOW, 16, 32, 700, 300);
    w.show();
    gui::TSay::Options o;
    o.font = gui::TFont("Segoe UI Light", 0, -20, true);
    o.colours = "W+/B";
    o.transparent = true;
    gui::TSay* label = gui::TSay::New(w, 100, 100, "EMPRESA DEMO   ", 500, 40, o);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "EMPRESA DEMO   ");
    EXPECT_EQ(label->foreColour(), kWhite);
    EXPECT_EQ(label->backColour(), kNavy);
    EXPECT_EQ(QRect(label->left(), label->top(), label->width(), label->height()), QRect(100, 100, 500, 40));

    o.transparent = false;
    gui::TSay::New(w, 200, 100, "opaque", 300, 40, o);
    const QImage shot = gui::widgetOf(w)->grab().toImage();
    // The transparent label covers x 100 to 599 and y 100 to 139; white inside it but no navy
    // shows only its text was drawn.
    EXPECT_TRUE(guitest::anyPixel(shot, QRect(100, 100, 500, 40), kWhite)) << "the text is white";
    EXPECT_FALSE(guitest::anyPixel(shot, QRect(100, 100, 500, 40), kNavy)) << "the pane is not painted";
    // This point lies inside the transparent label's rect yet right of its text, so the window's
    // green shows through.
    EXPECT_EQ(guitest::rgbAt(shot, 590, 130), gui::RGB(0, 128, 0));
    // This point is expected inside the opaque label's pane, which is painted in the navy
    // background.
    EXPECT_EQ(guitest::rgbAt(shot, 390, 230), kNavy) << "an opaque label paints its pane";
    // Just above and left of the first label's corner, so it shows the window's own green.
    EXPECT_EQ(guitest::rgbAt(shot, 99, 99), gui::RGB(0, 128, 0));
}

}  // namespace
