// Dialogs built in code, pictures on them, and the two-line cell painter.
#include <QPainter>

#include "browse_support.h"
#include "platform/gui/colour.h"
#include "platform/gui/dialog.h"
#include "platform/gui/image.h"
#include "shell/drawrow.h"

namespace {

class DialogTest : public brwtest::StartDir {};

// Runs act once the modal dialog is up.
void whenUp(const std::function<void(QWidget* dialog)>& act)
{
    // The zero-delay timer fires only once an event loop runs, which here is the modal loop inside
    // activate(), so activeModalWidget() is the dialog; whenUp must therefore be called before
    // activate(), which does not return until the dialog closes.
    QTimer::singleShot(0, [act] {
        QWidget* d = QApplication::activeModalWidget();
        ASSERT_TRUE(d);
        act(d);
    });
}

TEST_F(DialogTest, APopupDialogSitsWhereItIsPutAndEscOrEndClosesIt)
{
    // The first two numbers are top then left: the check below expects x 7 and y 5, and the
    // background colour packed by RGB is read back from the picture of the dialog.
    gui::TDialog dlg(5, 7, 300, 200, "", gui::WS_CHILD | gui::WS_POPUP, 0, gui::RGB(123, 140, 223));
    QRect where;
    bool frameless = false;
    int back = 0;
    whenUp([&](QWidget* d) {
        where = d->geometry();
        frameless = d->windowFlags() & Qt::FramelessWindowHint;
        // Pixel (10, 10) lies inside the 300 by 200 dialog and away from any child, so it shows
        // the plain background.
        back = gui::fromQColor(d->grab().toImage().pixelColor(10, 10));
        QTest::keyClick(d, Qt::Key_Escape);
    });
    // Esc closes the dialog with the cancel result when Esc-closing is allowed, as it is by
    // default.
    EXPECT_EQ(dlg.activate(), gui::IDCANCEL);
    EXPECT_EQ(where, QRect(7, 5, 300, 200));
    EXPECT_TRUE(frameless);
    EXPECT_EQ(back, gui::RGB(123, 140, 223));

    // Esc may be refused; end() closes with its result.
    dlg.lEscClose = false;
    bool stillUp = false;
    whenUp([&](QWidget* d) {
        QTest::keyClick(d, Qt::Key_Escape);
        stillUp = d->isVisible();
        // end() is called after the refused Esc, so the only way out of the second activate() is
        // this result 7.
        dlg.end(7);
    });
    EXPECT_EQ(dlg.activate(), 7);
    EXPECT_TRUE(stillUp);
    EXPECT_FALSE(dlg.isOpen());
}

TEST_F(DialogTest, TheGridOnADialogIsMadeWhenItOpensAndHasTheFocus)
{
    // The table is made with two rows and closed, then opened under alias "t" so the grid can find
    // it by that name.
    brwtest::makeTable("t.dbf", {{"NAME", 'C', 4, 0}}, {{std::string("a")}, {std::string("b")}});
    ASSERT_TRUE(rdd::useArea("t", "t", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive}));
    gui::TDialog dlg(0, 0, 300, 200, "", gui::WS_CHILD | gui::WS_POPUP, 0, 0xFFFFFF);
    // The grid is only declared here; the check below shows it gets its widget when the dialog
    // opens, not now.
    gui::TXBrowse* b = gui::XBROWSENEW(dlg, 10, 10, 200, 100, {}, "t", gui::TFont(), 0, 0xFFFFFF);
    std::vector<int> keys;
    // Return ends the dialog with end() and no argument, which the check on activate() shows gives
    // IDOK.
    b->bKeyDown = [&](int k, int) {
        keys.push_back(k);
        if (k == gui::VK_RETURN) dlg.end();
    };
    EXPECT_FALSE(b->isCreated());
    bool focus = false;
    whenUp([&](QWidget* d) {
        // The focus is read only after the dialog is really the active window, since Qt may report
        // it active earlier.
        EXPECT_TRUE(brwtest::waitActive(d));
        focus = b->hasFocus();
        QTest::keyClick(brwtest::gridOf(d), Qt::Key_Down);
        QTest::keyClick(brwtest::gridOf(d), Qt::Key_Return);  // to the grid, not a dialog command
    });
    EXPECT_EQ(dlg.activate(), gui::IDOK);
    EXPECT_TRUE(b->isCreated());
    EXPECT_EQ(b->columnCount(), 1);
    EXPECT_TRUE(focus);
    // Down is used by the grid to move the table, so only Return reaches bKeyDown.
    EXPECT_EQ(keys, std::vector<int>{gui::VK_RETURN});
    // Down moved the table from record 1 to record 2.
    EXPECT_EQ(rdd::findAlias("t")->recNo(), 2u);
}

TEST_F(DialogTest, APictureShowsInItsNaturalSizeAndActsOnThePress)
{
    QImage png(40, 30, QImage::Format_ARGB32);
    png.fill(QColor(200, 10, 10));
    // The picture is written into the scratch directory, which is the current directory, so the
    // relative name finds it.
    ASSERT_TRUE(png.save("pic.png", "PNG"));
    gui::TWindow win("", 0, 0xFFFFFF);
    // As with dialogs, 20 is the top and 30 the left, giving the rectangle (30, 20, 40, 30)
    // checked below.
    gui::TImage* img = gui::TImage::New(win, 20, 30, "pic.png");
    // A file that does not exist still yields an object, but an empty one of size 0 by 0.
    gui::TImage* missing = gui::TImage::New(win, 20, 100, "nothere.png");
    win.show();
    QApplication::processEvents();

    ASSERT_TRUE(img && missing);
    EXPECT_FALSE(img->isEmpty());
    EXPECT_EQ(QRect(img->left(), img->top(), img->width(), img->height()), QRect(30, 20, 40, 30));
    EXPECT_TRUE(missing->isEmpty());
    EXPECT_EQ(missing->width(), 0);
    EXPECT_EQ(missing->height(), 0);

    QWidget* w = gui::widgetOf(win);
    // Pixel (35, 25) falls inside the picture, which spans x 30 to 69 and y 20 to 49.
    EXPECT_EQ(brwtest::rgbAt(w->grab().toImage(), 35, 25), gui::RGB(200, 10, 10));

    int presses = 0, missed = 0;
    img->bLClicked = [&] { ++presses; };
    missing->bLClicked = [&] { ++missed; };
    QWidget* picture = w->childAt(35, 25);
    ASSERT_TRUE(picture);
    // bLClicked runs on the left press itself; the release and a right click below leave the count
    // at 1.
    QTest::mousePress(picture, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(presses, 1);  // on the press
    QTest::mouseRelease(picture, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(picture, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(w->childAt(102, 22), nullptr);  // nothing there to press
    // The empty picture has no area, so it never receives a press.
    EXPECT_EQ(missed, 0);
}

// A painter that writes down what it is asked to do.
class RecordingPainter : public gui::CellPainter {
public:
    struct Text {
        std::string text;
        gui::CellCoords rect;
        std::string font;
    };
    std::vector<Text> texts;
    // The painter starts with a font named "held", so the test can tell which font each text was
    // drawn in and whether it is put back.
    gui::TFont font{"held", 0, -10};
    void drawText(std::string_view text, const gui::CellCoords& rect) override
    {
        texts.push_back({std::string(text), rect, font.face()});
    }
    // Returns the previous font so the caller can select it again afterwards.
    gui::TFont selectFont(const gui::TFont& f) override
    {
        gui::TFont old = font;
        font = f;
        return old;
    }
};

TEST_F(DialogTest, DrawRowPaintsTheTextAndTheValueOfTheCurrentRowBelowIt)
{
    brwtest::makeTable("t.dbf", {{"NAME", 'C', 4, 0}}, {{std::string("a")}, {std::string("b")}, {std::string("c")}});
    ASSERT_TRUE(rdd::useArea("t", "t", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive}));
    gui::TWindow win("", 0, 0xFFFFFF);
    gui::TXBrowse* b = gui::XBROWSENEW(win, 0, 0, 300, 200, {}, "t", gui::TFont(), 0, 0xFFFFFF);
    b->createFromCode();
    const gui::TFont second("Second", 0, -20);
    const std::vector<std::string> values = {"one", "two", "three"};

    struct Case {
        const char* what;
        uint32_t recno;  // 0: end of table
        std::vector<std::string> lines;
    } cases[] = {
        {"second row: the second value", 2, {"cell", "two"}},
        {"first row", 1, {"cell", "one"}},
        {"no current row: no second line", 0, {"cell"}},
    };
    for (const Case& c : cases) {
        // goTo(0) leaves the table at its end, where there is no current row and hence no second
        // line.
        rdd::findAlias("t")->goTo(c.recno);
        RecordingPainter dc;
        // The four numbers are top, left, bottom, right; with top 10 the second line starts at 10
        // + 45 = 55, already below the bottom 30.
        gui::CellCoords rect{10, 20, 30, 120};
        // The second line is the entry of values matching the current record: record 2 gives
        // "two", record 1 gives "one".
        shell::DRAWROW(*b->column(0), dc, "cell", rect, second, values);
        EXPECT_EQ(rect[0], 55) << c.what;  // the caller's array moved down by 45
        ASSERT_EQ(dc.texts.size(), c.lines.size()) << c.what;
        EXPECT_EQ(dc.texts[0].text, "cell");
        EXPECT_EQ(dc.texts[0].font, "held");  // the font the painter held
        EXPECT_EQ(dc.texts[0].rect, (gui::CellCoords{10, 20, 30, 120}));
        if (c.lines.size() > 1) {
            EXPECT_EQ(dc.texts[1].text, c.lines[1]) << c.what;
            EXPECT_EQ(dc.texts[1].font, "Second");
            EXPECT_EQ(dc.texts[1].rect, (gui::CellCoords{55, 20, 30, 120}));
        }
        // DRAWROW switches to the second font for the second line and must select the painter's
        // own font again before it returns.
        EXPECT_EQ(dc.font.face(), "held") << c.what;  // put back
    }

    // On a real painter, the second line lands 45 pixels lower, unclipped.
    QImage img(200, 100, QImage::Format_RGB32);
    // A white background lets any dark pixel count as drawn text in the scans below.
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setPen(Qt::black);
        gui::QtCellPainter dc(p, gui::TFont("DejaVu Sans", 0, -12));
        rdd::findAlias("t")->goTo(1);
        gui::CellCoords rect{0, 0, 20, 100};
        shell::DRAWROW(*b->column(0), dc, "MMMM", rect, gui::TFont("DejaVu Sans", 0, -12), values);
    }
    bool firstLine = false, secondLine = false;
    // Any pixel with red below 128 in the top 60 by 20 area shows the first line was drawn.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) firstLine |= img.pixelColor(x, y).red() < 128;
    // The band 45 to 64 holds the second line: top 0 plus 45, well past the rectangle's bottom 20.
    for (int y = 45; y < 65; ++y)
        for (int x = 0; x < 60; ++x) secondLine |= img.pixelColor(x, y).red() < 128;
    EXPECT_TRUE(firstLine);
    EXPECT_TRUE(secondLine);  // drawn below the rectangle's bottom: no clipping
}

}  // namespace
