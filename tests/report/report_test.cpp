// The grid report: its pages as the preview shows them, the page files, the
// orientation and the width question, cancelling, and the no-printer box.
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "platform/gui/report_p.h"
#include "report_support.h"

namespace {

using gui::report::Item;
using gui::report::Layout;
using gui::report::Page;
using rpttest::BoxRecorder;
using rpttest::FakeGrid;

// An A4 PDF printer standing in for the default printer.
void pdfPrinter(QPrinter& p, const QString& file)
{
    // Runs gui::printGridReport over FakeGrids, with the printer provider set to an A4 PDF file
    // and the preview hook set to inspect the preview and close it. Each run yields a Shown
    // record: the page files the report wrote into TEMP (read back with readPageFile) and the
    // state of the preview dialog. Expected positions are recomputed from layoutColumns and the
    // printer's paper rectangle, so the tests follow the layout instead of fixed coordinates.
    // Boxes are answered by BoxRecorder, and the progress dialog is reached through the progress
    // hook. Separate tests cover the page file format, the choice of page folder and the
    // no-printer box.
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(file);
    p.setPageSize(QPageSize(QPageSize::A4));
    p.setPageOrientation(QPageLayout::Portrait);
}

// What one run of the report showed in its preview.
struct Shown {
    // Stays false when the report stops before the preview (cancel, "No", or nothing to print).
    bool previewed = false;
    bool maximized = false;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    // Page count as the preview widget reports it, compared with the number of page files.
    int previewPages = 0;
    std::vector<Page> pages;
    QStringList files;
    // Starts true and is ANDed over every file, so one missing file makes it false.
    bool filesExisted = true;
};

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        // The old TEMP is saved here and restored in TearDown; pointing TEMP at the temporary
        // folder makes the report write its page files there.
        if (const char* t = std::getenv("TEMP")) oldTemp_ = t;
        ::setenv("TEMP", temp_.path().toLocal8Bit().constData(), 1);
        pdf_ = temp_.filePath("report.pdf");
        gui::report::setPrinterProvider([this](QPrinter& p) {
            pdfPrinter(p, pdf_);
            return true;
        });
    }
    void TearDown() override
    {
        gui::report::setPrinterProvider({});
        gui::report::setPreviewHook({});
        gui::report::setProgressHook({});
        if (oldTemp_) ::setenv("TEMP", oldTemp_->c_str(), 1);
        else ::unsetenv("TEMP");
    }

    // Runs the report; the preview is looked at, optionally printed to the
    // PDF file, and closed.
    Shown run(FakeGrid& grid, bool printIt = false)
    {
        Shown s;
        // Captures s by reference; the tests read s after printGridReport returns.
        gui::report::setPreviewHook([&](QPrintPreviewDialog& preview, const QStringList& files) {
            s.previewed = true;
            s.maximized = preview.isMaximized();
            s.orientation = preview.printer()->pageLayout().orientation();
            s.files = files;
            for (const QString& f : files) {
                s.filesExisted = s.filesExisted && QFile::exists(f);
                if (auto page = gui::report::readPageFile(f)) s.pages.push_back(*page);
            }
            if (auto* w = preview.findChild<QPrintPreviewWidget*>()) {
                s.previewPages = w->pageCount();
                if (printIt) {
                    // Prints to pdf_, then saves a fit-in-view picture of the preview in the
                    // working folder for a person to look at.
                    w->print();
                    w->setZoomMode(QPrintPreviewWidget::FitInView);
                    w->grab().save("report-preview.png");
                }
            }
            preview.close();
        });
        gui::printGridReport(grid);
        return s;
    }

    // The layout the report uses on that printer.
    Layout layoutFor(const FakeGrid& grid)
    {
        // The same A4 portrait PDF printer the report gets, so charWidth, gap and lineHeight match
        // what the report used.
        QPrinter p(QPrinter::HighResolution);
        pdfPrinter(p, temp_.filePath("probe.pdf"));
        std::vector<int> chars;
        for (const auto& c : grid.columns) chars.push_back(c.chars);
        return gui::report::layoutColumns(chars, gui::report::reportFont(), &p);
    }

    // Printable width of A4 in report units (the printer's 1200 dpi) for an
    // orientation.
    static double printableWidth(QPageLayout::Orientation o)
    {
        // Full paper width in 1200-dpi device pixels, less kMarginInches on each side.
        QPrinter p(QPrinter::HighResolution);
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setPageSize(QPageSize(QPageSize::A4));
        p.setFullPage(true);
        p.setPageOrientation(o);
        return p.paperRect(QPrinter::DevicePixel).width() - 2 * gui::report::kMarginInches * p.logicalDpiX();
    }

    // The items of a page on text line `line`, left to right.
    static std::vector<Item> line(const Page& page, const Layout& l, int lineNo)
    {
        std::vector<Item> out;
        for (const Item& i : page.items)
            if (std::abs(i.rect.top() - lineNo * l.lineHeight) < 0.5) out.push_back(i);
        std::sort(out.begin(), out.end(), [](const Item& a, const Item& b) { return a.rect.left() < b.rect.left(); });
        return out;
    }

    // Leftmost text of each row line on every page, in page order; this reads the first column
    // back across page breaks.
    static std::vector<std::string> firstColumn(const std::vector<Page>& pages, const Layout& l, int rows)
    {
        std::vector<std::string> out;
        for (const Page& p : pages)
            for (int r = 0; r < rows; ++r) {
                auto items = line(p, l, 3 + r);
                if (!items.empty()) out.push_back(items.front().text.toStdString());
            }
        return out;
    }

    QTemporaryDir temp_;
    QString pdf_;
    std::optional<std::string> oldTemp_;
};

const std::vector<FakeGrid::Column> kThreeColumns{{"Mes", 2}, {"Descripcion", 20}, {"Debito", 13}};

TEST_F(ReportTest, PageHasBlankHeaderTitleColumnTitlesRowsAndPageNumber)
{
    for (const std::string title : {"", "Revision"}) {
        SCOPED_TRACE("title \"" + title + "\"");
        FakeGrid grid = FakeGrid::make(kThreeColumns, 4);
        grid.title = title;
        const Shown s = run(grid);
        ASSERT_TRUE(s.previewed);
        EXPECT_TRUE(s.maximized);
        ASSERT_EQ(s.pages.size(), 1u);
        EXPECT_EQ(s.previewPages, 1);
        const Page& page = s.pages[0];
        const Layout l = layoutFor(grid);

        EXPECT_TRUE(line(page, l, 0).empty()) << "the header line is blank";
        const auto titleLine = line(page, l, 1);
        if (title.empty()) {
            EXPECT_TRUE(titleLine.empty());
        } else {
            ASSERT_EQ(titleLine.size(), 1u);
            EXPECT_EQ(titleLine[0].text.toStdString(), title);
            EXPECT_TRUE(titleLine[0].flags & Qt::AlignHCenter);
        }

        // Column titles and rows: each column as wide as its B's, one blank apart.
        const auto heads = line(page, l, 2);
        ASSERT_EQ(heads.size(), 3u);
        // Columns are laid left to right: column 0 starts at 0 and is 2 × charWidth wide; column 1
        // starts at 2 × charWidth + gap.
        double x = 0;
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(heads[c].text.toStdString(), kThreeColumns[c].header);
            EXPECT_NEAR(heads[c].rect.left(), x, 0.01);
            EXPECT_NEAR(heads[c].rect.width(), kThreeColumns[c].chars * l.charWidth, 0.01);
            EXPECT_TRUE(heads[c].flags & Qt::AlignLeft);
            x += heads[c].rect.width() + l.gap;
        }
        for (int r = 0; r < 4; ++r) {
            const auto cells = line(page, l, 3 + r);
            ASSERT_EQ(cells.size(), 3u);
            EXPECT_EQ(cells[1].text.toStdString(), "r" + std::to_string(r + 1) + "c2");
            EXPECT_NEAR(cells[1].rect.left(), heads[1].rect.left(), 0.01);
        }

        // "Page : 1" centred on the last line of the printable area.
        const Item& foot = page.items.back();
        EXPECT_EQ(foot.text.toStdString(), "Page : 1");
        EXPECT_TRUE(foot.flags & Qt::AlignHCenter);
        EXPECT_NEAR(foot.rect.width(), printableWidth(QPageLayout::Portrait), 1.0);
        QPrinter p(QPrinter::HighResolution);
        pdfPrinter(p, temp_.filePath("probe.pdf"));
        p.setFullPage(true);
        // Paper height less 0.2 inch at top and bottom; the footer's bottom must sit on it.
        const double areaHeight = p.paperRect(QPrinter::DevicePixel).height() - 2 * 0.2 * p.logicalDpiY();
        EXPECT_NEAR(foot.rect.bottom(), areaHeight, 1.0);
    }
}

TEST_F(ReportTest, PrintsSelectedRowsInSelectionOrderElseAllRows)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> selected;
        std::vector<std::string> firstColumn;
    };
    const std::vector<std::string> all{"r1c1", "r2c1", "r3c1", "r4c1", "r5c1", "r6c1", "r7c1", "r8c1"};
    // A single selected row counts as no selection: all eight rows are printed. Two or more
    // selected rows are printed in selection order.
    const Case cases[] = {
        {"three selected", {7, 3, 5}, {"r7c1", "r3c1", "r5c1"}},
        {"one selected", {4}, all},
        {"none selected", {}, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGrid grid = FakeGrid::make(kThreeColumns, 8);
        grid.selected = c.selected;
        // A record in the middle, so a report that left the grid on its last or first row would
        // fail.
        grid.recno = 6;
        const Shown s = run(grid);
        ASSERT_TRUE(s.previewed);
        EXPECT_EQ(firstColumn(s.pages, layoutFor(grid), 8), c.firstColumn);
        EXPECT_EQ(grid.recno, 6u) << "the grid goes back to its record";
        ASSERT_FALSE(grid.restored.empty());
        EXPECT_EQ(grid.restored.back(), 6u);
    }
}

TEST_F(ReportTest, TurnsLandscapeWhenWiderAndAsksWhenWiderStill)
{
    struct Case {
        const char* name;
        double inches;       // the report's width
        const char* answer;  // to the width question
        bool asked;
        bool previewed;
        QPageLayout::Orientation orientation;
    };
    const Case cases[] = {
        {"fits portrait", 7.0, "", false, true, QPageLayout::Portrait},
        {"fits landscape", 10.0, "", false, true, QPageLayout::Landscape},
        {"too wide, go on", 13.0, "Yes", true, true, QPageLayout::Landscape},
        {"too wide, abandon", 13.0, "No", true, false, QPageLayout::Portrait},
    };
    // The cases need portrait under 8 inches and landscape over 11, so 7 inches fits portrait, 10
    // fits only landscape, and 13 fits neither.
    ASSERT_LT(printableWidth(QPageLayout::Portrait) / 1200, 8.0);
    ASSERT_GT(printableWidth(QPageLayout::Landscape) / 1200, 11.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGrid probe = FakeGrid::make({{"X", 1}}, 1);
        const double perChar = layoutFor(probe).charWidth;
        // Number of characters that makes the report about that many inches wide: 10 × 1200 /
        // charWidth for the 10-inch case.
        const int chars = int(c.inches * 1200 / perChar);
        FakeGrid grid = FakeGrid::make({{"Wide", chars}}, 2);
        grid.recno = 2;
        BoxRecorder boxes(c.answer);
        const Shown s = run(grid);
        if (c.asked) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].kind, "MSGYESNO");
            EXPECT_EQ(boxes.boxes[0].caption, "Attention");
            EXPECT_EQ(boxes.boxes[0].text, "Report width is greater than page width");
            EXPECT_EQ(boxes.boxes[0].buttons, (std::vector<std::string>{"Yes", "No"}));
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
        }
        // "No" stops the report with no preview; "Yes" goes on in landscape.
        EXPECT_EQ(s.previewed, c.previewed);
        if (c.previewed) {
            EXPECT_EQ(s.orientation, c.orientation);
        }
        EXPECT_EQ(grid.recno, 2u);
    }
}

TEST_F(ReportTest, ManyRowsMakeNumberedPagesKeptInTempUntilThePreviewCloses)
{
    // 200 rows need more than one page.
    FakeGrid grid = FakeGrid::make(kThreeColumns, 200);
    const Shown s = run(grid, /*printIt=*/true);
    ASSERT_TRUE(s.previewed);
    ASSERT_GT(s.pages.size(), 1u);
    EXPECT_EQ(s.previewPages, int(s.pages.size()));
    for (size_t i = 0; i < s.pages.size(); ++i) {
        EXPECT_EQ(s.pages[i].number, int(i + 1));
        EXPECT_EQ(s.pages[i].items.back().text.toStdString(), "Page : " + std::to_string(i + 1));
    }
    const Layout l = layoutFor(grid);
    const auto rows = firstColumn(s.pages, l, 200);
    // Every row is found exactly once across all pages, so no row is lost or repeated at a page
    // break.
    ASSERT_EQ(rows.size(), 200u) << "every row once, none lost at a page break";
    EXPECT_EQ(rows.back(), "r200c1");

    // The page files lie in TEMP while the preview is open, and go with it.
    EXPECT_TRUE(s.filesExisted);
    for (const QString& f : s.files) {
        EXPECT_EQ(QFileInfo(f).absolutePath(), QFileInfo(temp_.path()).absoluteFilePath());
        EXPECT_FALSE(QFile::exists(f)) << f.toStdString();
    }
    QFile pdf(pdf_);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly)) << "the preview printed";
    EXPECT_TRUE(pdf.read(5).startsWith("%PDF"));

    // Page 1 as a picture, for a person to look at.
    QPrinter p(QPrinter::HighResolution);
    pdfPrinter(p, temp_.filePath("probe.pdf"));
    p.setFullPage(true);
    // Page height less 480, which is 0.2 inch at the top and at the bottom at 1200 dpi.
    const QSizeF area(printableWidth(QPageLayout::Portrait), p.paperRect(QPrinter::DevicePixel).height() - 480);
    // A tenth of the printer's size, that is, 120 dpi.
    QImage img(int(area.width() / 10), int(area.height() / 10), QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setDotsPerMeterX(int(120 / 0.0254));
    img.setDotsPerMeterY(int(120 / 0.0254));
    {
        QPainter painter(&img);
        painter.scale(0.1, 0.1);
        QFont f = gui::report::reportFont();
        f.setPointSizeF(f.pointSizeF() * 10);  // the picture's 120 dpi against the printer's 1200
        paintPage(painter, s.pages[0], f, area);
    }
    EXPECT_TRUE(img.save("report-page1.png"));
}

TEST_F(ReportTest, CancelStopsTheReportWithoutPreview)
{
    FakeGrid grid = FakeGrid::make(kThreeColumns, 300);
    grid.recno = 9;
    int pagesMade = 0;
    QString title, button;
    gui::report::setProgressHook([&](QProgressDialog& progress, int page) {
        pagesMade = page;
        title = progress.windowTitle();
        if (auto* b = progress.findChild<QPushButton*>()) button = b->text();
        // Cancels while page 1 is being made, so there is no preview and no page file is left.
        if (page == 1) progress.cancel();
    });
    const Shown s = run(grid);
    EXPECT_FALSE(s.previewed);
    EXPECT_EQ(pagesMade, 1);
    EXPECT_EQ(title.toStdString(), "Printing report");
    EXPECT_EQ(button.toStdString(), "Cancel");
    EXPECT_TRUE(QDir(temp_.path()).entryList({"*.page"}, QDir::Files).isEmpty()) << "no page file is left";
    EXPECT_EQ(grid.recno, 9u);
}

// While the pages are made the progress names the page being made: a
// one-page report never shows "Page 2".
TEST_F(ReportTest, ProgressNamesThePageBeingMade)
{
    // Three rows make one page; 300 rows make several. The hook runs once for each page made.
    for (int rows : {3, 300}) {
        FakeGrid grid = FakeGrid::make(kThreeColumns, rows);
        std::vector<std::string> labels;
        std::vector<int> pages;
        gui::report::setProgressHook([&](QProgressDialog& progress, int page) {
            pages.push_back(page);
            labels.push_back(progress.labelText().toStdString());
        });
        const Shown s = run(grid);
        ASSERT_TRUE(s.previewed);
        ASSERT_EQ(pages.size(), s.pages.size()) << rows << " rows";
        for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(labels[i], "Page " + std::to_string(pages[i]));
        if (rows == 3) {
            EXPECT_EQ(pages, std::vector<int>{1});
        }
    }
}

TEST_F(ReportTest, NothingWithoutRowsOrColumns)
{
    FakeGrid noRows = FakeGrid::make(kThreeColumns, 0);
    FakeGrid noColumns = FakeGrid::make({}, 3);
    for (FakeGrid* g : {&noRows, &noColumns}) {
        BoxRecorder boxes;
        // Nothing is printed or asked, and restore() is never called, because the grid is not
        // moved.
        EXPECT_FALSE(run(*g).previewed);
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_TRUE(g->restored.empty());
    }
}

// No printer provider is set here, so the report looks for a real default printer; with none found
// it shows only the stop box.
TEST(ReportPrinter, NoPrinterGivesTheStopBox)
{
    // A print scheduler that cannot be reached has no printers, whatever
    // this machine's own offers (each test runs in a process of its own).
    ::setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
    ::unsetenv("PRINTER");
    ::unsetenv("LPDEST");
    // If a default printer still shows up despite the variables above, the test cannot check this
    // case.
    if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "this machine has a default printer";
    bool previewed = false;
    gui::report::setPreviewHook([&](QPrintPreviewDialog& p, const QStringList&) {
        previewed = true;
        p.close();
    });
    FakeGrid grid = FakeGrid::make(kThreeColumns, 3);
    BoxRecorder boxes;
    gui::printGridReport(grid);
    gui::report::setPreviewHook({});
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].kind, "MSGSTOP");
    EXPECT_EQ(boxes.boxes[0].caption, "Stop");
    EXPECT_EQ(boxes.boxes[0].text,
              "There are no printers installed!\nPlease exit this application and install a printer.");
    EXPECT_EQ(boxes.boxes[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(previewed);
}

TEST(ReportPageFile, RoundTripsAndRefusesDamagedFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.page");
    Page page;
    page.number = 3;
    // Non-ASCII text, double quotes and a fractional left edge, so the round trip must keep them
    // exactly.
    page.items.push_back({QRectF(1.5, 2, 300, 40), int(Qt::AlignLeft), QString::fromUtf8("Año \"x\"")});
    page.items.push_back({QRectF(0, 90, 900, 40), int(Qt::AlignHCenter), "Page : 3"});
    ASSERT_TRUE(gui::report::writePageFile(path, page));
    auto back = gui::report::readPageFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->number, 3);
    ASSERT_EQ(back->items.size(), 2u);
    EXPECT_EQ(back->items[0].rect, page.items[0].rect);
    EXPECT_EQ(back->items[0].text, page.items[0].text);
    EXPECT_EQ(back->items[1].flags, int(Qt::AlignHCenter));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray whole = f.readAll();
    struct Damage {
        const char* name;
        QByteArray bytes;
    };
    QByteArray badMagic = whole;
    badMagic[0] = 'X';
    QByteArray hugeCount = whole;
    hugeCount[12] = char(0x7F);
    // Four damaged forms of a valid file (shortened by 6 bytes, first byte changed, byte 12 set to
    // 0x7F, and empty); readPageFile must reject each, and also a missing file.
    const Damage damages[] = {{"truncated", whole.left(whole.size() - 6)}, {"bad magic", badMagic},
                              {"huge count", hugeCount}, {"empty", QByteArray()}};
    f.close();
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        QFile w(path);
        ASSERT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
        w.write(d.bytes);
        w.close();
        EXPECT_FALSE(gui::report::readPageFile(path));
    }
    EXPECT_FALSE(gui::report::readPageFile(dir.filePath("missing.page")));
}

TEST(ReportPageFile, FolderComesFromTempElseTmpElseTheSystemFolder)
{
    QTemporaryDir a, b;
    std::optional<std::string> oldTemp, oldTmp;
    if (const char* v = std::getenv("TEMP")) oldTemp = v;
    if (const char* v = std::getenv("TMP")) oldTmp = v;
    struct Case {
        const char* name;
        std::optional<std::string> temp, tmp;
        QString expected;
    };
    const std::string pa = a.path().toStdString(), pb = b.path().toStdString();
    // A trailing "/" or "\" on TEMP is dropped. TMP is used only when TEMP is unset. A TEMP that
    // names no folder falls back to /tmp even when TMP is set, and so does having neither.
    const Case cases[] = {
        {"TEMP with a trailing separator", pa + "/", pb, a.path()},
        {"TEMP with a trailing backslash", pa + "\\", std::nullopt, a.path()},
        {"TMP when TEMP is unset", std::nullopt, pb, b.path()},
        {"TEMP names no folder", "/nonexistent/noctel", pb, "/tmp"},
        {"neither", std::nullopt, std::nullopt, "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.temp) ::setenv("TEMP", c.temp->c_str(), 1);
        else ::unsetenv("TEMP");
        if (c.tmp) ::setenv("TMP", c.tmp->c_str(), 1);
        else ::unsetenv("TMP");
        EXPECT_EQ(gui::report::pageFolder().toStdString(), c.expected.toStdString());
    }
    // The environment is restored, so later tests see the original TEMP and TMP.
    if (oldTemp) ::setenv("TEMP", oldTemp->c_str(), 1);
    else ::unsetenv("TEMP");
    if (oldTmp) ::setenv("TMP", oldTmp->c_str(), 1);
    else ::unsetenv("TMP");
}

}  // namespace
