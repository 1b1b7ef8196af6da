// The grid export: the grid's columns and rows into a new workbook of the
// spreadsheet program ("Excel.Application"), or of the other office suite
// ("com.sun.star.ServiceManager") when only that one can be reached. The rows
// travel as tab-separated text through the clipboard, one paste a block, and
// not one automation call a cell.
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/grid_data.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/report_p.h"
#include "platform/ole/automation.h"
#include "platform/ole/spreadsheet.h"

namespace gui {

namespace exporting {

namespace {

constexpr const char* kOtherSuiteProgId = "com.sun.star.ServiceManager";
constexpr size_t kBlockChars = 16000;

// Spreadsheet constants.
constexpr int xlEdgeTop = 8;
constexpr int xlEdgeBottom = 9;
constexpr int xlMedium = -4138;
constexpr int xlCenter = -4108;
constexpr int xlMaximized = -4137;

enum class Reach { Unknown, Yes, No };

// What earlier exports of this run found out, for every grid.
struct Reachability {
    Reach spreadsheet = Reach::Unknown;
    Reach otherSuite = Reach::Unknown;
};

Reachability& reach()
{
    static Reachability r;
    return r;
}

// A new object of the server, or null when none is registered under progId.
ole::OleAuto createIfRegistered(const char* progId)
{
    if (!ole::isServerRegistered(progId)) return {};
    return ole::OleAuto::create(progId);
}

QClipboard* clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// The spreadsheet server reads the clipboard through this hook.
void connectServerClipboard()
{
    ole::setClipboardTextHook([]() -> std::optional<std::string> {
        QClipboard* cb = clipboard();
        if (!cb) return std::nullopt;
        const QString text = cb->text();
        if (text.isEmpty()) return std::nullopt;
        return text.toStdString();
    });
}

// Column letters of column n (1 = "A").
std::string columnName(int n)
{
    std::string s;
    for (; n > 0; n = (n - 1) / 26) s.insert(s.begin(), char('A' + (n - 1) % 26));
    return s;
}

std::vector<std::string> rowTexts(GridData& grid, int columns)
{
    std::vector<std::string> texts;
    texts.reserve(size_t(columns));
    for (int c = 0; c < columns; ++c) texts.push_back(grid.cellText(c));
    return texts;
}

enum class Rows { SelectedOrAll, All };

// Walks the rows to export: with SelectedOrAll the selected rows in
// selection order when more than one is selected, else every row from the
// first. Hands each row's texts to `take` and lets window messages be
// handled every so many rows.
template <typename Take>
void forEachRow(GridData& grid, int columns, Rows which, Take take)
{
    const std::vector<uint32_t> selection = which == Rows::All ? std::vector<uint32_t>{} : grid.selection();
    int done = 0;
    const int rows = selection.size() > 1 ? int(selection.size()) : grid.rowCount();
    const int every = pumpInterval(rows);
    auto one = [&] {
        take(rowTexts(grid, columns));
        if (++done % every == 0) QCoreApplication::processEvents();
    };
    if (selection.size() > 1) {
        for (uint32_t recno : selection)
            if (grid.goRecord(recno)) one();
        return;
    }
    bool more = grid.goFirst();
    for (int i = 0; more && i < rows; ++i) {
        one();
        if (i + 1 < rows) more = grid.goNext();
    }
}

// Collects lines and hands them on in blocks of a little over kBlockChars
// characters; `paste` gets each block and the number of lines in it.
class Blocks {
public:
    Blocks(std::string separator, bool oneBlock, std::function<void(const std::string&, int)> paste)
        : separator_(std::move(separator)), oneBlock_(oneBlock), paste_(std::move(paste)) {}
    void add(const std::string& line)
    {
        if (lines_) text_ += separator_;
        text_ += line;
        ++lines_;
        if (!oneBlock_ && text_.size() > kBlockChars) flush();
    }
    void flush()
    {
        if (lines_ == 0) return;
        paste_(text_, lines_);
        text_.clear();
        lines_ = 0;
    }

private:
    std::string separator_;
    bool oneBlock_;
    std::function<void(const std::string&, int)> paste_;
    std::string text_;
    int lines_ = 0;
};

void toSpreadsheet(const ole::OleAuto& excel, GridData& grid)
{
    const int columns = grid.columnCount();
    const std::string last = columnName(columns);
    connectServerClipboard();
    excel.put("ScreenUpdating", false);
    excel.getObject("Workbooks").call("Add");
    const ole::OleAuto sheet = excel.getObject("ActiveSheet");

    for (int c = 1; c <= columns; ++c) {
        sheet.getObject("Columns", {c}).put("NumberFormat", "@");
        sheet.getObject("Cells", {1, c}).put("Value", grid.header(c - 1));
    }
    sheet.getObject("Range", {"A1:" + last + "1"}).getObject("Borders", {xlEdgeBottom}).put("Weight", xlMedium);

    // The data, pasted at column A of the first row not filled yet.
    int nextRow = 2;
    QClipboard* cb = clipboard();
    const bool selected = grid.selection().size() > 1;
    if (cb) {
        Blocks blocks("\r\n", selected, [&](const std::string& text, int lines) {
            cb->setText(toQString(text));
            sheet.call("Paste", {sheet.getObject("Range", {"A" + std::to_string(nextRow)}).dispatch()});
            nextRow += lines;
            if (!selected) cb->clear();  // the selection's one block stays on the clipboard
        });
        forEachRow(grid, columns, Rows::SelectedOrAll,
                   [&](const std::vector<std::string>& texts) { blocks.add(rowLine(texts)); });
        blocks.flush();
    }

    sheet.getObject("Rows", {1}).getObject("Font").put("Bold", true);
    const std::string below = std::to_string(nextRow);
    const ole::OleAuto foot = sheet.getObject("Range", {"A" + below + ":" + last + below});
    foot.getObject("Font").put("Bold", true);
    foot.getObject("Borders", {xlEdgeTop}).put("Weight", xlMedium);

    sheet.getObject("Columns").call("AutoFit");
    sheet.getObject("Range", {"A1:" + last + below}).put("VerticalAlignment", xlCenter);
    sheet.getObject("Range", {"A1"}).call("Select");
    const ole::OleAuto window = excel.getObject("ActiveWindow");
    window.put("SplitRow", 1);
    window.put("FreezePanes", true);

    excel.put("ScreenUpdating", true);
    excel.put("Visible", true);
    excel.put("WindowState", xlMaximized);
}

// A struct of the other suite, made through its service manager.
ole::OleAuto unoStruct(const ole::OleAuto& manager, const char* type)
{
    return manager.callObject("Bridge_GetStruct", {type});
}

// The other suite takes every row; the selection is not looked at.
void toOtherSuite(const ole::OleAuto& manager, GridData& grid)
{
    const int columns = grid.columnCount();
    const ole::OleAuto desktop = manager.callObject("createInstance", {"com.sun.star.frame.Desktop"});
    const ole::OleAuto hidden = unoStruct(manager, "com.sun.star.beans.PropertyValue");
    hidden.put("Name", "Hidden");
    hidden.put("Value", true);
    ole::VariantArray loadArgs{1, 1, {ole::Variant(hidden.dispatch())}};
    const ole::OleAuto doc =
        desktop.callObject("loadComponentFromURL", {"private:factory/scalc", "_blank", 0, ole::Variant(loadArgs)});
    const ole::OleAuto sheet = doc.callObject("getSheets").callObject("getByIndex", {0});
    const ole::OleAuto controller = doc.callObject("getCurrentController");
    const ole::OleAuto frame = controller.callObject("getFrame");
    const ole::OleAuto dispatcher = manager.callObject("createInstance", {"com.sun.star.frame.DispatchHelper"});

    auto bottomLine = [&](int row) {
        for (int c = 0; c < columns; ++c) {
            const ole::OleAuto line = unoStruct(manager, "com.sun.star.table.BorderLine");
            line.put("OuterLineWidth", 35);
            sheet.callObject("getCellByPosition", {c, row}).put("BottomBorder", ole::Variant(line.dispatch()));
        }
    };
    for (int c = 0; c < columns; ++c) {
        const ole::OleAuto cell = sheet.callObject("getCellByPosition", {c, 0});
        cell.call("setString", {grid.header(c)});
        cell.put("CharWeight", 150.0);
    }
    bottomLine(0);

    int nextRow = 1;  // 0-based: the row under the headers
    if (QClipboard* cb = clipboard()) {
        Blocks blocks("\r", false, [&](const std::string& text, int lines) {
            cb->setText(toQString(text));
            controller.call("select", {sheet.callObject("getCellByPosition", {0, nextRow}).dispatch()});
            dispatcher.call("executeDispatch", {frame.dispatch(), ".uno:Paste", "", 0, ole::Variant(ole::VariantArray{})});
            nextRow += lines;
            cb->clear();
        });
        forEachRow(grid, columns, Rows::All,
                   [&](const std::vector<std::string>& texts) { blocks.add(rowLine(texts)); });
        blocks.flush();
    }
    if (nextRow > 1) bottomLine(nextRow - 1);

    const ole::OleAuto cols = sheet.callObject("getColumns");
    for (int c = 0; c < columns; ++c) cols.callObject("getByIndex", {c}).put("OptimalWidth", true);
    controller.call("freezeAtPosition", {0, 1});
    frame.callObject("getContainerWindow").call("setVisible", {true});
}

}  // namespace

std::string rowLine(const std::vector<std::string>& texts)
{
    std::string line;
    for (const std::string& raw : texts) {
        std::string_view t = raw;
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        if (!t.empty() && t.front() == '"') line += ' ';
        for (size_t i = 0; i < t.size(); ++i) {
            const char ch = t[i];
            if (ch == '\r' || ch == '\n') {
                if (ch == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
                line += " ; ";
            } else if (ch == '\t') {
                line += ' ';
            } else {
                line += ch;
            }
        }
        line += '\t';
    }
    return line;
}

int pumpInterval(int rows) { return std::clamp(rows / 100, 1, 100); }

void resetReachability() { reach() = Reachability{}; }

}  // namespace exporting

void exportGridToSpreadsheet(GridData& grid)
{
    using namespace exporting;
    if (grid.columnCount() <= 0 || grid.rowCount() <= 0) return;
    Reachability& r = reach();
    if (r.spreadsheet == Reach::No && r.otherSuite == Reach::No) return;

    const uint32_t saved = grid.currentRecord();
    if (r.spreadsheet != Reach::No) {
        const ole::OleAuto excel = createIfRegistered(ole::kSpreadsheetProgId);
        r.spreadsheet = excel.isNull() ? Reach::No : Reach::Yes;
        if (!excel.isNull()) {
            toSpreadsheet(excel, grid);
            grid.restore(saved);
            return;
        }
    }
    if (r.otherSuite != Reach::No) {
        const ole::OleAuto manager = createIfRegistered(kOtherSuiteProgId);
        r.otherSuite = manager.isNull() ? Reach::No : Reach::Yes;
        if (!manager.isNull()) {
            toOtherSuite(manager, grid);
            grid.restore(saved);
            return;
        }
    }
    MSGALERT("No spreadsheet software installed", "Alert");
}

}  // namespace gui
