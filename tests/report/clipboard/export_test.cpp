// The grid export against the program's own spreadsheet server, the other
// office suite through a recording stand-in, and the memory of which of them
// can be reached.
#include <QClipboard>
#include <QGuiApplication>

#include <filesystem>
#include <memory>

#include "platform/gui/report_p.h"
#include "platform/ole/automation.h"
#include "platform/ole/spreadsheet.h"
#include "../report_support.h"

namespace {

using ole::OleAuto;
using ole::Variant;
using rpttest::BoxRecorder;
using rpttest::FakeGrid;

// Exports in-memory FakeGrids with gui::exportGridToSpreadsheet and reads the result back from one
// of two automation servers. The first is the registered spreadsheet server, pinned by the fixture
// to one running instance whose workbook the test can inspect. The second is a SuiteRecorder
// answering for kOtherSuite, which logs every call and each pasted clipboard text. Which server
// can be reached is remembered between exports, so SetUp and TearDown reset that memory and put
// both registrations back in a known state. The last two tests check the helpers rowLine and
// pumpInterval on their own.
constexpr const char* kOtherSuite = "com.sun.star.ServiceManager";

// Header and width in characters of each column; the first three widths match the fixed texts
// voucherGrid writes (2, 4 and 13 characters).
const std::vector<FakeGrid::Column> kColumns{{"Mes", 2}, {"Vou", 4}, {"Debito", 13}, {"Concepto", 30}};

// Rows that look like the review grid's: fixed-width texts with blanks.
FakeGrid voucherGrid(int n)
{
    // make fills every cell with "r<row>c<col>"; the loop below overwrites each of them.
    FakeGrid g = FakeGrid::make(kColumns, n);
    for (int r = 1; r <= n; ++r) {
        auto& row = g.rows[size_t(r - 1)];
        row[0] = "03";
        // Right-aligns the row number in four characters: row 7 gives "   7" and row 1700 gives
        // "1700".
        row[1] = std::string(4 - std::to_string(r).size(), ' ') + std::to_string(r);
        row[2] = "     1,234.50";
        // The trailing blanks let the tests see that the export drops them: "r1 glosa" plus 20
        // blanks comes out as "r1 glosa".
        row[3] = "r" + std::to_string(r) + " glosa" + std::string(20, ' ');
    }
    return g;
}

std::string clipboardText()
{
    // The export leaves the selected rows here after a small export and empties it after block
    // pastes, so the tests read it back after the export returns.
    return QGuiApplication::clipboard()->text().toStdString();
}

// The spreadsheet program, already running: the export adds its workbook to
// this instance, which the test then reads.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this, a server found or missed by an earlier test would decide where this export
        // goes.
        gui::exporting::resetReachability();
        ole::registerSpreadsheetServer();
        // Made while the spreadsheet ProgID still has its normal registration, before the factory
        // below replaces it.
        excel_ = OleAuto::create(ole::kSpreadsheetProgId);
        ASSERT_FALSE(excel_.isNull());
        auto running = excel_.dispatch();
        // From here on, every create of the ProgID hands out this same dispatch, so the export
        // adds its workbook to the instance the test holds in excel_.
        ole::registerServer(ole::kSpreadsheetProgId, [running](std::shared_ptr<ole::Dispatch>& out) {
            out = running;
            return 0;
        });
        // With the other suite gone, a failure to reach the spreadsheet server cannot fall back to
        // it.
        ole::unregisterServer(kOtherSuite);
        // Collects each workbook path the export would open on the desktop; TearDown deletes those
        // files.
        ole::setShowWorkbookHook([this](const std::string& path) { shown_.push_back(path); });
    }
    void TearDown() override
    {
        // The hook is cleared before the files go, and the normal registration replaces the
        // factory that keeps the pinned dispatch alive.
        ole::setShowWorkbookHook({});
        for (const std::string& p : shown_) std::filesystem::remove(p);
        ole::registerSpreadsheetServer();
        ole::unregisterServer(kOtherSuite);
        gui::exporting::resetReachability();
    }

    // Rows and columns are 1-based: cell(1, 1) is the header of the first column.
    Variant cell(int r, int c) { return sheet().getObject("Cells", {r, c}).get("Value"); }
    std::string text(int r, int c) { return cell(r, c).text(); }
    OleAuto sheet() { return excel_.getObject("ActiveSheet"); }
    OleAuto range(const std::string& a) { return sheet().getObject("Range", {a}); }
    bool bold(const std::string& a) { return range(a).getObject("Font").get("Bold").logical(); }
    // Weight of one edge of the range's borders, with the edge given by its automation index.
    int64_t border(const std::string& a, int edge) { return range(a).getObject("Borders", {edge}).get("Weight").integer(); }

    OleAuto excel_;
    std::vector<std::string> shown_;
};

TEST_F(ExportTest, BuildsTheWorkbookAsTheGridShowsIt)
{
    FakeGrid grid = voucherGrid(4);
    // The export walks the grid from its first row, so it must bring the grid back to record 3 at
    // the end.
    grid.recno = 3;
    gui::exportGridToSpreadsheet(grid);

    // Exactly one workbook, added to the pinned instance.
    ASSERT_EQ(excel_.getObject("Workbooks").get("Count").integer(), 1);
    // Headers in row 1; every column formatted as text, so the amount stays
    // the grid's text (less its trailing blanks) and is no number.
    for (int c = 1; c <= 4; ++c) {
        EXPECT_EQ(text(1, c), kColumns[size_t(c - 1)].header);
        EXPECT_EQ(sheet().getObject("Columns", {c}).get("NumberFormat").text(), "@");
    }
    for (int r = 1; r <= 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(text(r + 1, 1), "03");
        // Leading blanks are kept: row 3 reads "   3".
        EXPECT_EQ(text(r + 1, 2), "   " + std::to_string(r));
        // If the column were not formatted as text, the amount would come back as a number.
        ASSERT_TRUE(cell(r + 1, 3).isText());
        EXPECT_EQ(text(r + 1, 3), "     1,234.50");
        EXPECT_EQ(text(r + 1, 4), "r" + std::to_string(r) + " glosa");
    }
    // Four rows plus the header fill rows 1 to 5, so row 6 holds no values.
    EXPECT_TRUE(cell(6, 1).isEmpty());

    // Row 1 bold over a medium line; the row under the data bold with a
    // medium line on top.
    EXPECT_TRUE(bold("A1"));
    EXPECT_TRUE(bold("D1"));
    // Row 1 is checked on edge 9 and row 6 on edge 8; both expect the same weight value.
    EXPECT_EQ(border("A1:D1", 9), -4138);
    EXPECT_FALSE(bold("A2"));
    EXPECT_TRUE(bold("A6"));
    EXPECT_EQ(border("A6:D6", 8), -4138);

    // A1 selected, the first row frozen, the program on screen with its
    // workbook shown through the desktop.
    EXPECT_EQ(excel_.getObject("Selection").get("Address").text(), "$A$1");
    const OleAuto window = excel_.getObject("ActiveWindow");
    EXPECT_EQ(window.get("SplitRow").integer(), 1);
    EXPECT_TRUE(window.get("FreezePanes").logical());
    EXPECT_TRUE(excel_.get("ScreenUpdating").logical());
    EXPECT_TRUE(excel_.get("Visible").logical());
    EXPECT_EQ(excel_.get("WindowState").integer(), -4137);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(shown_[0]));

    // restore() must be called, and the last call must pass the record the grid was on before the
    // export.
    EXPECT_EQ(grid.recno, 3u) << "the grid goes back to its record";
    ASSERT_FALSE(grid.restored.empty());
    EXPECT_EQ(grid.restored.back(), 3u);
}

TEST_F(ExportTest, SelectedRowsGoInSelectionOrderAndStayOnTheClipboard)
{
    FakeGrid grid = voucherGrid(8);
    // Three selected rows, listed out of table order.
    grid.selected = {7, 3, 5};
    gui::exportGridToSpreadsheet(grid);
    EXPECT_EQ(text(2, 4), "r7 glosa");
    EXPECT_EQ(text(3, 4), "r3 glosa");
    EXPECT_EQ(text(4, 4), "r5 glosa");
    // Only the three selected rows are written, so row 5 is the row after the data: it has no
    // values but is bold.
    EXPECT_TRUE(cell(5, 4).isEmpty());
    EXPECT_TRUE(bold("A5"));
    // One rowLine per selected row (each ending in a tab), with CR LF between rows and none after
    // the last.
    EXPECT_EQ(clipboardText(), "03\t   7\t     1,234.50\tr7 glosa\t\r\n"
                               "03\t   3\t     1,234.50\tr3 glosa\t\r\n"
                               "03\t   5\t     1,234.50\tr5 glosa\t");
}

TEST_F(ExportTest, ManyRowsArePastedInBlocksWithNoRowLostOrMoved)
{
    // About 45 characters a line: some 360 lines a block, five blocks.
    FakeGrid grid = voucherGrid(1700);
    // 1700 rows over five blocks: a row lost or doubled at a block edge would shift every later
    // row.
    gui::exportGridToSpreadsheet(grid);
    for (int r = 1; r <= 1700; ++r) {
        // Stops at the first wrong row, so a shift is reported once and not 1700 times.
        if (text(r + 1, 4) != "r" + std::to_string(r) + " glosa") {
            ADD_FAILURE() << "row " << r << " holds \"" << text(r + 1, 4) << "\"";
            break;
        }
    }
    // The closing row is 1702: 1700 data rows plus the header, then one more.
    EXPECT_TRUE(cell(1702, 1).isEmpty());
    EXPECT_TRUE(bold("A1702"));
    EXPECT_EQ(border("A1702:D1702", 8), -4138);
    EXPECT_TRUE(clipboardText().empty()) << "the clipboard is emptied after each block";
}

TEST_F(ExportTest, NoSpreadsheetSoftwareIsSaidOnceThenNothing)
{
    // SetUp has already removed the other suite, so no server can be reached now.
    ole::unregisterServer(ole::kSpreadsheetProgId);
    FakeGrid grid = voucherGrid(2);
    BoxRecorder boxes;
    gui::exportGridToSpreadsheet(grid);
    gui::exportGridToSpreadsheet(grid);
    // Reachability was recorded as none by the first export, so this registration is not seen
    // until resetReachability.
    ole::registerSpreadsheetServer();  // found later: still nothing for this run
    gui::exportGridToSpreadsheet(grid);
    // Three exports raise a single alert and open no workbook.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].kind, "MSGALERT");
    EXPECT_EQ(boxes.boxes[0].caption, "Alert");
    EXPECT_EQ(boxes.boxes[0].text, "No spreadsheet software installed");
    EXPECT_TRUE(shown_.empty());
}

TEST_F(ExportTest, NothingWithoutRowsOrColumns)
{
    FakeGrid noRows = voucherGrid(0);
    FakeGrid noColumns = FakeGrid::make({}, 3);
    BoxRecorder boxes;
    // Both exports return before any box or server: the pinned instance keeps zero workbooks.
    gui::exportGridToSpreadsheet(noRows);
    gui::exportGridToSpreadsheet(noColumns);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(excel_.getObject("Workbooks").get("Count").integer(), 0);
}

// The other office suite: every call recorded, every get answered with a
// further recorder; a paste notes the clipboard's text.
struct SuiteLog {
    // The arguments are formatted with debugString; a put records only its first argument.
    std::vector<std::string> calls;  // "path.member(args)" and "path.member = value"
    // Clipboard text at each executeDispatch call.
    std::vector<std::string> pastes;
};

// Stands in for every object of the other suite: every member call succeeds, whatever its name or
// arguments.
class SuiteRecorder : public ole::Dispatch {
public:
    SuiteRecorder(std::shared_ptr<SuiteLog> log, std::string path) : log_(std::move(log)), path_(std::move(path)) {}
    ole::InvokeResult invoke(std::string_view member, ole::InvokeKind kind, const ole::Args& args,
                             Variant& result) override
    {
        // path_ is only the name of the member that produced this recorder ("ServiceManager" at
        // the root), not the whole chain.
        std::string call = path_ + "." + std::string(member);
        if (kind == ole::InvokeKind::Put) {
            log_->calls.push_back(call + " = " + args.at(0).debugString());
            return ole::InvokeResult::ok();
        }
        call += "(";
        for (size_t i = 0; i < args.size(); ++i) call += (i ? ", " : "") + args[i].debugString();
        call += ")";
        log_->calls.push_back(call);
        // The suite pastes through a dispatcher call, so the clipboard is read at that moment.
        if (member == "executeDispatch") log_->pastes.push_back(clipboardText());
        // Each get or call returns a fresh recorder named after the member, so chains such as
        // a.b().c() keep working and keep logging.
        result = Variant(std::make_shared<SuiteRecorder>(log_, std::string(member)));
        return ole::InvokeResult::ok();
    }

private:
    std::shared_ptr<SuiteLog> log_;
    std::string path_;
};

// Substring match against any logged call, so tests can check part of a call without knowing its
// full path.
bool logged(const SuiteLog& log, const std::string& needle)
{
    for (const std::string& c : log.calls)
        if (c.find(needle) != std::string::npos) return true;
    return false;
}

TEST_F(ExportTest, OtherSuiteServesWhenTheSpreadsheetProgramCannotBeReached)
{
    auto log = std::make_shared<SuiteLog>();
    ole::registerServer(kOtherSuite, [log](std::shared_ptr<ole::Dispatch>& out) {
        out = std::make_shared<SuiteRecorder>(log, "ServiceManager");
        return 0;
    });
    ole::unregisterServer(ole::kSpreadsheetProgId);
    FakeGrid grid = voucherGrid(3);
    grid.recno = 2;
    // The other suite ignores the selection: the paste below holds rows 1 to 3 in table order.
    grid.selected = {3, 1};  // the other suite takes all rows all the same
    BoxRecorder boxes;
    gui::exportGridToSpreadsheet(grid);

    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(logged(*log, "loadComponentFromURL(Text \"private:factory/scalc\""));
    EXPECT_TRUE(logged(*log, ".Name = Text \"Hidden\""));
    for (const auto& c : kColumns) EXPECT_TRUE(logged(*log, "setString(Text \"" + c.header + "\")"));
    EXPECT_TRUE(logged(*log, "CharWeight = Double 150"));
    ASSERT_EQ(log->pastes.size(), 1u);
    // Rows are separated by a lone CR here, not the CR LF used for the spreadsheet program, and
    // there is none after the last row.
    EXPECT_EQ(log->pastes[0], "03\t   1\t     1,234.50\tr1 glosa\t\r"
                              "03\t   2\t     1,234.50\tr2 glosa\t\r"
                              "03\t   3\t     1,234.50\tr3 glosa\t");
    // Arguments (0, 1) freeze the panes under the header row.
    EXPECT_TRUE(logged(*log, "freezeAtPosition(Integer 0, Integer 1)"));
    EXPECT_TRUE(logged(*log, "setVisible(Logical true)"));
    EXPECT_EQ(grid.restored.back(), 2u);

    // Found once as the only one: later exports go straight to it, even with
    // the spreadsheet program back.
    ole::registerSpreadsheetServer();
    log->pastes.clear();
    gui::exportGridToSpreadsheet(grid);
    // One new paste shows the second export reached the other suite.
    EXPECT_EQ(log->pastes.size(), 1u);
}

TEST(ExportLine, TextsBecomeOneTabSeparatedLine)
{
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::string line;
    };
    // Each text becomes a cleaned text followed by a tab; with no texts the line is empty.
    const Case cases[] = {
        {"trailing blanks go, leading stay", {"ab  ", "  7"}, "ab\t  7\t"},
        {"leading double quote gets a blank", {"\"quoted\" text"}, " \"quoted\" text\t"},
        {"quote later is kept", {"a\"b"}, "a\"b\t"},
        {"CR LF is one break", {"one\r\ntwo"}, "one ; two\t"},
        {"lone CR and LF", {"a\rb\nc"}, "a ; b ; c\t"},
        {"tab becomes a blank", {"a\tb"}, "a b\t"},
        {"all blanks is empty", {"    ", "x"}, "\tx\t"},
        {"no columns", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::exporting::rowLine(c.texts), c.line) << c.name;
}

TEST(ExportLine, MessagesAreHandledEverySoManyRows)
{
    struct Case {
        int rows, every;
    };
    // The cases pin the interval to rows / 100, but never below 1 or above 100: 250 gives 2, 9999
    // gives 99, and both 10000 and 1000000 give 100.
    for (const Case& c : {Case{0, 1}, Case{99, 1}, Case{100, 1}, Case{250, 2}, Case{9999, 99}, Case{10000, 100},
                          Case{1000000, 100}})
        EXPECT_EQ(gui::exporting::pumpInterval(c.rows), c.every) << c.rows << " rows";
}

}  // namespace
