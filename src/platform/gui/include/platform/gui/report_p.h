// The grid report and the grid export, inside (private to the kit and its
// tests): the report's page layout, its page files, and the seams through
// which tests stand in for the printer, the preview and the progress dialog.
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QPainter;
class QPaintDevice;
class QPrinter;
class QPrintPreviewDialog;
class QProgressDialog;

namespace gui::report {

// The report's font: "TAHOMA", 8 points, regular.
QFont reportFont();

// The margin on every side of a page, in inches.
inline constexpr double kMarginInches = 0.2;

// The columns across a page, in device units from the left margin. Each
// column is as wide as `chars` capital B's of the report font; one blank's
// width separates neighbours.
struct Layout {
    qreal lineHeight = 0;
    qreal charWidth = 0;  // the advance of "B"
    qreal gap = 0;        // the advance of " "
    std::vector<qreal> x;
    std::vector<qreal> width;
    qreal totalWidth = 0;
};
Layout layoutColumns(const std::vector<int>& chars, const QFont& font, QPaintDevice* device);

enum class Fit { Portrait, Landscape, TooWide };
Fit fitPage(qreal reportWidth, qreal portraitWidth, qreal landscapeWidth);

// One text on a page, in device units from the top-left corner of the
// printable area (the paper less the margins).
struct Item {
    QRectF rect;
    int flags = 0;  // Qt::Alignment
    QString text;
};

struct Page {
    int number = 0;
    std::vector<Item> items;
};

// Lays out the pages: a blank header line, the title line (centred), the
// column titles, the rows, and "Page : n" centred on the last line of the
// printable area with a blank line above it.
class PageMaker {
public:
    PageMaker(const Layout& layout, QSizeF area, QString title, std::vector<QString> headers);

    int rowsPerPage() const { return rowsPerPage_; }
    // The number of the page that the next row goes to.
    int pageInMaking() const { return page_.number; }
    // Adds a row (one text a column); returns the page it filled, if any.
    std::optional<Page> addRow(const std::vector<QString>& cells);
    // The last, partly filled page; nothing when it holds no row (and some
    // page was given out before).
    std::optional<Page> finish();

private:
    void startPage();
    Page close();

    Layout layout_;
    QSizeF area_;
    QString title_;
    std::vector<QString> headers_;
    int rowsPerPage_ = 1;
    int rowsOnPage_ = 0;
    int pagesOut_ = 0;
    Page page_;
};

// Draws a page with the painter, whose origin is the top-left corner of the
// printable area; nothing is drawn outside `area`.
void paintPage(QPainter& painter, const Page& page, const QFont& font, QSizeF area);

// Page files: one page each, kept in pageFolder() while the preview is open.
bool writePageFile(const QString& path, const Page& page);
std::optional<Page> readPageFile(const QString& path);
// TEMP, else TMP, with a trailing separator removed; "/tmp" when that names
// no existing folder.
QString pageFolder();

// Stand-ins for tests. Each empty function restores the real behaviour.
// The printer: fills in the printer and returns true, or returns false when
// there is none (default: the system's default printer).
using PrinterProvider = std::function<bool(QPrinter& printer)>;
void setPrinterProvider(PrinterProvider provider);
// Called once the preview is up, with the page files it shows; it may close
// the preview.
using PreviewHook = std::function<void(QPrintPreviewDialog& preview, const QStringList& pageFiles)>;
void setPreviewHook(PreviewHook hook);
// Called after each page is made, with the progress dialog.
using ProgressHook = std::function<void(QProgressDialog& progress, int page)>;
void setProgressHook(ProgressHook hook);

}  // namespace gui::report

namespace gui::exporting {

// One grid row as a line of the pasted text (code page 437): each text with
// its trailing blanks removed, a blank before a leading double quote, line
// breaks as " ; ", tabs as blanks, each followed by a tab.
std::string rowLine(const std::vector<std::string>& texts);

// How many rows pass between two rounds of handling window messages:
// INT(rows / 100), at least 1 and at most 100.
int pumpInterval(int rows);

// Forgets what earlier exports found out about the spreadsheet programs.
void resetReachability();

}  // namespace gui::exporting
