// The grid report: the grid's columns and rows set in pages, held as page
// files in the temporary folder, and shown in the kit's print preview, from
// which the user prints.
//
// Page layout: margins of 0.2 inch; text in "TAHOMA" 8 points; a blank
// header line, the window's title centred, the column titles, the rows, and
// "Page : n" centred on the last line. A column is as wide as the grid
// column's count of capital B's; columns wider than a portrait page turn the
// page to landscape, and wider still ask whether to go on (what lies beyond
// the right margin is cut off). The rows are the selected ones in selection
// order when more than one is selected, else all rows.
#include <QDataStream>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTimer>

#include <cmath>
#include <cstdlib>

#include "platform/gui/box_p.h"
#include "platform/gui/grid_data.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/report_p.h"
#include "platform/gui/window_p.h"
#include "platform/gui/wm_p.h"
#include "platform/os/paths.h"
#include "platform/xbase/wait.h"

namespace gui {

namespace report {

namespace {

// Written first in every page file and compared by readPageFile, which refuses a file that starts
// with any other value.
constexpr quint32 kPageFileMagic = 0x4E525047;  // "NRPG"
// Compared exactly on reading, so any change to what a page file holds needs a new number, and
// files in the old layout then read as unreadable.
constexpr quint32 kPageFileVersion = 1;

// Overrides for tests; an empty member means the built-in behaviour runs: the system printer, no
// preview hook and no progress hook.
struct Seams {
    PrinterProvider printer;
    PreviewHook preview;
    ProgressHook progress;
};

// A function-local static, so the hooks can be set before any report runs and stay set for all
// later reports.
Seams& seams()
{
    static Seams s;
    return s;
}

bool systemPrinter(QPrinter& printer)
{
    // Test hook: a PDF file stands for the printer.
    if (const char* pdf = std::getenv("NOCTEL_TEST_PRINTER"); pdf && *pdf) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromLocal8Bit(pdf));
        return true;
    }
    // With no default printer, or one without a name, the caller shows the no-printer box and
    // makes no report.
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull() || info.printerName().isEmpty()) return false;
    printer.setPrinterName(info.printerName());
    return printer.isValid();
}

void noPrinterBox()
{
    const std::string text = "There are no printers installed!\nPlease exit this application and install a printer.";
    testing::BoxInfo info{"MSGSTOP", "Stop", text, {"OK"}};
    answerBox(info, [&](QWidget* parent) {
        return makeOkBox(parent, QMessageBox::Critical, "Stop", toQString(text));
    });
}

bool widthQuestionBox()
{
    const std::string text = "Report width is greater than page width";
    testing::BoxInfo info{"MSGYESNO", "Attention", text, {"Yes", "No"}};
    const std::string answer = answerBox(info, [&](QWidget* parent) {
        auto* box = new QMessageBox(parent);
        box->setIcon(QMessageBox::Question);
        box->setWindowTitle("Attention");
        box->setText(toQString(text));
        box->setTextFormat(Qt::PlainText);
        QPushButton* yes = addNamedButton(box, "Yes", QMessageBox::YesRole);
        QPushButton* no = addNamedButton(box, "No", QMessageBox::NoRole);
        box->setDefaultButton(yes);
        box->setEscapeButton(no);
        box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        return box;
    });
    // Any answer other than "Yes" counts as No, and the report is then not made.
    return answer == "Yes";
}

// The page's printable area in device units for an orientation.
QSizeF printableArea(QPrinter& printer, QPageLayout::Orientation orientation)
{
    // Sets the orientation on the printer itself, so the printer is left in whichever orientation
    // was asked for last; printGridReport calls this a third time with the chosen orientation for
    // that reason.
    printer.setPageOrientation(orientation);
    const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
    const qreal mx = kMarginInches * printer.logicalDpiX(), my = kMarginInches * printer.logicalDpiY();
    // A margin goes from each side; with 0.2 inch at 1200 dpi that is 480 pixels per dimension.
    // Paper smaller than the margins gives zero rather than a negative size.
    return QSizeF(std::max<qreal>(0, paper.width() - 2 * mx), std::max<qreal>(0, paper.height() - 2 * my));
}

QPointF marginOffset(QPrinter& printer)
{
    return QPointF(kMarginInches * printer.logicalDpiX(), kMarginInches * printer.logicalDpiY());
}

// The page files of one report; removed with it.
class PageFiles {
public:
    // The files are removed when this object goes, which in printGridReport is on return, after
    // the preview has closed.
    ~PageFiles()
    {
        for (const QString& f : files_) QFile::remove(f);
    }
    bool add(const Page& page)
    {
        // The XXXXXX becomes a unique part of the name; auto-removal is off so the file outlives
        // this QTemporaryFile and the destructor removes it instead.
        QTemporaryFile file(pageFolder() + "/noctel-report-XXXXXX.page");
        file.setAutoRemove(false);
        if (!file.open()) return false;
        const QString path = file.fileName();
        file.close();
        // The path is recorded before the write, so a file whose write fails is still removed by
        // the destructor.
        files_ << path;
        return writePageFile(path, page);
    }
    const QStringList& files() const { return files_; }

private:
    QStringList files_;
};

// Reads the cells of the grid's current record; the caller moves the grid to the row first.
std::vector<QString> rowTexts(GridData& grid, int columns)
{
    std::vector<QString> cells;
    cells.reserve(size_t(columns));
    for (int c = 0; c < columns; ++c) cells.push_back(toQString(grid.cellText(c)));
    return cells;
}

}  // namespace

QFont reportFont()
{
    QFont f("TAHOMA");
    f.setPointSizeF(8);
    f.setWeight(QFont::Normal);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

// Each column is its character count times the width of 'B', with one space's width between
// columns; a negative count gives width zero. Example: counts {3, 5}, 'B' 10 wide and space 4 wide
// give x {0, 34}, widths {30, 50} and a total of 84.
Layout layoutColumns(const std::vector<int>& chars, const QFont& font, QPaintDevice* device)
{
    const QFontMetricsF fm(font, device);
    Layout l;
    l.lineHeight = fm.lineSpacing();
    l.charWidth = fm.horizontalAdvance(QLatin1Char('B'));
    l.gap = fm.horizontalAdvance(QLatin1Char(' '));
    qreal x = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (i) x += l.gap;
        const qreal w = std::max(0, chars[i]) * l.charWidth;
        l.x.push_back(x);
        l.width.push_back(w);
        x += w;
    }
    l.totalWidth = x;
    return l;
}

// A tie goes to the narrower orientation: a report exactly as wide as the portrait area stays
// portrait.
Fit fitPage(qreal reportWidth, qreal portraitWidth, qreal landscapeWidth)
{
    if (reportWidth <= portraitWidth) return Fit::Portrait;
    if (reportWidth <= landscapeWidth) return Fit::Landscape;
    return Fit::TooWide;
}

PageMaker::PageMaker(const Layout& layout, QSizeF area, QString title, std::vector<QString> headers)
    : layout_(layout), area_(area), title_(std::move(title)), headers_(std::move(headers))
{
    // Header blank, title and column titles above the rows; a blank line and
    // the page number below them.
    const int lines = layout_.lineHeight > 0 ? int(std::floor(area_.height() / layout_.lineHeight)) : 0;
    rowsPerPage_ = std::max(1, lines - 5);
    startPage();
}

void PageMaker::startPage()
{
    // The number is one past the pages handed out, so it names the page being filled.
    page_ = Page{};
    page_.number = pagesOut_ + 1;
    rowsOnPage_ = 0;
    const qreal lh = layout_.lineHeight;
    if (!title_.isEmpty())
        page_.items.push_back({QRectF(0, lh, area_.width(), lh), int(Qt::AlignHCenter | Qt::AlignTop), title_});
    // Headers beyond the layout's columns, or columns beyond the headers, are left out.
    for (size_t c = 0; c < headers_.size() && c < layout_.x.size(); ++c)
        page_.items.push_back({QRectF(layout_.x[c], 2 * lh, layout_.width[c], lh), int(Qt::AlignLeft | Qt::AlignTop),
                               headers_[c]});
}

Page PageMaker::close()
{
    const qreal lh = layout_.lineHeight;
    // The footer takes the last whole line of the area, or the top when the area is shorter than
    // one line.
    const qreal footTop = std::max(0.0, area_.height() - lh);
    page_.items.push_back({QRectF(0, footTop, area_.width(), lh), int(Qt::AlignHCenter | Qt::AlignTop),
                           QString("Page : %1").arg(page_.number)});
    ++pagesOut_;
    Page done = std::move(page_);
    // A fresh page is begun at once so that addRow always has a page to fill.
    startPage();
    return done;
}

std::optional<Page> PageMaker::addRow(const std::vector<QString>& cells)
{
    const qreal lh = layout_.lineHeight;
    const qreal y = (3 + rowsOnPage_) * lh;
    for (size_t c = 0; c < cells.size() && c < layout_.x.size(); ++c)
        page_.items.push_back({QRectF(layout_.x[c], y, layout_.width[c], lh), int(Qt::AlignLeft | Qt::AlignTop), cells[c]});
    // A page is handed out as soon as its last row is added, so the report's final row can close a
    // page and leave finish nothing to do.
    if (++rowsOnPage_ == rowsPerPage_) return close();
    return std::nullopt;
}

std::optional<Page> PageMaker::finish()
{
    // A trailing empty page is not produced, but a report with no rows at all still gets one page
    // with title, headers and footer.
    if (rowsOnPage_ == 0 && pagesOut_ > 0) return std::nullopt;
    return close();
}

void paintPage(QPainter& painter, const Page& page, const QFont& font, QSizeF area)
{
    painter.save();
    // Clipping to the printable area cuts off what lies beyond the right margin in a report too
    // wide for the page.
    painter.setClipRect(QRectF(QPointF(0, 0), area));
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (const Item& item : page.items) painter.drawText(item.rect, item.flags, item.text);
    painter.restore();
}

bool writePageFile(const QString& path, const Page& page)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QDataStream out(&file);
    // The order here, magic, version, number, count, then rect, flags and text for each item, is
    // the order readPageFile reads them in.
    out << kPageFileMagic << kPageFileVersion << qint32(page.number) << quint32(page.items.size());
    for (const Item& item : page.items) out << item.rect << qint32(item.flags) << item.text;
    file.close();
    // Both the stream status and the file error are checked after closing, so a failure while
    // flushing on close also counts as a failed write.
    return out.status() == QDataStream::Ok && file.error() == QFileDevice::NoError;
}

std::optional<Page> readPageFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QDataStream in(&file);
    quint32 magic = 0, version = 0, count = 0;
    qint32 number = 0;
    in >> magic >> version >> number >> count;
    // A bad or foreign header makes the page unreadable; the preview skips such pages.
    if (in.status() != QDataStream::Ok || magic != kPageFileMagic || version != kPageFileVersion) return std::nullopt;
    // Each item takes at least 40 bytes: a bound for a damaged count.
    if (qint64(count) * 40 > file.size()) return std::nullopt;
    Page page;
    page.number = number;
    page.items.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        Item item;
        qint32 flags = 0;
        in >> item.rect >> flags >> item.text;
        // A truncated item makes the whole page unreadable, not partly drawn.
        if (in.status() != QDataStream::Ok) return std::nullopt;
        item.flags = flags;
        page.items.push_back(std::move(item));
    }
    return page;
}

// TEMP names no folder: the system's folder, not TMP.
QString pageFolder() { return QString::fromLocal8Bit(os::tempFolder(false).c_str()); }

// Each setter replaces the earlier hook; setting an empty function brings back the built-in
// behaviour.
void setPrinterProvider(PrinterProvider provider) { seams().printer = std::move(provider); }
void setPreviewHook(PreviewHook hook) { seams().preview = std::move(hook); }
void setProgressHook(ProgressHook hook) { seams().progress = std::move(hook); }

}  // namespace report

void printGridReport(GridData& grid)
{
    using namespace report;
    const int columns = grid.columnCount();
    // An empty grid prints nothing and shows no box.
    if (columns <= 0 || grid.rowCount() <= 0) return;

    QPrinter printer(QPrinter::HighResolution);
    // A provider, when set, replaces the whole system lookup, including the test environment
    // variable.
    const bool havePrinter = seams().printer ? seams().printer(printer) : systemPrinter(printer);
    if (!havePrinter) {
        noPrinterBox();
        return;
    }
    // With full-page mode, painting coordinates start at the paper's corner, so the margins come
    // from the marginOffset translation in the paint handler.
    printer.setFullPage(true);

    const QFont font = reportFont();
    std::vector<int> chars;
    std::vector<QString> headers;
    for (int c = 0; c < columns; ++c) {
        chars.push_back(grid.widthInChars(c));
        headers.push_back(toQString(grid.header(c)));
    }
    // Measured with the printer as the device, so widths are in the same device pixels as
    // printableArea returns.
    const Layout layout = layoutColumns(chars, font, &printer);
    const QSizeF portrait = printableArea(printer, QPageLayout::Portrait);
    const QSizeF landscape = printableArea(printer, QPageLayout::Landscape);
    const Fit fit = fitPage(layout.totalWidth, portrait.width(), landscape.width());
    // Declining stops here; accepting prints in landscape with the overflow cut off.
    if (fit == Fit::TooWide && !widthQuestionBox()) return;
    const QPageLayout::Orientation orientation = fit == Fit::Portrait ? QPageLayout::Portrait : QPageLayout::Landscape;
    // Called again last so the printer is left in the chosen orientation.
    const QSizeF area = printableArea(printer, orientation);

    // The current record is saved because walking the rows moves the grid; it is put back after
    // the pages are made and again after the preview.
    const uint32_t saved = grid.currentRecord();
    PageFiles files;
    bool cancelled = false;
    bool writeFailed = false;
    {
        // A range of 0 to 0 makes a busy indicator without steps; auto-close and auto-reset are
        // off so the dialog stays until this block ends.
        QProgressDialog progress(QString("Page 1"), QString("Cancel"), 0, 0, activeTopLevel());
        progress.setWindowTitle("Printing report");
        progress.setWindowModality(Qt::ApplicationModal);
        progress.setMinimumDuration(0);
        progress.setAutoClose(false);
        progress.setAutoReset(false);
        progress.show();
        // Lets the dialog appear before the first row is read.
        QCoreApplication::processEvents();

        PageMaker maker(layout, area, toQString(grid.windowTitle()), headers);
        // Returns true to go on: no page yet, or a page stored with no cancel. It returns false on
        // a failed write or a cancel, which ends the row loop.
        auto deliver = [&](std::optional<Page> page) {
            if (!page) return true;
            if (!files.add(*page)) {
                writeFailed = true;
                return false;
            }
            if (seams().progress) seams().progress(progress, page->number);
            QCoreApplication::processEvents();
            // Cancel is read after events are processed, so a click during this page counts at
            // once.
            return !progress.wasCanceled();
        };
        // The progress names the page being made: it moves on when a row
        // starts the next page, not when a page is done.
        int shownPage = 1;
        auto addRow = [&] {
            if (maker.pageInMaking() != shownPage) {
                shownPage = maker.pageInMaking();
                progress.setLabelText(QString("Page %1").arg(shownPage));
            }
            return deliver(maker.addRow(rowTexts(grid, columns)));
        };
        // With one selected row or none, every row is printed.
        const std::vector<uint32_t> selection = grid.selection();
        bool going = true;
        if (selection.size() > 1) {
            for (uint32_t recno : selection) {
                // A selected record the grid cannot move to is skipped without notice.
                if (!grid.goRecord(recno)) continue;
                if (!(going = addRow())) break;
            }
        } else {
            const int rows = grid.rowCount();
            bool more = grid.goFirst();
            // The row count bounds the loop even if goNext keeps succeeding, and goNext is not
            // called after the last row.
            for (int i = 0; more && i < rows; ++i) {
                if (!(going = addRow())) break;
                if (i + 1 < rows) more = grid.goNext();
            }
        }
        // After a cancel or write failure the partly filled page is not delivered.
        if (going) going = deliver(maker.finish());
        cancelled = !going || progress.wasCanceled();
    }
    // Restored before any box or preview appears.
    grid.restore(saved);
    if (writeFailed) {
        // A full or unwritable temporary folder: say so rather than show a
        // preview that lacks pages.
        MSGALERT("The report pages cannot be written in " + fromQString(pageFolder()), "Alert");
        return;
    }
    // A cancelled report shows nothing; its page files are removed on return.
    if (cancelled || files.files().isEmpty()) return;

    QPrintPreviewDialog preview(&printer, nullptr);
    preview.setObjectName("ReportPreview");
    // The preview can ask for painting more than once, so each request reads the pages again from
    // their files.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [&](QPrinter* target) {
        QPainter painter(target);
        const QPointF origin = marginOffset(*target);
        bool first = true;
        for (const QString& path : files.files()) {
            const std::optional<Page> page = readPageFile(path);
            // An unreadable page file is skipped without leaving a blank page.
            if (!page) continue;
            // A new page only between pages, so the preview has no blank first page.
            if (!first) target->newPage();
            first = false;
            painter.save();
            painter.translate(origin);
            paintPage(painter, *page, font, area);
            painter.restore();
        }
    });
    // Non-modal with a local event loop: this function waits for the dialog to finish while other
    // windows keep handling input.
    preview.setWindowModality(Qt::NonModal);
    // The report waits for the preview while every window goes on working.
    QEventLoop wait;
    QObject::connect(&preview, &QDialog::finished, &wait, &QEventLoop::quit);
    showMaximized(&preview);
    if (seams().preview) {
        const QStringList pageFiles = files.files();
        // The hook runs on a later turn of the event loop, once the dialog is up, and checks again
        // in case it was cleared meanwhile.
        QTimer::singleShot(0, &preview, [&preview, pageFiles] {
            if (seams().preview) seams().preview(preview, pageFiles);
        });
    }
    xbase::beforeUserWait();
    // The loop runs only while the dialog is visible, since only a finishing dialog quits it.
    if (preview.isVisible()) wait.exec();
    // Restored again because the grid may have been moved while the preview was open.
    grid.restore(saved);
}

}  // namespace gui
