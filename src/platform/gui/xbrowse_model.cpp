// The row map and the model of a grid.
#include <algorithm>
#include <cstdio>

#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/xbrowse_p.h"
#include "platform/rdd/workarea.h"
#include "platform/xbase/date.h"
#include "platform/xbase/numtext.h"
#include "platform/xbase/settings.h"

namespace gui {

namespace {

// Puts the table back where it stood: on a record, or at its end.
void putBack(rdd::Table& t, std::uint32_t recno, bool atEnd)
{
    if (atEnd) t.goTo(0);
    else t.goTo(recno);
}

std::string padded(std::string s, size_t width)
{
    // This only lengthens: text already at or over the width comes back whole and uncut.
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

}  // namespace

// Walks the table from the top in its current order, recording each record number by row. The
// table's position is restored afterwards.
void RowMap::build(rdd::Table& table)
{
    clear();
    const std::uint32_t saved = table.recNo();
    const bool atEnd = table.eof();
    table.goTop();
    std::uint32_t previous = 0;
    while (!table.eof()) {
        const std::uint32_t r = table.recNo();
        // A record number not above the previous one means the order is not by record number, so
        // rowOf stops using binary search.
        if (r <= previous) ascending_ = false;
        previous = r;
        recnos_.push_back(r);
        table.skip(1);
    }
    // rows_ is filled only for non-ascending orders. Ascending ones binary-search recnos_ and skip
    // the extra lookup table.
    if (!ascending_)
        for (size_t i = 0; i < recnos_.size(); ++i) rows_.emplace(recnos_[i], static_cast<int>(i));
    putBack(table, saved, atEnd);
    table_ = &table;
    // Keeps the table and its record count from build time; stale passes the current ones to
    // builtFrom.
    count_ = table.recCount();
}

void RowMap::clear()
{
    recnos_.clear();
    rows_.clear();
    ascending_ = true;
    table_ = nullptr;
    count_ = 0;
}

int RowMap::rowOf(std::uint32_t recno) const
{
    if (ascending_) {
        // Example: with recnos_ {2,5,9}, recno 5 gives row 1, while recno 6 lands on 9 and gives
        // -1.
        auto it = std::lower_bound(recnos_.begin(), recnos_.end(), recno);
        return it != recnos_.end() && *it == recno ? static_cast<int>(it - recnos_.begin()) : -1;
    }
    auto it = rows_.find(recno);
    return it == rows_.end() ? -1 : it->second;
}

std::string defaultFieldText(rdd::Table& table, int field)
{
    const auto& fields = table.header().schema.fields;
    // An out-of-range field index yields an empty string.
    if (field < 0 || field >= static_cast<int>(fields.size())) return {};
    const rdd::FieldDesc& f = fields[size_t(field)];
    const xbase::Value v = table.fieldGetAt(field);
    switch (f.type) {
    case 'C':
    case 'V':
        // Character fields are padded with spaces to the field length. A value of another type
        // shows as blanks of that length.
        return padded(std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string(), f.length);
    case 'N':
    case 'F': {
        std::string out;
        xbase::numberFieldText(std::holds_alternative<double>(v) ? std::get<double>(v) : 0.0, f.length, f.decimals,
                               out);
        return out;
    }
    case 'I':
    case 'Y':
    case 'B': {
        const int dec = f.type == 'I' ? 0 : f.type == 'Y' ? 4 : f.decimals;
        std::string out;
        xbase::numberFieldText(std::holds_alternative<double>(v) ? std::get<double>(v) : 0.0, 20, dec, out);
        return out;
    }
    case 'D':
        return xbase::dtoc(std::holds_alternative<xbase::Date>(v) ? std::get<xbase::Date>(v) : xbase::Date());
    case 'T': {
        // A missing datetime shows as blanks as wide as a date plus nine characters: a space and
        // hh:mm:ss.
        if (!std::holds_alternative<xbase::DateTime>(v)) return padded({}, xbase::dtoc(xbase::Date()).size() + 9);
        const auto dt = std::get<xbase::DateTime>(v);
        const xbase::Date d = dt.julian ? xbase::Date::fromJulian(dt.julian) : xbase::Date();
        if (d.isEmpty()) return padded(xbase::dtoc(d), xbase::dtoc(d).size() + 9);
        char time[16];
        // millis is split into hours, minutes and seconds. For example, 45296000 ms is 45296 s,
        // printed as 12:34:56.
        const int s = dt.millis / 1000;
        std::snprintf(time, sizeof time, " %02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
        return xbase::dtoc(d) + time;
    }
    case 'L':
        // Only a stored true shows T; anything else, a missing value included, shows F.
        return std::holds_alternative<bool>(v) && std::get<bool>(v) ? "T" : "F";
    case 'M':
        return "<Memo>";
    default:
        // Unknown field types show as blanks, at most 20 wide.
        return padded({}, std::min<size_t>(f.length, 20));
    }
}

BrowseModel::BrowseModel(TXBrowse* api, QObject* parent) : QAbstractTableModel(parent), api_(api) {}

rdd::Table* BrowseModel::table() const
{
    rdd::WorkArea* area = rdd::findAlias(api_->alias_);
    return area ? area->table() : nullptr;
}

bool BrowseModel::stale() const
{
    rdd::Table* t = table();
    // With no table, the model is stale only while it still holds rows, so the next sync removes
    // them.
    if (!t) return map_.size() > 0;
    // The model is also stale after a fetch met a hidden deleted record or one that was gone.
    return sawDeleted_ || !map_.builtFrom(t, t->recCount());
}

void BrowseModel::sync(bool force)
{
    // An unforced call returns at once while the map still matches the table.
    if (!force && !stale()) return;
    const int before = map_.size();
    RowMap fresh;
    if (rdd::Table* t = table()) fresh.build(*t);
    const int after = fresh.size();
    sawDeleted_ = false;
    // Cached row texts were keyed to the old map's rows, so they are dropped.
    texts_.clear();
    // Rows are told as appended or removed at the end, so the columns keep
    // the user's order, widths and hidden state (a reset would undo them).
    if (after > before) {
        beginInsertRows(QModelIndex(), before, after - 1);
        map_ = std::move(fresh);
        endInsertRows();
    } else if (after < before) {
        beginRemoveRows(QModelIndex(), after, before - 1);
        map_ = std::move(fresh);
        endRemoveRows();
    } else {
        map_ = std::move(fresh);
        // With the same count, all cells are reported changed, because each row may now hold a
        // different record.
        if (after > 0) emit dataChanged(index(0, 0), index(after - 1, columnCount() - 1));
    }
}

int BrowseModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : map_.size(); }

int BrowseModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(api_->columns_.size());
}

int BrowseModel::currentRow() const
{
    rdd::Table* t = table();
    if (!t || t->eof()) return -1;
    // Returns -1 at end of file or when the current record is not in the map.
    return map_.rowOf(t->recNo());
}

std::vector<std::string> BrowseModel::currentTexts() const
{
    std::vector<std::string> out;
    out.reserve(api_->columns_.size());
    // Each column's text is read at the table's current record, so callers position the table
    // first.
    for (const auto& c : api_->columns_) out.push_back(c->text());
    return out;
}

void BrowseModel::fetch(int first, int last) const
{
    first = std::max(first, 0);
    last = std::min(last, map_.size() - 1);
    bool missing = false;
    // Nothing is done when every row in range is cached. Otherwise only the missing rows are read,
    // and the table's position is restored.
    for (int r = first; r <= last && !missing; ++r) missing = !texts_.count(r);
    if (!missing) return;
    rdd::Table* t = table();
    if (!t) return;
    const std::uint32_t saved = t->recNo();
    const bool atEnd = t->eof();
    const bool hidden = xbase::settings().deletedHidden;
    for (int r = first; r <= last; ++r) {
        if (texts_.count(r)) continue;
        std::vector<QString> row;
        if (t->goTo(map_.recno(r))) {
            // A deleted record that the settings hide marks the model stale, so the next sync maps
            // without it.
            if (hidden && t->deleted()) sawDeleted_ = true;
            for (std::string& s : currentTexts()) row.push_back(toQString(s));
        } else {
            // The record is gone (the table changed under the grid).
            sawDeleted_ = true;
            // One empty string per column keeps the row cached and the cells blank.
            row.resize(api_->columns_.size());
        }
        texts_.emplace(r, std::move(row));
    }
    putBack(*t, saved, atEnd);
}

const std::vector<QString>* BrowseModel::textsOf(int row) const
{
    auto it = texts_.find(row);
    if (it == texts_.end()) {
        // An uncached row is read on its own, through fetch, which moves the table and puts it
        // back.
        fetch(row, row);
        it = texts_.find(row);
    }
    return it == texts_.end() ? nullptr : &it->second;
}

QVariant BrowseModel::data(const QModelIndex& index, int role) const
{
    // Indexes past the map or the columns give no data.
    if (!index.isValid() || index.row() >= map_.size() || index.column() >= columnCount()) return {};
    const TXBrwColumn& col = *api_->columns_[size_t(index.column())];
    switch (role) {
    case Qt::DisplayRole: {
        const std::vector<QString>* row = textsOf(index.row());
        if (!row || size_t(index.column()) >= row->size()) return QString();
        return (*row)[size_t(index.column())];
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter | (col.rightAligned_ ? Qt::AlignRight : Qt::AlignLeft));
    default:
        return {};
    }
}

QVariant BrowseModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    switch (role) {
    case Qt::DisplayRole:
        return toQString(api_->columns_[size_t(section)]->header_);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignLeft);
    default:
        return {};
    }
}

void BrowseModel::columnsChanged()
{
    // A full reset is used because the set of columns itself changes; the cached texts go with it.
    beginResetModel();
    texts_.clear();
    endResetModel();
}

}  // namespace gui
