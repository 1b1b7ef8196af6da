// The review window's bar over a real grid on a real table: "Reporte" and
// "Excel" print and export what the grid shows, and put the grid back.
#include <QApplication>
#include <QImage>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTest>
#include <QThread>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>

#include "../report_support.h"
#include "platform/gui/bar.h"
#include "platform/gui/bar_p.h"
#include "platform/gui/btnbmp.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/report_p.h"
#include "platform/gui/window.h"
#include "platform/gui/xbrowse.h"
#include "platform/ole/automation.h"
#include "platform/ole/spreadsheet.h"
#include "platform/rdd/create.h"
#include "platform/rdd/workarea.h"
#include "support/scratch_dir.h"
#include "u_vou/brwbtnbar.h"

namespace {

// Builds a real eight-row table in a scratch folder, a TWindow holding an XBROWSENEW grid over it,
// and the BRWBTNBAR bar, then clicks the bar's buttons as a user would. Button 0 runs the grid
// report: it is checked through the preview hook and, when the run provides its own cups-pdf
// queue, through a real print job. Button 1 runs the spreadsheet export against a pinned server
// instance. Each test also checks that the table's record pointer is back at 4, where SetUp left
// it. TearDown closes the window before the alias and clears every hook and the remembered server
// reachability.
class ReviewOverTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_.emplace("review", testsupport::ScratchDir::Enter);
        dir_ = scratch_->path();

        // One character field NAME, 10 wide, enough for "row150".
        ASSERT_TRUE(rdd::createTable("rvw", {{"NAME", 'C', 10, 0}}));
        ASSERT_TRUE(rdd::useArea("rvw", "rvw", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive}));
        rdd::WorkArea& a = rdd::currentArea();
        for (int i = 1; i <= 8; ++i) {
            ASSERT_TRUE(a.append());
            a.fieldPut("NAME", std::string("row") + std::to_string(i));
        }
        // Record 4 is the position every test expects to find again after a report or an export.
        a.goTo(4);

        window_ = std::make_unique<gui::TWindow>("", 0, 0xFFFFFF);
        window_->show(gui::Show::Normal);
        // The column's block looks the alias up on each call and yields an empty text when the
        // alias is missing or the field is not text, so it never uses a closed area.
        grid_ = gui::XBROWSENEW(*window_, 65, 0, 400, 300,
                                {{"Nombre",
                                  [] {
                                      rdd::WorkArea* w = rdd::findAlias("rvw");
                                      xbase::Value v = w ? w->fieldGet("NAME") : xbase::Value{};
                                      return xbase::isText(v) ? std::get<std::string>(v) : std::string();
                                  },
                                  false}},
                                "rvw", gui::TFont(), 0, 0xF5F4F1);
        ASSERT_NE(grid_, nullptr);
        grid_->createFromCode();
        bar_ = u_vou::BRWBTNBAR(*grid_, *window_);
        ASSERT_NE(bar_, nullptr);
        // Lets the window, grid and bar finish creating their widgets before any test clicks.
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The window, and the grid in it, go before the table they read is closed; the scratch
        // folder goes last.
        window_.reset();
        rdd::closeAlias("rvw");
        gui::report::setPrinterProvider({});
        gui::report::setPreviewHook({});
        ole::setShowWorkbookHook({});
        gui::exporting::resetReachability();
        scratch_.reset();
    }

    // The current record of the "rvw" area, read through the alias.
    uint32_t recNo() { return rdd::findAlias("rvw")->recNo(); }

    // Finds the bar's widget whose api() is the button at that index and clicks it at (28, 32). If
    // no widget matches, nothing is clicked.
    void press(int button)
    {
        QWidget* bar = gui::widgetOf(*bar_);
        for (auto* w : bar->findChildren<gui::BtnBmpWidget*>())
            if (w->api() == bar_->buttons()[size_t(button)]) QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(28, 32));
    }

    std::optional<testsupport::ScratchDir> scratch_;
    std::string dir_;
    std::unique_ptr<gui::TWindow> window_;
    gui::TXBrowse* grid_ = nullptr;
    gui::TBar* bar_ = nullptr;
};

TEST_F(ReviewOverTable, ReporteShowsTheGridRowsInThePreview)
{
    const std::string pdf = dir_ + "/r.pdf";
    // Points the report at a PDF in the scratch folder, so no real printer is needed.
    gui::report::setPrinterProvider([&](QPrinter& p) {
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(QString::fromStdString(pdf));
        return true;
    });
    std::vector<std::string> texts;
    bool busyDuringPreview = false;
    gui::report::setPreviewHook([&](QPrintPreviewDialog& preview, const QStringList& files) {
        // Read while the preview is open, that is, while the report is still running.
        busyDuringPreview = bar_->buttons()[0]->isBusy();
        for (const QString& f : files)
            if (auto page = gui::report::readPageFile(f))
                for (const auto& item : page->items) texts.push_back(item.text.trimmed().toStdString());
        preview.close();
    });
    press(0);
    EXPECT_TRUE(busyDuringPreview) << "the button ignores clicks while its report runs";
    // The header, the eight rows in table order, then the footer; the blank header line and the
    // empty title add no items.
    const std::vector<std::string> want{"Nombre", "row1", "row2", "row3", "row4", "row5", "row6", "row7", "row8",
                                        "Page : 1"};
    EXPECT_EQ(texts, want);
    EXPECT_EQ(recNo(), 4u) << "the grid goes back to its record";
}

// The output of a shell command, or nullopt when it fails.
std::optional<std::string> output(const std::string& command)
{
    // stderr is discarded, so a failing command only shows as nullopt.
    std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // A nonzero exit status also gives nullopt, even when the command printed something.
    return ::pclose(p) == 0 ? std::optional(out) : std::nullopt;
}

std::set<std::filesystem::path> pdfsIn(const std::filesystem::path& dir)
{
    std::set<std::filesystem::path> out;
    // With an error code, a missing folder gives an empty set instead of throwing.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".pdf") out.insert(e.path());
    return out;
}

// Printing through the system's default queue when it is a PDF queue of
// cups-pdf that the run set up (CI does, naming its folder in
// NOCTEL_TEST_PDF_DIR): the pages come out as a PDF in that folder.
TEST_F(ReviewOverTable, ReporteFromItsPreviewComesOutOfThePdfQueue)
{
    const char* dirEnv = std::getenv("NOCTEL_TEST_PDF_DIR");
    // Each skip names the piece the run lacks: the folder variable, a running scheduler, or a
    // default queue whose device is cups-pdf.
    if (!dirEnv || !*dirEnv) GTEST_SKIP() << "no PDF queue of the run's own (NOCTEL_TEST_PDF_DIR)";
    const auto scheduler = output("lpstat -r");
    if (!scheduler || scheduler->find("not running") != std::string::npos)
        GTEST_SKIP() << "no CUPS scheduler is reachable";
    const QString queue = QPrinterInfo::defaultPrinterName();
    const auto device = output("lpstat -v '" + queue.toStdString() + "'");
    if (queue.isEmpty() || !device || device->find("cups-pdf:") == std::string::npos)
        GTEST_SKIP() << "the default print queue is not a cups-pdf queue";
    const std::filesystem::path out = dirEnv;
    // Only PDFs that appear after this snapshot count as this job's output.
    const std::set<std::filesystem::path> before = pdfsIn(out);

    rdd::WorkArea& a = *rdd::findAlias("rvw");
    // 150 rows are enough for the report to need at least two pages.
    for (int i = 9; i <= 150; ++i) {
        ASSERT_TRUE(a.append());
        a.fieldPut("NAME", std::string("row") + std::to_string(i));
    }
    a.goTo(4);
    int pages = 0;
    gui::report::setPreviewHook([&](QPrintPreviewDialog& preview, const QStringList& files) {
        pages = int(files.size());
        // What the preview's Print does once its print dialog is accepted.
        if (auto* view = preview.findChild<QPrintPreviewWidget*>()) view->print();
        preview.close();
    });
    press(0);
    ASSERT_GE(pages, 2);

    // cups-pdf writes the file when the job is done.
    std::filesystem::path pdf;
    // Polls every 200 ms for up to two minutes. A new file only counts once pdfinfo can read it,
    // so a half-written file is passed over.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (pdf.empty() && std::chrono::steady_clock::now() < until) {
        for (const auto& p : pdfsIn(out))
            if (!before.count(p) && output("pdfinfo '" + p.string() + "'")) pdf = p;
        if (pdf.empty()) QThread::msleep(200);
    }
    ASSERT_FALSE(pdf.empty()) << "no PDF came out in " << out;
    const std::string info = output("pdfinfo '" + pdf.string() + "'").value_or("");
    std::smatch m;
    // Takes the page count from pdfinfo's "Pages:" line.
    ASSERT_TRUE(std::regex_search(info, m, std::regex("\\nPages: +([0-9]+)\\n"))) << info;
    // The printed PDF must have as many pages as the preview had page files.
    EXPECT_EQ(std::stoi(m[1]), pages);
    const std::string prefix = dir_ + "/page";
    // Renders each page at 30 dpi in grayscale as .pgm files named after the prefix in the scratch
    // folder.
    ASSERT_TRUE(output("pdftoppm -r 30 -gray '" + pdf.string() + "' '" + prefix + "'"));
    int shown = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        if (e.path().extension() != ".pgm") continue;
        ++shown;
        const QImage img(QString::fromStdString(e.path().string()));
        int dark = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) dark += qGray(img.pixel(x, y)) < 128;
        // More than 100 dark pixels means the page has printed text on it.
        EXPECT_GT(dark, 100) << e.path() << " is blank";
    }
    EXPECT_EQ(shown, pages);
    std::filesystem::remove(pdf);
    EXPECT_EQ(recNo(), 4u);
}

TEST_F(ReviewOverTable, ExcelExportsTheGridRows)
{
    // Same setup as the export tests: the ProgID is pinned to one running instance the test can
    // read.
    gui::exporting::resetReachability();
    ole::registerSpreadsheetServer();
    ole::OleAuto excel = ole::OleAuto::create(ole::kSpreadsheetProgId);
    auto running = excel.dispatch();
    ole::registerServer(ole::kSpreadsheetProgId, [running](std::shared_ptr<ole::Dispatch>& out) {
        out = running;
        return 0;
    });
    std::vector<std::string> shown;
    ole::setShowWorkbookHook([&](const std::string& path) { shown.push_back(path); });
    // Button 1 exports the grid's eight rows under the header "Nombre".
    press(1);
    const ole::OleAuto sheet = excel.getObject("ActiveSheet");
    ASSERT_FALSE(sheet.isNull());
    EXPECT_EQ(sheet.getObject("Cells", {1, 1}).get("Value").text(), "Nombre");
    for (int r = 1; r <= 8; ++r)
        EXPECT_EQ(sheet.getObject("Cells", {r + 1, 1}).get("Value").text(), "row" + std::to_string(r));
    EXPECT_EQ(shown.size(), 1u);
    for (const std::string& p : shown) std::filesystem::remove(p);
    EXPECT_EQ(recNo(), 4u);
    // Drops the pinned factory so later tests get the normal server.
    ole::registerSpreadsheetServer();
}

}  // namespace
