// The review window (PLAN33) over the work table "vouxls".
#include <QScreen>
#include <QScrollBar>

#include "books.h"
#include "browse_support.h"
#include "headless.h"
#include "platform/gui/colour.h"
#include "platform/gui/grid_data.h"
#include "platform/gui/metrics.h"
#include "platform/xbase/date.h"
#include "u_vou/columns.h"
#include "u_vou/plan33.h"

namespace {

using brwtest::cell;

// Background colour the grid's data area is expected to show, both inside a row and where there
// are no rows; the pixel checks compare against it.
constexpr int kDataBack = gui::RGB(241, 244, 245);

// One record of the work table as field name and value pairs. Fields it does not name keep
// whatever the append leaves in them.
struct WorkRow {
    std::vector<std::pair<const char*, xbase::Value>> values;
};

// Each test starts with the company "emp01" written and its books open. PLAN33 then runs from an
// event loop, and the test reads back the boxes, errors and windows it produced.
class ReviewTest : public brwtest::StartDir {
protected:
    // The review needs a company's books open, as the company switch leaves them.
    void SetUp() override
    {
        // The base setup runs first; any failure to write the company or open its books stops the
        // test before PLAN33 is reached.
        brwtest::StartDir::SetUp();
        std::string error;
        ASSERT_TRUE(demo::writeCompany("emp01", "Comercial Demo SAC", true, error)) << error;
        ASSERT_TRUE(demo::openBooks("emp01"));
    }

    // Writes "vouxls.dbf" with the work table's 38 fields and rows.
    void makeWorkTable(const std::vector<WorkRow>& rows)
    {
        // Takes the layout from u_vou::kWorkTable, so the test table always has exactly the fields
        // the review reads.
        std::vector<rdd::FieldSpec> fields;
        for (const u_vou::WorkField& f : u_vou::kWorkTable)
            fields.push_back({std::string(f.name), f.type, f.width, f.decimals});
        ASSERT_TRUE(rdd::createTable("vouxls.dbf", fields));
        // Opened under the alias "build", not "vouxls", so that building the table never counts as
        // the review's alias.
        ASSERT_TRUE(rdd::useArea("vouxls.dbf", "build", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive}));
        for (const WorkRow& r : rows) {
            ASSERT_TRUE(rdd::currentArea().append());
            // Each named value goes into the record just appended. An empty rows vector leaves a
            // table with fields but no records, which the empty-table test relies on.
            for (const auto& [name, v] : r.values) rdd::currentArea().fieldPut(name, v);
        }
        // Closing the build area leaves nothing open over vouxls.dbf, so PLAN33, or the import
        // test's reopen, opens it afresh.
        rdd::closeAlias("build");
    }

    // The review windows on screen.
    static std::vector<QWidget*> reviewWindows()
    {
        // A window counts only while it is visible and its grid browses "vouxls". A closed window
        // drops out, so counts taken after a close show only what remains.
        std::vector<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                if (gui::BrowseView* v = brwtest::gridOf(w); v && v->api()->alias() == "vouxls") out.push_back(w);
        return out;
    }
};

// With no vouxls.dbf written, the review stops at one alert and leaves no window and no open alias
// behind.
TEST_F(ReviewTest, WithoutAWorkTableOnlyTellsTheUserToImportFirst)
{
    brwtest::BoxRecorder boxes;
    // PLAN33 runs inside the event loop so that the windows and boxes it raises are handled there.
    brwtest::inEventLoop([] { u_vou::PLAN33(); });
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].kind, "MSGALERT");
    EXPECT_EQ(boxes.boxes[0].text, "Primero transferir data de Excel");
    EXPECT_EQ(boxes.boxes[0].caption, "Alert");
    EXPECT_TRUE(reviewWindows().empty());
    EXPECT_EQ(rdd::findAlias("vouxls"), nullptr);
}

// The work table exists, but the books are closed, so the missing company data is what the user is
// told about.
TEST_F(ReviewTest, WithoutTheCompanysBooksOnlyTheMessage)
{
    // One row with only T set is enough to make the table exist.
    makeWorkTable({{{{"T", std::string("05")}}}});
    // Closes every area, including the books SetUp opened.
    rdd::closeAll();
    brwtest::BoxRecorder boxes;
    brwtest::inEventLoop([] { u_vou::PLAN33(); });
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "No hay datos de Empresa abiertos: primero elegir una Empresa");
    EXPECT_TRUE(reviewWindows().empty());
    EXPECT_EQ(rdd::findAlias("vouxls"), nullptr);
}

TEST_F(ReviewTest, AWorkTableThatCannotBeOpenedEndsInTheErrorDialogWithNoWindow)
{
    // Writes text where a table header should be, so opening the file as a DBF fails.
    std::FILE* f = std::fopen("vouxls.dbf", "wb");
    ASSERT_TRUE(f);
    std::fputs("not a table", f);
    std::fclose(f);
    brwtest::inEventLoop([] { u_vou::PLAN33(); });
    std::vector<std::string> seen;
    // Collects the descriptions of every error raised during the run, in order. Only the last one
    // is checked.
    for (const auto& e : errors_.seen) seen.push_back(e.description);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "Alias does not exist");  // answered Default: the review gives up
    EXPECT_TRUE(reviewWindows().empty());
}

// Each case becomes one row, in order, so case i is checked in grid row i. Worked examples: VOU 12
// appears right-aligned in four characters as "  12". DEBE 1234.5 appears with a thousands
// separator and two decimals, padded to 13 characters. An amount too wide for that mask fills the
// cell with asterisks. Zero values are shown as blanks of the column's width.
TEST_F(ReviewTest, ShowsEveryColumnInItsDisplayForm)
{
    const xbase::Date march5 = xbase::Date::fromYmd(2014, 3, 5);
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, xbase::Value>> values;
        int column;  // 0-based, in the grid's order
        const char* shown;
    } cases[] = {
        {"stored text keeps its blanks", {{"NOMBRE", std::string("Juan")}}, 3, "Juan                "},
        {"month as stored", {{"MESV", std::string("03")}}, 0, "03"},
        {"voucher number", {{"VOU", 12.0}}, 2, "  12"},
        {"zero voucher number is blank", {{"VOU", 0.0}}, 2, "    "},
        {"debit", {{"DEBE", 1234.5}}, 4, "     1,234.50"},
        {"negative credit", {{"HABER", -1234.5}}, 5, "    -1,234.50"},
        {"zero amount is blank", {{"DEBE", 0.0}}, 4, "             "},
        {"amount too wide for the mask", {{"DEBE", 150000000.0}}, 4, "**********.**"},
        {"rate to four decimals", {{"TC", 3.5}}, 8, "   3.5000"},
        {"zero rate is blank", {{"TC", 0.0}}, 8, "         "},
        {"date", {{"FECHA", march5}}, 9, "05/03/2014"},
        {"empty date", {}, 9, "  /  /    "},
        {"document date", {{"FECHAD", march5}}, 16, "05/03/2014"},
        {"due date", {{"FECHAV", march5}}, 17, "05/03/2014"},
        {"business name", {{"RS", std::string("Comercial Andina SAC")}}, 12,
         "Comercial Andina SAC                    "},
    };
    // A case with no values (the empty date) still adds a row, so row numbers stay in step with
    // the cases.
    std::vector<WorkRow> rows;
    for (const Case& c : cases) rows.push_back({c.values});
    makeWorkTable(rows);

    brwtest::inEventLoop([&] {
        u_vou::PLAN33();
        ASSERT_EQ(reviewWindows().size(), 1u);
        gui::BrowseView* v = brwtest::gridOf(reviewWindows()[0]);
        for (int i = 0; i < int(std::size(cases)); ++i)
            EXPECT_EQ(cell(v, i, cases[i].column), cases[i].shown) << cases[i].what;
    });
    // None of the cases may raise an error, not even the overflowing amount.
    EXPECT_TRUE(errors_.seen.empty());
}

// Twelve rows that alternate between debit and credit. Row 3 has DEBE 3540 on account 601101. Row
// 4 has HABER 4720 on account 421201.
TEST_F(ReviewTest, TheWindowAndItsGridAsTheUserSeesThem)
{
    std::vector<WorkRow> rows;
    for (int i = 1; i <= 12; ++i)
        rows.push_back({{{"MESV", std::string("01")},
                         {"T", std::string("05")},
                         {"VOU", double(i)},
                         {"NOMBRE", std::string("Proveedor ") + std::to_string(i)},
                         {"DEBE", i % 2 ? 1180.0 * i : 0.0},
                         {"HABER", i % 2 ? 0.0 : 1180.0 * i},
                         {"CUENTA", std::string(i % 2 ? "601101" : "421201")},
                         {"MONEDA", std::string("S")},
                         {"TC", 3.245},
                         {"FECHA", xbase::Date::fromYmd(2014, 1, i)},
                         {"GLOSA", std::string("Compra de mercaderias")},
                         {"CODIGO", std::string("20100001000")},
                         {"RS", std::string("Comercial Andina SAC")},
                         {"DOC", std::string("01")},
                         {"NUMERO", std::string("F001-000") + std::to_string(i)},
                         {"FECHAD", xbase::Date::fromYmd(2014, 1, i)}}});
    makeWorkTable(rows);

    brwtest::inEventLoop([&] {
        u_vou::PLAN33();
        ASSERT_EQ(reviewWindows().size(), 1u);
        QWidget* w = reviewWindows()[0];
        gui::BrowseView* v = brwtest::gridOf(w);
        // The window must become active before focus and pixels are checked; processEvents then
        // lets pending layout and paint events run.
        EXPECT_TRUE(brwtest::waitActive(w));
        QApplication::processEvents();

        // Maximized over the screen's available area; the grid at (0, 65),
        // the full-screen client size less 105 pixels high.
        EXPECT_EQ(w->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
        EXPECT_EQ(v->geometry(), QRect(0, 65, gui::GetSystemMetrics(gui::SM_CXFULLSCREEN),
                                       gui::GetSystemMetrics(gui::SM_CYFULLSCREEN) - 105));
        EXPECT_TRUE(v->hasFocus());
        // Opening the review leaves the record pointer on the first record.
        EXPECT_EQ(rdd::findAlias("vouxls")->recNo(), 1u);

        const char* headers[] = {"Mes", "O.", "Vou", "Descripcion", "Debito", "Credito", "Cuenta", "M", "T/C",
                                 "Fecha", "Concepto", "Codigo", "Razon Social", "C.C.", "Doc", "Numero",
                                 "F.Emision", "F.Vencimiento"};
        // Display width of each column in characters, in the same order as the headers.
        const int chars[] = {2, 2, 4, 20, 13, 13, 10, 1, 9, 10, 30, 11, 40, 10, 2, 20, 10, 10};
        gui::TXBrowse* b = v->api();
        ASSERT_EQ(b->columnCount(), 18);
        const QFontMetrics fm(v->font());
        for (int c = 0; c < 18; ++c) {
            EXPECT_EQ(b->column(c)->header(), headers[c]);
            // A column's width is whichever is wider, its header text or its character count times
            // the advance of 'B', plus 6 pixels. For "M" (1 character) that is the larger of the
            // advance of "M" and the advance of 'B', plus 6.
            EXPECT_EQ(b->column(c)->width(),
                      std::max(fm.horizontalAdvance(headers[c]), chars[c] * fm.horizontalAdvance('B')) + 6)
                << headers[c];
        }
        // The row-number header must be at least 25 pixels wide.
        EXPECT_GE(v->verticalHeader()->width(), 25);
        EXPECT_TRUE(v->verticalScrollBar()->isVisible());
        EXPECT_TRUE(v->horizontalScrollBar()->isVisible());

        // Rows on the data colour, a grey line under each, nothing selected.
        const QImage img = v->viewport()->grab().toImage();
        const int rowH = v->rowHeight(0);
        // A point 3 pixels inside the second column, past the first column's border.
        const int x = b->column(0)->width() + 3;  // in the second column
        // Two pixels into row 1 lands on the background. The row's last pixel line, at rowH - 1,
        // is the grey separator.
        EXPECT_EQ(brwtest::rgbAt(img, x, v->rowViewportPosition(1) + 2), kDataBack);
        EXPECT_EQ(brwtest::rgbAt(img, x, v->rowViewportPosition(1) + rowH - 1), gui::RGB(128, 128, 128));
        EXPECT_EQ(brwtest::rgbAt(img, x, v->rowViewportPosition(12) + 5), kDataBack);  // below the last row
        // Opening the review selects no rows.
        EXPECT_TRUE(b->aSelected().empty());

        // Rows 7, 3 and 5 chosen with Ctrl+click: the report and the export
        // get them in that order.
        for (int r : {7, 3, 5})
            QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::ControlModifier, brwtest::rowPoint(v, r - 1));
        // The selection keeps the order of the clicks as record numbers (7, 3, 5), not sorted.
        // rowPoint takes 0-based rows, hence r - 1.
        EXPECT_EQ(gui::makeGridData(*v)->selection(), (std::vector<uint32_t>{7, 3, 5}));
        QApplication::processEvents();
        saveShot(w, "review_window.png");

        // Esc does nothing here.
        QTest::keyClick(v, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_TRUE(w->isVisible());
    });
    EXPECT_TRUE(errors_.seen.empty());
}

// Two rows, so moving the pointer to record 2 between the two calls is visible in what the windows
// highlight.
TEST_F(ReviewTest, TwiceInARowOpensASecondWindowOverTheSameTable)
{
    makeWorkTable({{{{"NOMBRE", std::string("uno")}}}, {{{"NOMBRE", std::string("dos")}}}});
    brwtest::BoxRecorder boxes;
    brwtest::inEventLoop([&] {
        u_vou::PLAN33();
        rdd::findAlias("vouxls")->goTo(2);
        u_vou::PLAN33();
        // Even though the second open was refused, the second call still shows a window over the
        // alias that is already open.
        EXPECT_TRUE(xbase::netErr());  // the second open was refused, quietly
        const auto windows = reviewWindows();
        ASSERT_EQ(windows.size(), 2u);
        // One table, one record pointer: both windows highlight the first row
        // again, since the second review went to the top.
        for (QWidget* w : windows) EXPECT_EQ(brwtest::gridOf(w)->api()->keyNo(), 1);

        // Closing a window leaves the table open for the other.
        windows[0]->close();
        QApplication::processEvents();
        EXPECT_EQ(reviewWindows().size(), 1u);
        EXPECT_NE(rdd::findAlias("vouxls"), nullptr);
        // The remaining grid still reads through the open alias. Its row 1 is record 2, "dos"
        // padded to the column's 20 characters.
        EXPECT_EQ(cell(brwtest::gridOf(reviewWindows()[0]), 1, 3), "dos                 ");
    });
    // Neither the refused second open nor the close raised a box or an error.
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(errors_.seen.empty());
}

TEST_F(ReviewTest, AnEmptyWorkTableShowsTheHeaderOverAnEmptyArea)
{
    makeWorkTable({});
    brwtest::inEventLoop([&] {
        u_vou::PLAN33();
        ASSERT_EQ(reviewWindows().size(), 1u);
        gui::BrowseView* v = brwtest::gridOf(reviewWindows()[0]);
        // Counted after the review window is up, so only a window opened by Report or ToExcel
        // would change the count.
        const auto before = QApplication::topLevelWidgets().size();
        EXPECT_EQ(v->model()->rowCount(), 0);
        EXPECT_TRUE(v->horizontalHeader()->isVisible());
        const QImage img = v->viewport()->grab().toImage();
        // With no rows, the empty area at (50, 50) still shows the data background.
        EXPECT_EQ(brwtest::rgbAt(img, 50, 50), kDataBack);
        EXPECT_EQ(gui::makeGridData(*v)->rowCount(), 0);
        // "Reporte" and "Excel" do nothing without rows.
        brwtest::BoxRecorder boxes;
        // Both actions are called directly on the browse. With zero rows each must return without
        // a box or a new window.
        v->api()->Report();
        v->api()->ToExcel();
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
    });
    EXPECT_TRUE(errors_.seen.empty());
}

// The grid reads through the alias rather than a copy, so replacing the table under an open window
// changes what it shows.
TEST_F(ReviewTest, AnImportUnderAnOpenWindowIsShownFromTheNewTable)
{
    makeWorkTable({{{{"NOMBRE", std::string("viejo")}}}});
    brwtest::inEventLoop([&] {
        u_vou::PLAN33();
        ASSERT_EQ(reviewWindows().size(), 1u);
        gui::BrowseView* v = brwtest::gridOf(reviewWindows()[0]);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(reviewWindows()[0], 5000));
        // What the import does: close, recreate and reopen under the alias.
        rdd::closeAlias("vouxls");
        makeWorkTable({{{{"NOMBRE", std::string("nuevo")}}}, {{{"NOMBRE", std::string("otro")}}}});
        ASSERT_TRUE(rdd::useArea("vouxls.dbf", "vouxls", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive}));
        // A repaint makes the grid read again from the alias, which now has two records.
        v->viewport()->repaint();
        QApplication::processEvents();
        EXPECT_EQ(v->model()->rowCount(), 2);
        EXPECT_EQ(cell(v, 0, 3), "nuevo               ");
    });
    EXPECT_TRUE(errors_.seen.empty());
}

}  // namespace
