// The native side of TXBrowse (private to the kit and its tests): the row
// map, the model over the table, the view and its painters.
#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/xbrowse.h"

namespace rdd {
class Table;
}

namespace gui {

// List positions (rows from 0) to record numbers of a table's visible
// records, in the table's order, and back.
class RowMap {
public:
    // Walks the table from its first visible record to its end, then puts it
    // back on the record it stood on.
    void build(rdd::Table& table);
    void clear();

    int size() const { return static_cast<int>(recnos_.size()); }
    std::uint32_t recno(int row) const { return row >= 0 && row < size() ? recnos_[size_t(row)] : 0; }
    // The row of recno, -1 when it is not listed.
    int rowOf(std::uint32_t recno) const;

    // Whether the map was built from this table with this record count.
    bool builtFrom(const rdd::Table* table, std::uint32_t count) const
    {
        return table == table_ && count == count_;
    }

private:
    std::vector<std::uint32_t> recnos_;
    bool ascending_ = true;                      // record order: rowOf by binary search
    std::unordered_map<std::uint32_t, int> rows_;  // otherwise
    const rdd::Table* table_ = nullptr;
    std::uint32_t count_ = 0;
};

// The rows of a grid's table as a read-only model: one row per listed
// record, one column per grid column. Display texts are read once per row
// and kept until the next paint of the grid (dropTexts()).
class BrowseModel : public QAbstractTableModel {
public:
    explicit BrowseModel(TXBrowse* api, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The table under the grid's alias, or null.
    rdd::Table* table() const;
    // Maps the rows again when the table behind the alias has changed (or
    // always, with force), telling the view which rows came or went.
    void sync(bool force = false);
    // Whether a sync would map again.
    bool stale() const;

    const RowMap& map() const { return map_; }
    // The row of the table's current record, -1 when none.
    int currentRow() const;
    // Reads the texts of rows first..last in one pass over the table.
    void fetch(int first, int last) const;
    void dropTexts() { texts_.clear(); }
    // The columns' texts for the record the table stands on.
    std::vector<std::string> currentTexts() const;

    // Column added or widths to be taken again (columns are fixed after
    // createFromCode; this is for that call).
    void columnsChanged();

private:
    const std::vector<QString>* textsOf(int row) const;

    TXBrowse* api_;
    RowMap map_;
    mutable std::unordered_map<int, std::vector<QString>> texts_;
    mutable bool sawDeleted_ = false;  // a mapped record was found deleted
};

// The grid's window.
class BrowseView : public QTableView {
public:
    BrowseView(QWidget* parent, std::unique_ptr<TXBrowse> api);
    ~BrowseView() override;

    TXBrowse* api() const { return api_.get(); }
    BrowseModel* browseModel() const { return model_; }

    // createFromCode(): columns, widths, bars, row height; shows the view.
    void create();

    // Colours of a row as painted now (highlight and selection included).
    RowColours coloursOf(int row) const;
    bool isSelectedRow(int row) const;
    int pageRows() const;

    // The moves of the keys and the mouse: to row, then the selection rule.
    enum class Select { Only, Toggle, Range, Extend, Keep };
    void moveTo(int row, Select how);

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    friend class BrowseDelegate;
    void ensureRowVisible(int row);
    void scrollColumns(int direction);
    void headerMenu(const QPoint& pos);
    void clickRow(int row, Qt::KeyboardModifiers mods);
    void paintFiller(QPainter& p);

    std::unique_ptr<TXBrowse> api_;
    BrowseModel* model_ = nullptr;
    int wheelRest_ = 0;
    // While painting: the current row and the selected records.
    bool painting_ = false;
    int paintCurrent_ = -1;
    std::unordered_set<std::uint32_t> paintSelected_;
};

// The record-selector column: a marker at the current row.
class RecordSelector : public QHeaderView {
public:
    explicit RecordSelector(BrowseView* view);
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    BrowseView* view_;
};

// Paints a data cell: its row's colours, its text, the row divider.
class BrowseDelegate : public QStyledItemDelegate {
public:
    explicit BrowseDelegate(BrowseView* view) : QStyledItemDelegate(view), view_(view) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    BrowseView* view_;
};

// CellPainter over a QPainter: the grid font until another is selected.
class QtCellPainter : public CellPainter {
public:
    QtCellPainter(QPainter& painter, const TFont& gridFont)
        : painter_(painter), font_(gridFont), gridFont_(gridFont.isNull() ? painter.font() : qfontOf(gridFont))
    {
    }
    void drawText(std::string_view text, const CellCoords& rect) override;
    TFont selectFont(const TFont& font) override;

private:
    QPainter& painter_;
    TFont font_;
    QFont gridFont_;
};

// The text of a field of the current record in the grid's default form.
std::string defaultFieldText(rdd::Table& table, int field);

class GridData;
// The grid as its report and export read it.
std::unique_ptr<GridData> makeGridData(BrowseView& view);

}  // namespace gui
