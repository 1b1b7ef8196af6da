// A grid's report and spreadsheet export: the grid as GridData.
//
// Kept apart from the rest of the grid so that programs which never print or
// export a grid do not pull in the report code.
#include <QHeaderView>

#include "platform/gui/grid_data.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/xbrowse_p.h"
#include "platform/rdd/table.h"

namespace gui {

namespace {

// A GridData view of a live grid. Its columns are the shown ones in the user's display order,
// fixed at construction, and its rows are walked by moving the grid's table directly.
class BrowseGridData : public GridData {
public:
    explicit BrowseGridData(BrowseView& view) : view_(view), model_(*view.browseModel())
    {
        QHeaderView* h = view.horizontalHeader();
        for (int vi = 0; vi < h->count(); ++vi) {
            // Visual positions are mapped to logical columns and hidden ones are skipped, so
            // report column n is the nth shown column.
            const int logical = h->logicalIndex(vi);
            if (!h->isSectionHidden(logical)) columns_.push_back(logical);
        }
    }

    int columnCount() const override { return static_cast<int>(columns_.size()); }
    std::string header(int column) const override
    {
        const TXBrwColumn* c = col(column);
        return c ? c->header() : std::string();
    }
    int widthInChars(int column) const override
    {
        const TXBrwColumn* c = col(column);
        return c ? c->widthInChars() : 0;
    }

    int rowCount() override
    {
        // The model is synced first, so the count matches the table as it stands.
        model_.sync();
        return model_.map().size();
    }
    std::vector<uint32_t> selection() const override { return view_.api()->aSelected(); }

    bool goFirst() override
    {
        rdd::Table* t = model_.table();
        if (!t) return false;
        t->goTop();
        // Returns false when the table has no rows to visit.
        return !t->eof();
    }
    bool goNext() override
    {
        rdd::Table* t = model_.table();
        // At end of file there is no next record to move to.
        if (!t || t->eof()) return false;
        t->skip(1);
        return !t->eof();
    }
    bool goRecord(uint32_t recno) override
    {
        rdd::Table* t = model_.table();
        return t && t->goTo(recno);
    }
    std::string cellText(int column) override
    {
        const TXBrwColumn* c = col(column);
        return c ? c->text() : std::string();
    }

    uint32_t currentRecord() override
    {
        rdd::Table* t = model_.table();
        return t ? t->recNo() : 0;
    }
    void restore(uint32_t recno) override
    {
        // Puts the table back on recno and re-syncs. It then repaints the cells and the record
        // selector, and returns focus to the grid.
        if (rdd::Table* t = model_.table()) t->goTo(recno);
        model_.sync();
        view_.viewport()->update();
        view_.verticalHeader()->viewport()->update();
        view_.setFocus(Qt::OtherFocusReason);
    }

    std::string windowTitle() const override { return fromQString(view_.window()->windowTitle()); }

private:
    const TXBrwColumn* col(int column) const
    {
        if (column < 0 || column >= columnCount()) return nullptr;
        // The report column maps back to the grid's logical column; an out-of-range one gives
        // null.
        return view_.api()->column(columns_[size_t(column)]);
    }

    BrowseView& view_;
    BrowseModel& model_;
    std::vector<int> columns_;  // logical indexes in the user's order
};

}  // namespace

std::unique_ptr<GridData> makeGridData(BrowseView& view) { return std::make_unique<BrowseGridData>(view); }

void TXBrowse::Report()
{
    // Nothing is printed or exported until createFromCode has built the grid.
    if (!view_ || !created_) return;
    BrowseGridData data(*view_);
    printGridReport(data);
}

void TXBrowse::ToExcel()
{
    if (!view_ || !created_) return;
    BrowseGridData data(*view_);
    exportGridToSpreadsheet(data);
}

}  // namespace gui
