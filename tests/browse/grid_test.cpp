// The kit's grid (TXBrowse) over a table alias.
#include <QAbstractItemModelTester>
#include <QMenu>
#include <QScrollBar>
#include <QWheelEvent>

#include <fstream>

#include "browse_support.h"
#include "platform/gui/colour.h"
#include "platform/gui/grid_data.h"
#include "platform/xbase/text.h"
#include "platform/xbase/date.h"

namespace {

// Registering the environment at static initialisation sets up the Qt application once for the
// whole test program; the pointer is kept only to force the registration.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("browse_tests"));

using brwtest::cell;
using brwtest::rowPoint;

constexpr int kOdd = gui::RGB(83, 134, 236);
constexpr int kEven = gui::RGB(51, 102, 204);
// The colour the grid is made with (its pane), seen wherever no row is painted.
constexpr int kPane = gui::RGB(10, 20, 30);

// A grid over table "t" (fields NAME C 8, N N 6.1) on a window of its own.
class GridTest : public brwtest::StartDir {
protected:
    void SetUp() override
    {
        // The base set-up runs first so the scratch directory is current before any table is
        // written.
        brwtest::StartDir::SetUp();
        fields_ = {{"NAME", 'C', 8, 0}, {"N", 'N', 6, 1}};
    }

    // Rows named r1, r2 ... with N = record number / 2; deleted records marked.
    void makeRows(int n, const std::vector<uint32_t>& deleted = {})
    {
        std::vector<std::vector<xbase::Value>> rows;
        // N is record number / 2, so record 3 gets 1.5, which fits the field's six digits with one
        // decimal.
        for (int i = 1; i <= n; ++i) rows.push_back({std::string("r") + std::to_string(i), i / 2.0});
        brwtest::makeTable("t.dbf", fields_, rows, deleted);
        ASSERT_TRUE(rdd::useArea("t", "t", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive}));
    }

    gui::TXBrowse* makeGrid(std::vector<gui::BrowseColumn> columns = {}, int marquee = gui::MARQSTYLE_HIGHLROW)
    {
        // The window is owned by the fixture so the grid outlives the test body until TearDown
        // closes it.
        window_ = std::make_unique<gui::TWindow>("grid", 0, 0xFFFFFF);
        gui::TXBrowse* b = gui::XBROWSENEW(*window_, 10, 10, 400, 300, std::move(columns), "t", gui::TFont(), 0, kPane);
        b->nMarqueeStyle = marquee;
        b->createFromCode();
        window_->show();
        // Waiting for the window to be shown on screen lets grabs and row positions reflect real
        // painting.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(gui::widgetOf(*window_), 5000));
        QApplication::processEvents();
        view_ = brwtest::gridOf(gui::widgetOf(*window_));
        return b;
    }

    // Requires alias "t" to be open; it dereferences without a check.
    rdd::Table& table() { return *rdd::findAlias("t")->table(); }

    // Makes the grid's window the active one (without running a loop).
    void activate()
    {
        QWidget* w = gui::widgetOf(*window_);
        w->activateWindow();
        EXPECT_TRUE(brwtest::waitActive(w));
        QApplication::processEvents();
    }

    std::vector<rdd::FieldSpec> fields_;
    std::unique_ptr<gui::TWindow> window_;
    gui::BrowseView* view_ = nullptr;
};

TEST_F(GridTest, ModelPassesTheModelTesterAndFollowsTheTableUnderTheAlias)
{
    makeRows(6, {3});
    makeGrid();
    // In Fatal mode the tester stops the test at the first inconsistency, and it keeps checking
    // while the model changes through the rest of the test.
    QAbstractItemModelTester tester(view_->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(view_->model()->rowCount(), 5);
    EXPECT_EQ(view_->model()->columnCount(), 2);
    // StartDir hides deleted records, so the list runs r1, r2, r4, r5, r6 and row 2 holds r4,
    // padded to the field's width 8.
    EXPECT_EQ(cell(view_, 2, 0), "r4      ");  // record 3 is deleted and not listed

    // The table closed and made again under the same alias, with more rows,
    // then with fewer: the grid lists what the alias holds now.
    rdd::closeAlias("t");
    makeRows(9);
    // A repaint and a pass of the event loop give the grid the chance to see the new table under
    // the alias.
    view_->viewport()->repaint();
    QApplication::processEvents();
    EXPECT_EQ(view_->model()->rowCount(), 9);
    EXPECT_EQ(cell(view_, 2, 0), "r3      ");
    rdd::closeAlias("t");
    makeRows(2);
    view_->viewport()->repaint();
    QApplication::processEvents();
    EXPECT_EQ(view_->model()->rowCount(), 2);

    // No table under the alias: an empty grid, no error.
    rdd::closeAlias("t");
    view_->viewport()->repaint();
    QApplication::processEvents();
    EXPECT_EQ(view_->model()->rowCount(), 0);
    EXPECT_TRUE(errors_.seen.empty());
}

TEST_F(GridTest, WithoutColumnsShowsEveryFieldInItsDefaultForm)
{
    fields_ = {{"CODE", 'C', 3, 0}, {"AMOUNT", 'N', 8, 2}, {"DAY", 'D', 8, 0}, {"OK", 'L', 1, 0}};
    // The second row is empty, so every field keeps its blank value: 0.00 for the number and an
    // empty date.
    brwtest::makeTable("t.dbf", fields_, {{std::string("ab"), -12.5, xbase::Date::fromYmd(2014, 3, 5), true}, {}});
    ASSERT_TRUE(rdd::useArea("t", "t", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive}));
    gui::TXBrowse* b = makeGrid();

    ASSERT_EQ(b->columnCount(), 4);
    const char* headers[] = {"CODE", "AMOUNT", "DAY", "OK"};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(b->column(c)->header(), headers[c]);
    EXPECT_EQ(cell(view_, 0, 0), "ab ");
    EXPECT_EQ(cell(view_, 0, 1), "  -12.50");
    // British format with century shows 5 March 2014 as 05/03/2014.
    EXPECT_EQ(cell(view_, 0, 2), "05/03/2014");
    EXPECT_EQ(cell(view_, 0, 3), "T");
    EXPECT_EQ(cell(view_, 1, 1), "    0.00");
    EXPECT_EQ(cell(view_, 1, 2), "  /  /    ");
    EXPECT_TRUE(b->column(1)->rightAligned());

    // Each column as wide as the wider of its header and its text in B's, plus 6.
    const QFontMetrics fm(view_->font());
    const int bw = fm.horizontalAdvance('B');
    // The date column is 10 characters wide: its width is the larger of the header's width and ten
    // widths of 'B', plus 6 pixels.
    EXPECT_EQ(b->column(2)->width(), std::max(fm.horizontalAdvance("DAY"), 10 * bw) + 6);
    EXPECT_EQ(b->column(3)->width(), std::max(fm.horizontalAdvance("OK"), bw) + 6);
    EXPECT_EQ(b->column(2)->widthInChars(), 10);
}

TEST_F(GridTest, RowsTakeTheirColoursByListPositionAndTheHighlightFollowsTheFocus)
{
    makeRows(6, {2});
    gui::TXBrowse* b = makeGrid();
    // Without the record selector the right edge of each row shows the row's own background.
    b->lRecordSelector = false;
    // Positions are counted from 1 in list order, so the first listed row is odd.
    b->bClrStd = [](int position) { return gui::RowColours{0, position % 2 ? kOdd : kEven}; };
    b->bClrSelFocus = [] { return gui::RowColours{0xFFFFFF, gui::RGB(51, 51, 153)}; };
    b->bClrSel = [] { return gui::RowColours{0xFFFFFF, gui::RGB(19, 19, 121)}; };
    // Records 1, 3, 4, 5, 6 are listed, so record 4 is the third row and keyNo() is 3.
    table().goTo(4);  // the third row: record 2 is deleted
    b->setFocus();
    activate();
    ASSERT_TRUE(b->hasFocus());
    EXPECT_EQ(b->keyNo(), 3);

    auto backAt = [&](int row) {
        const QImage img = view_->viewport()->grab().toImage();
        // Samples near the row's right edge, 2 pixels below its top, where no text is drawn.
        return brwtest::rgbAt(img, img.width() - 5, view_->rowViewportPosition(row) + 2);
    };
    EXPECT_EQ(backAt(0), kOdd);   // record 1, position 1
    EXPECT_EQ(backAt(1), kEven);  // record 3, position 2
    EXPECT_EQ(backAt(2), gui::RGB(51, 51, 153));
    EXPECT_EQ(backAt(3), kEven);  // record 5, position 4
    // Below the last row: the grid's own colour.
    const QImage img = view_->viewport()->grab().toImage();
    // The bottom-left corner lies below the five rows, where only the pane colour is painted.
    EXPECT_EQ(brwtest::rgbAt(img, 5, img.height() - 3), kPane);

    // Without the focus the highlight takes its other colours.
    view_->clearFocus();
    QApplication::processEvents();
    EXPECT_EQ(backAt(2), gui::RGB(19, 19, 121));
}

TEST_F(GridTest, TheHighlightIsTheTablesCurrentRecord)
{
    makeRows(30);
    gui::TXBrowse* b = makeGrid();
    table().goTop();
    view_->setFocus();
    QTest::keyClick(view_, Qt::Key_Down);
    EXPECT_EQ(table().recNo(), 2u);
    QTest::keyClick(view_, Qt::Key_End);
    EXPECT_EQ(table().recNo(), 30u);
    EXPECT_EQ(b->keyNo(), 30);
    QTest::keyClick(view_, Qt::Key_Home);
    EXPECT_EQ(table().recNo(), 1u);
    QTest::keyClick(view_, Qt::Key_PageDown);
    // Page Down from the first row moves by one page of rows.
    EXPECT_EQ(b->keyNo(), 1 + view_->pageRows());
    // Row index 2 holds record 3, since no record is deleted.
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, rowPoint(view_, 2));
    EXPECT_EQ(table().recNo(), 3u);

    // The wheel moves the highlight, three rows a notch.
    QTest::keyClick(view_, Qt::Key_Home);
    const QPoint at = rowPoint(view_, 0);
    // An angle delta of -120 is one notch downwards.
    QWheelEvent wheel(at, view_->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view_->viewport(), &wheel);
    EXPECT_EQ(b->keyNo(), 1 + QApplication::wheelScrollLines());

    // Someone else moves the table: the highlight goes along.
    table().goTo(5);
    EXPECT_EQ(b->keyNo(), 5);
    // At the end of the table keyNo() is 0 while keyCount() still counts all 30 rows.
    table().goTo(0);  // end of table
    EXPECT_EQ(b->keyNo(), 0);
    EXPECT_EQ(b->keyCount(), 30);
}

TEST_F(GridTest, MultiSelectionFollowsTheRowSelectionRules)
{
    makeRows(12);
    gui::TXBrowse* b = makeGrid({}, gui::MARQSTYLE_HIGHLROWMS);
    view_->setFocus();
    auto click = [&](int recno, Qt::KeyboardModifiers mods = {}) {
        // The row index is recno - 1 because no record is deleted, so rows and records line up.
        QTest::mouseClick(view_->viewport(), Qt::LeftButton, mods, rowPoint(view_, recno - 1));
    };
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(view_, k, mods); };
    using Sel = std::vector<uint32_t>;

    EXPECT_EQ(b->aSelected(), Sel{});  // nothing selected at first

    // The steps run in order, each starting from the selection and current record the step before
    // left.
    struct Step {
        const char* what;
        std::function<void()> act;
        Sel selected;
        uint32_t current;
    } steps[] = {
        {"click", [&] { click(2); }, {2}, 2},
        {"ctrl+click keeps the order of selection", [&] { click(7, Qt::ControlModifier); }, {2, 7}, 7},
        {"ctrl+click 3", [&] { click(3, Qt::ControlModifier); }, {2, 7, 3}, 3},
        {"ctrl+click 5", [&] { click(5, Qt::ControlModifier); }, {2, 7, 3, 5}, 5},
        {"ctrl+click on a selected row takes it out", [&] { click(2, Qt::ControlModifier); }, {7, 3, 5}, 2},
        {"shift+click: from the last selected row, in table order",
         [&] { click(8, Qt::ShiftModifier); }, {5, 6, 7, 8}, 8},
        {"shift+click backwards", [&] { click(6, Qt::ShiftModifier); }, {6, 7, 8}, 6},
        {"a plain key makes the current row the only one", [&] { key(Qt::Key_Down); }, {7}, 7},
        {"shift+down adds", [&] { key(Qt::Key_Down, Qt::ShiftModifier); }, {7, 8}, 8},
        {"shift+down again", [&] { key(Qt::Key_Down, Qt::ShiftModifier); }, {7, 8, 9}, 9},
        {"shift+up takes out the row added last", [&] { key(Qt::Key_Up, Qt::ShiftModifier); }, {7, 8}, 8},
        {"shift+up back to the start", [&] { key(Qt::Key_Up, Qt::ShiftModifier); }, {7}, 7},
        {"shift+up past it adds", [&] { key(Qt::Key_Up, Qt::ShiftModifier); }, {7, 6}, 6},
        {"ctrl+page down: the last row", [&] { key(Qt::Key_PageDown, Qt::ControlModifier); }, {12}, 12},
        {"ctrl+page up: the first row", [&] { key(Qt::Key_PageUp, Qt::ControlModifier); }, {1}, 1},
        {"end", [&] { key(Qt::Key_End); }, {12}, 12},
    };
    // For example, after {7, 3, 5} the last selected row is 5, so shift+click on 8 selects 5 to 8;
    // the next shift+click on 6 then spans 6 to 8.
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(b->aSelected(), s.selected) << s.what;
        EXPECT_EQ(table().recNo(), s.current) << s.what;
    }

    // Selected rows: white on the highlight colour with the focus, the
    // inactive-caption colours without it.
    activate();
    view_->setFocus();
    ASSERT_TRUE(view_->hasFocus());
    // After "end", row index 11 (record 12) is the only selected row; row 10 is unselected and,
    // with no bClrStd set, shows the pane colour.
    EXPECT_EQ(view_->coloursOf(11).back, gui::GetSysColor(gui::COLOR_HIGHLIGHT));
    EXPECT_EQ(view_->coloursOf(11).text, 0xFFFFFF);
    EXPECT_EQ(view_->coloursOf(10).back, kPane);
    view_->clearFocus();
    EXPECT_EQ(view_->coloursOf(11).back, gui::GetSysColor(gui::COLOR_INACTIVECAPTION));
}

TEST_F(GridTest, KeysTheGridLeavesGoToTheHandlerAndEscToTheWindow)
{
    makeRows(5);
    gui::TXBrowse* b = makeGrid();
    std::vector<int> keys;
    b->bKeyDown = [&](int key, int) { keys.push_back(key); };
    view_->setFocus();
    // The beep counter is read first, so only beeps caused by these keys are counted.
    const int beeps = gui::testing::browseBeeps();

    QTest::keyClick(view_, Qt::Key_Down);
    QTest::keyClick(view_, Qt::Key_PageUp);
    QTest::keyClick(view_, Qt::Key_Return);
    QTest::keyClick(view_, Qt::Key_Enter);
    QTest::keyClick(view_, Qt::Key_A, Qt::NoModifier);
    // Down and Page Up are used by the grid; Return and Enter both reach the handler as VK_RETURN,
    // and the letter reaches it as 'A'.
    EXPECT_EQ(keys, (std::vector<int>{gui::VK_RETURN, gui::VK_RETURN, 'A'}));
    EXPECT_EQ(gui::testing::browseBeeps(), beeps + 1);  // the typed letter

    // The event is sent directly so its accepted flag can be read afterwards.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(view_, &esc);
    EXPECT_FALSE(esc.isAccepted());  // handed on to the window
    EXPECT_EQ(keys.size(), 3u);
}

TEST_F(GridTest, ReportAndExportSeeTheVisibleColumnsInTheUsersOrder)
{
    makeRows(3);
    std::vector<gui::BrowseColumn> cols = {
        {"One", [] { return std::string("1"); }},
        {"Two", [] { return std::string("2"); }},
        {"Three", [] { return std::string("3"); }},
    };
    gui::TXBrowse* b = makeGrid(std::move(cols));
    QHeaderView* h = view_->horizontalHeader();

    // The header's right-click menu hides a column.
    int items = 0;
    // The timer is set before the menu opens so it can find and drive the popup once it is
    // showing; the second action hides the second column, "Two".
    QTimer::singleShot(50, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            items = int(menu->actions().size());
            menu->actions()[1]->trigger();
            menu->close();
        }
    });
    const QPoint at(5, h->height() / 2);
    QContextMenuEvent right(QContextMenuEvent::Mouse, at, h->viewport()->mapToGlobal(at));
    QApplication::sendEvent(h->viewport(), &right);
    QApplication::processEvents();
    EXPECT_EQ(items, 3);
    EXPECT_TRUE(b->column(1)->isHidden());
    // Logical section 2 ("Three") is moved to visual position 0.
    h->moveSection(2, 0);  // what dragging "Three" to the front does

    // What the report and the export read: the columns "Three", "One"; the
    // rows from the first; the table put back where it was.
    auto data = gui::makeGridData(*view_);
    ASSERT_EQ(data->columnCount(), 2);
    EXPECT_EQ(data->header(0), "Three");
    EXPECT_EQ(data->header(1), "One");
    EXPECT_EQ(data->rowCount(), 3);
    table().goTo(2);
    // The current record is saved before goFirst() and goNext() move the table, so restore() can
    // put it back.
    const uint32_t was = data->currentRecord();
    ASSERT_TRUE(data->goFirst());
    EXPECT_EQ(data->cellText(0), "3");
    EXPECT_TRUE(data->goNext());
    EXPECT_TRUE(data->goNext());
    // After the third row there is no next one.
    EXPECT_FALSE(data->goNext());
    data->restore(was);
    EXPECT_EQ(table().recNo(), 2u);
    EXPECT_EQ(b->keyNo(), 2);
}

// A work table of many rows, written straight after a header made by the
// engine (appending them one by one would only slow the test).
void writeManyRows(const std::string& path, int n)
{
    // The engine writes the header and field layout; the rows are then written by hand over the
    // end of the file.
    ASSERT_TRUE(rdd::createTable(path, {{"NAME", 'C', 10, 0}}));
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0, std::ios::end);
    const std::streamoff end = f.tellp();
    // The last byte is the end-of-file mark; the rows overwrite it and a new one follows them.
    f.seekp(end - 1);  // over the end-of-file mark
    std::string rows;
    for (int i = 1; i <= n; ++i) {
        char rec[12];
        // Each record is one space for the deletion flag and NAME left-justified in 10 characters,
        // e.g. 7 gives " 7" padded to 11; snprintf also writes a terminating zero, which the
        // 12-byte buffer holds and the append leaves out.
        std::snprintf(rec, sizeof rec, " %-10d", i);
        rows.append(rec, 11);
    }
    // The end-of-file mark goes back after the last row.
    rows += '\x1A';
    f.write(rows.data(), std::streamsize(rows.size()));
    // The record count is stored at offset 4 of the table header as 32 bits, lowest byte first:
    // 100000 is 0x000186A0, written as A0 86 01 00.
    const unsigned char count[4] = {static_cast<unsigned char>(n & 0xFF), static_cast<unsigned char>((n >> 8) & 0xFF),
                                    static_cast<unsigned char>((n >> 16) & 0xFF),
                                    static_cast<unsigned char>((n >> 24) & 0xFF)};
    f.seekp(4);
    f.write(reinterpret_cast<const char*>(count), 4);
}

TEST_F(GridTest, ALargeTableReadsOnlyTheRowsOnScreenWhenItPaints)
{
    writeManyRows("t.dbf", 100000);
    ASSERT_TRUE(rdd::useArea("t", "t", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive}));
    int reads = 0;
    gui::TXBrowse* b = makeGrid({{"Name", [&] {
                                      ++reads;
                                      // Every cell the grid reads calls this, so reads counts how
                                      // many rows were fetched.
                                      return xbase::rtrim(std::get<std::string>(rdd::findAlias("t")->fieldGet("NAME")));
                                  }}});
    EXPECT_EQ(b->keyCount(), 100000);
    view_->setFocus();
    QTest::keyClick(view_, Qt::Key_End);
    EXPECT_EQ(table().recNo(), 100000u);
    QApplication::processEvents();

    // The count is reset, then repaint() paints at once, so reads holds only what this one paint
    // fetched.
    reads = 0;
    view_->viewport()->repaint();
    EXPECT_GT(reads, 0);
    // A paint fetches about one screen of rows, not all 100000.
    EXPECT_LE(reads, view_->pageRows() + 2);
    // Row 99999 is the last of the 100000 rows.
    EXPECT_EQ(cell(view_, 99999, 0), "100000");
    EXPECT_EQ(table().recNo(), 100000u);  // painting put the table back
}

}  // namespace
