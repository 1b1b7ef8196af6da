// The grid's window: layout, painting, keys and mouse.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/window.h"
#include "platform/gui/window_p.h"
#include "platform/gui/xbrowse_p.h"
#include "platform/rdd/table.h"

namespace gui {

namespace {

// Counts the beeps from typed characters; testing::browseBeeps reads it.
int g_beeps = 0;

constexpr int kDividerColour = 0x808080;  // RGB(128,128,128)
constexpr int kTextPadding = 3;            // each side of a cell's text
// The record selector column's width in pixels, used by RecordSelector::sizeHint.
constexpr int kSelectorWidth = 25;

// The Windows key code of a key the grid leaves to bKeyDown; 0 for none.
int virtualKey(const QKeyEvent* e)
{
    const int k = e->key();
    // Letters and digits map to ASCII codes. Qt reports the same key with or without Shift, so
    // Key_C always gives 'C'.
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
    // Function keys keep their order, so F5 gives VK_F1 + 4.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
    switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: break;
    }
    // Other characters: their code when they are plain ASCII.
    const QString t = e->text();
    // Printable ASCII other than space passes through as its code; for example, ';' gives 59.
    if (t.size() == 1 && t.at(0).unicode() > 32 && t.at(0).unicode() < 127) return t.at(0).unicode();
    return 0;
}

int keyFlags(Qt::KeyboardModifiers mods)
{
    int f = 0;
    if (mods & Qt::ShiftModifier) f |= MK_SHIFT;
    if (mods & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

bool typedCharacter(const QKeyEvent* e)
{
    const QString t = e->text();
    // Ctrl or Alt combinations count as shortcuts, not typing.
    if (t.isEmpty() || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return false;
    const char16_t c = t.at(0).unicode();
    // Control characters and DEL do not count as typed.
    return c >= 32 && c != 127;
}

}  // namespace

namespace testing {
int browseBeeps() { return g_beeps; }
}  // namespace testing

BrowseView::BrowseView(QWidget* parent, std::unique_ptr<TXBrowse> api) : QTableView(parent), api_(std::move(api))
{
    // The back-pointer is set first, so the model and SetColor below can reach the view.
    api_->view_ = this;
    // The grid stays hidden until create has laid it out.
    hide();
    model_ = new BrowseModel(api_.get(), this);
    // RecordSelector replaces the vertical header before the model is set, so it is the header
    // that gets the model.
    setVerticalHeader(new RecordSelector(this));
    setModel(model_);
    setItemDelegate(new BrowseDelegate(this));
    // Qt's own selection is off. Row highlighting comes from coloursOf and api_->selected_.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setFrameShape(QFrame::NoFrame);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setAutoScroll(false);
    setDragEnabled(false);
    setFocusPolicy(Qt::StrongFocus);
    // Vertical scrolling moves by whole rows, so the scroll bar value is a row number, which
    // ensureRowVisible relies on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSortingEnabled(false);
    // Applies the stored colours now that view_ is set.
    api_->SetColor(api_->textColour_, api_->backColour_);
}

BrowseView::~BrowseView()
{
    // The model reads through the grid's columns: it goes before them.
    setModel(nullptr);
    delete model_;
    model_ = nullptr;
    // Clears the back-pointer, so TXBrowse methods act as if no view exists.
    if (api_) api_->view_ = nullptr;
}

void BrowseView::create()
{
    // Uses the grid's font, or the application font when none was given.
    const QFont f = api_->font_.isNull() ? QApplication::font() : qfontOf(api_->font_);
    setFont(f);
    horizontalHeader()->setFont(f);
    const QFontMetrics fm(f);

    // Columns may have been added since construction, so the model is reset and its rows are
    // rebuilt.
    model_->columnsChanged();
    model_->sync(true);

    QHeaderView* h = horizontalHeader();
    h->setVisible(api_->lHeader);
    h->setSectionsMovable(true);
    // Header clicks do nothing. Sections can still be moved, and a right-click opens headerMenu.
    h->setSectionsClickable(false);
    h->setHighlightSections(false);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    h->setMinimumSectionSize(4);
    h->setStretchLastSection(false);
    h->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(h, &QHeaderView::customContextMenuRequested, this, [this](const QPoint& p) { headerMenu(p); });

    // Each column as wide as the wider of its header and its text (that many
    // capital B's), plus the padding.
    const int b = fm.horizontalAdvance(QLatin1Char('B'));
    // Text widths sample the current record, one string per column. For example, a 10-character
    // value with an 8-pixel B measures 80 pixels; that beats a 50-pixel header, so the column is
    // 86 wide.
    const std::vector<std::string> sample = model_->currentTexts();
    for (int c = 0; c < api_->columnCount(); ++c) {
        const int header = fm.horizontalAdvance(toQString(api_->columns_[size_t(c)]->header_));
        const int text = int(sample[size_t(c)].size()) * b;
        h->resizeSection(c, std::max(header, text) + 2 * kTextPadding);
    }
    h->setFixedHeight(fm.height() + 6);

    const bool divider = api_->nRowDividerStyle == LINESTYLE_DARKGRAY;
    // The row height is the font height plus 2, plus 1 more for the divider line drawn at each
    // row's bottom.
    const int rowHeight = fm.height() + 2 + (divider ? 1 : 0);
    QHeaderView* v = verticalHeader();
    v->setMinimumSectionSize(1);
    v->setSectionResizeMode(QHeaderView::Fixed);
    v->setDefaultSectionSize(rowHeight);
    v->setVisible(api_->lRecordSelector);
    v->setSectionsClickable(true);
    v->setHighlightSections(false);
    // Pressing a selector section acts as a click on that row, with the modifiers held at the
    // time.
    connect(v, &QHeaderView::sectionPressed, this,
            [this](int row) { clickRow(row, QApplication::keyboardModifiers()); });

    setHorizontalScrollBarPolicy(api_->lHScroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(api_->lVScroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    show();
    // Geometry is brought up to date before the current row is scrolled into view.
    updateGeometries();
    ensureRowVisible(model_->currentRow());
}

int BrowseView::pageRows() const
{
    const int h = verticalHeader()->defaultSectionSize();
    // Counts whole rows only, never fewer than one; a 100-pixel viewport with 18-pixel rows gives
    // 5.
    return h > 0 ? std::max(1, viewport()->height() / h) : 1;
}

bool BrowseView::isSelectedRow(int row) const
{
    if (api_->nMarqueeStyle != MARQSTYLE_HIGHLROWMS) return false;
    const std::uint32_t r = model_->map().recno(row);
    // Record number 0 is never selected.
    if (!r) return false;
    // While painting, the selection snapshot taken in paintEvent is used instead of the live list.
    if (painting_) return paintSelected_.count(r) > 0;
    return std::find(api_->selected_.begin(), api_->selected_.end(), r) != api_->selected_.end();
}

RowColours BrowseView::coloursOf(int row) const
{
    const bool focus = hasFocus();
    bool highlighted;
    // Multi-selection grids highlight their selected rows. Other grids highlight only the current
    // row, taken from the snapshot while painting.
    if (api_->nMarqueeStyle == MARQSTYLE_HIGHLROWMS) highlighted = isSelectedRow(row);
    else highlighted = row >= 0 && row == (painting_ ? paintCurrent_ : model_->currentRow());
    RowColours c;
    if (highlighted) {
        // Highlight colours come from the user's rule for the focused or unfocused case when one
        // is set. Otherwise the system highlight colours are used with focus, and the inactive
        // caption colours without it.
        const auto& rule = focus ? api_->bClrSelFocus : api_->bClrSel;
        if (rule) {
            guarded("grid colours", [&] { c = rule(); });
        } else if (focus) {
            c = {GetSysColor(COLOR_HIGHLIGHTTEXT), GetSysColor(COLOR_HIGHLIGHT)};
        } else {
            c = {GetSysColor(COLOR_INACTIVECAPTIONTEXT), GetSysColor(COLOR_INACTIVECAPTION)};
        }
        return c;
    }
    c = {api_->textColour_, api_->backColour_};
    // bClrStd is given a 1-based row number.
    if (api_->bClrStd) guarded("grid colours", [&] { c = api_->bClrStd(row + 1); });
    return c;
}

void BrowseView::ensureRowVisible(int row)
{
    if (row < 0) return;
    updateGeometries();
    QScrollBar* sb = verticalScrollBar();
    const int top = sb->value();
    const int page = pageRows();
    // The scroll value counts rows. With top 10 and a page of 5, row 17 sets the value to 13, and
    // row 12 leaves it alone.
    if (row < top) sb->setValue(row);
    else if (row >= top + page) sb->setValue(row - page + 1);
}

void BrowseView::moveTo(int row, Select how)
{
    model_->sync();
    const RowMap& map = model_->map();
    const int n = map.size();
    rdd::Table* t = model_->table();
    if (n == 0 || !t) return;
    // The target is clamped into the map, so callers may pass rows past either end.
    row = std::clamp(row, 0, n - 1);
    // The row being left is read before the table moves; Range and Extend use it as their anchor.
    const int from = model_->currentRow();
    t->goTo(map.recno(row));

    if (api_->nMarqueeStyle == MARQSTYLE_HIGHLROWMS) {
        std::vector<std::uint32_t>& sel = api_->selected_;
        const std::uint32_t r = map.recno(row);
        switch (how) {
        case Select::Only:
            // Only: the selection becomes this one record.
            sel.assign(1, r);
            break;
        case Select::Toggle: {
            auto it = std::find(sel.begin(), sel.end(), r);
            if (it != sel.end()) sel.erase(it);
            else sel.push_back(r);
            break;
        }
        case Select::Range: {
            // Range runs from the last record added, or from the row left when nothing is
            // selected, to the target. A last record no longer in the map anchors at the target
            // itself.
            int anchor = sel.empty() ? from : map.rowOf(sel.back());
            if (anchor < 0) anchor = row;
            sel.clear();
            for (int i = std::min(anchor, row); i <= std::max(anchor, row); ++i) sel.push_back(map.recno(i));
            break;
        }
        case Select::Extend: {
            // Extend (Shift+Up/Down): when the row does not change, an empty selection gets only
            // the current record.
            if (from < 0 || from == row) {
                if (sel.empty()) sel.push_back(r);
                break;
            }
            const std::uint32_t left = map.recno(from);
            // The row left joins an empty selection first, so Shift+Down from row 3 selects rows 3
            // and 4.
            if (sel.empty()) sel.push_back(left);
            // Moving back over the selection takes out the row added last.
            if (sel.size() >= 2 && sel.back() == left && sel[sel.size() - 2] == r) sel.pop_back();
            else if (std::find(sel.begin(), sel.end(), r) == sel.end()) sel.push_back(r);
            break;
        }
        // Keep moves the current row without touching the selection; the wheel uses it.
        case Select::Keep:
            break;
        }
    }
    ensureRowVisible(row);
    viewport()->update();
    verticalHeader()->viewport()->update();
}

void BrowseView::clickRow(int row, Qt::KeyboardModifiers mods)
{
    if (row < 0) return;
    Select how = Select::Only;
    // Ctrl toggles and Shift selects a range only in multi-selection grids. Elsewhere a click just
    // moves the current row.
    if (api_->nMarqueeStyle == MARQSTYLE_HIGHLROWMS) {
        if (mods & Qt::ControlModifier) how = Select::Toggle;
        else if (mods & Qt::ShiftModifier) how = Select::Range;
    }
    moveTo(row, how);
}

void BrowseView::scrollColumns(int direction)
{
    QHeaderView* h = horizontalHeader();
    QScrollBar* sb = horizontalScrollBar();
    const int count = h->count();
    // Finds the column now at the left edge; with none there, nothing scrolls.
    int first = h->visualIndexAt(0);
    if (first < 0) return;
    int target = first;
    // Right moves to the next shown column; past the last one, it scrolls fully right.
    if (direction > 0) {
        do ++target;
        while (target < count && h->isSectionHidden(h->logicalIndex(target)));
        if (target >= count) {
            sb->setValue(sb->maximum());
            return;
        }
    } else if (h->sectionViewportPosition(h->logicalIndex(first)) >= 0) {
        do --target;
        while (target >= 0 && h->isSectionHidden(h->logicalIndex(target)));
        if (target < 0) {
            sb->setValue(0);
            return;
        }
    }
    // Horizontal scrolling is per pixel, so the value is the column's pixel offset.
    sb->setValue(h->sectionPosition(h->logicalIndex(target)));
}

void BrowseView::headerMenu(const QPoint& pos)
{
    QHeaderView* h = horizontalHeader();
    QMenu menu(this);
    int shown = 0;
    // Counts the shown columns.
    for (int i = 0; i < h->count(); ++i) shown += h->isSectionHidden(i) ? 0 : 1;
    for (int vi = 0; vi < h->count(); ++vi) {
        const int logical = h->logicalIndex(vi);
        // Menu entries follow the columns in the user's display order.
        QAction* a = menu.addAction(toQString(api_->columns_[size_t(logical)]->header_));
        a->setCheckable(true);
        a->setChecked(!h->isSectionHidden(logical));
        // The last column shown stays: a grid without columns could not get one back.
        a->setEnabled(!(a->isChecked() && shown == 1));
        connect(a, &QAction::toggled, this, [this, h, logical](bool on) {
            h->setSectionHidden(logical, !on);
            viewport()->update();
        });
    }
    // The menu runs modally, and its actions and their connections are destroyed with it.
    menu.exec(h->mapToGlobal(pos));
}

void BrowseView::paintEvent(QPaintEvent* e)
{
    if (model_->stale()) {
        // The table changed under the grid: map again once this paint is done.
        QTimer::singleShot(0, this, [this] {
            model_->sync();
            viewport()->update();
            verticalHeader()->viewport()->update();
        });
    }
    // The current row and the selection are snapshotted once per paint, so every cell and the
    // filler use the same values.
    painting_ = true;
    paintCurrent_ = model_->currentRow();
    paintSelected_.clear();
    if (api_->nMarqueeStyle == MARQSTYLE_HIGHLROWMS)
        paintSelected_.insert(api_->selected_.begin(), api_->selected_.end());
    // Rows in the exposed area are fetched in one pass before Qt paints, so each cell's data comes
    // from the cache.
    model_->dropTexts();
    const int first = std::max(0, rowAt(e->rect().top()));
    int last = rowAt(e->rect().bottom());
    // An exposed area below the last row reads up to the last row.
    if (last < 0) last = model_->map().size() - 1;
    model_->fetch(first, last);

    QTableView::paintEvent(e);

    QPainter p(viewport());
    paintFiller(p);
    // The snapshot is cleared last, so coloursOf goes back to live values.
    paintSelected_.clear();
    painting_ = false;
}

void BrowseView::paintFiller(QPainter& p)
{
    const int rows = model_->map().size();
    if (rows == 0) return;
    QHeaderView* h = horizontalHeader();
    int right = 0;
    // right is the rightmost pixel of any shown column in the viewport.
    for (int i = 0; i < h->count(); ++i)
        if (!h->isSectionHidden(i)) right = std::max(right, h->sectionViewportPosition(i) + h->sectionSize(i));
    const int width = viewport()->width();
    const int rowH = verticalHeader()->defaultSectionSize();
    const bool divider = api_->nRowDividerStyle == LINESTYLE_DARKGRAY;
    const int first = std::max(0, rowAt(0));
    int last = rowAt(viewport()->height() - 1);
    if (last < 0) last = rows - 1;
    // The rows run on across the grid's width past the last column.
    if (right < width) {
        for (int r = first; r <= last; ++r) {
            const int y = rowViewportPosition(r);
            const RowColours c = coloursOf(r);
            // Each row's background, and its divider, are extended from the last column to the
            // viewport's right edge.
            p.fillRect(QRect(right, y, width - right, rowH - (divider ? 1 : 0)), toQColor(c.back));
            if (divider) p.fillRect(QRect(right, y + rowH - 1, width - right, 1), toQColor(kDividerColour));
        }
    }
    // The current row of a multi-selection grid carries a dotted frame.
    if (api_->nMarqueeStyle == MARQSTYLE_HIGHLROWMS && paintCurrent_ >= first && paintCurrent_ <= last) {
        const int y = rowViewportPosition(paintCurrent_);
        const RowColours c = coloursOf(paintCurrent_);
        QPen pen(toQColor(c.text));
        pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The dotted frame spans the viewport width. It is inset one pixel so it stays inside the
        // row and above the divider.
        p.drawRect(QRect(0, y, std::min(width, std::max(right, width)) - 1, rowH - (divider ? 1 : 0) - 1));
    }
}

void BrowseView::keyPressEvent(QKeyEvent* e)
{
    // Syncs first, so the row count and the current row match the table.
    model_->sync();
    const int n = model_->map().size();
    const int cur = model_->currentRow();
    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool multi = api_->nMarqueeStyle == MARQSTYLE_HIGHLROWMS;
    switch (e->key()) {
    case Qt::Key_Up:
        // With no current row, Up and Down start at the top; moveTo clamps at either end.
        moveTo(cur < 0 ? 0 : cur - 1, shift && multi ? Select::Extend : Select::Only);
        return;
    case Qt::Key_Down:
        moveTo(cur < 0 ? 0 : cur + 1, shift && multi ? Select::Extend : Select::Only);
        return;
    case Qt::Key_PageUp:
        // Ctrl+PageUp and Ctrl+PageDown go to the first and last row. The plain keys move a page,
        // so from row 12 with 5 rows a page, PageUp goes to 7.
        moveTo(ctrl ? 0 : std::max(cur, 0) - pageRows(), Select::Only);
        return;
    case Qt::Key_PageDown:
        moveTo(ctrl ? n - 1 : std::max(cur, 0) + pageRows(), Select::Only);
        return;
    case Qt::Key_Home:
        moveTo(0, Select::Only);
        return;
    case Qt::Key_End:
        moveTo(n - 1, Select::Only);
        return;
    case Qt::Key_Left:
        scrollColumns(-1);
        return;
    case Qt::Key_Right:
        scrollColumns(1);
        return;
    case Qt::Key_Escape:
        // Esc belongs to the window or dialog the grid is on.
        e->ignore();
        return;
    default:
        break;
    }
    // Every other key is consumed here, whether or not a handler uses it.
    e->accept();
    const int vk = virtualKey(e);
    if (vk && api_->bKeyDown) {
        // The handler is copied before the call, so it stays intact if the call reassigns
        // bKeyDown.
        auto handler = api_->bKeyDown;
        guarded("grid key handler", [&] { handler(vk, keyFlags(mods)); });
    }
    // Printable typing has no use in the grid and beeps, after any key handler has run.
    if (typedCharacter(e)) {
        ++g_beeps;
        QApplication::beep();
    }
}

void BrowseView::mousePressEvent(QMouseEvent* e)
{
    model_->sync();
    // Buttons other than the left one are swallowed without moving the row.
    if (e->button() != Qt::LeftButton) {
        e->accept();
        return;
    }
    // rowAt gives -1 below the last row, which clickRow ignores.
    clickRow(rowAt(e->position().toPoint().y()), e->modifiers());
    e->accept();
}

void BrowseView::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A double-click only highlights the row, as a click does.
    mousePressEvent(e);
}

// Moves and releases are accepted here and not passed on to QTableView.
void BrowseView::mouseMoveEvent(QMouseEvent* e) { e->accept(); }

void BrowseView::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }

void BrowseView::wheelEvent(QWheelEvent* e)
{
    const int dy = e->angleDelta().y();
    if (dy == 0) {
        // Wheel events with no vertical part are left to Qt.
        QTableView::wheelEvent(e);
        return;
    }
    model_->sync();
    wheelRest_ += dy;
    // Deltas add up until they make a full 120-unit notch; for example, two 60-unit steps make one
    // notch. Each forward notch moves wheelScrollLines rows up.
    const int notches = wheelRest_ / 120;
    wheelRest_ -= notches * 120;
    if (notches != 0) {
        const int cur = std::max(model_->currentRow(), 0);
        moveTo(cur - notches * QApplication::wheelScrollLines(), Select::Keep);
    }
    e->accept();
}

void BrowseView::focusInEvent(QFocusEvent* e)
{
    QTableView::focusInEvent(e);
    // Focus switches the highlight colours, so the rows are repainted.
    model_->sync();
    viewport()->update();
}

void BrowseView::focusOutEvent(QFocusEvent* e)
{
    QTableView::focusOutEvent(e);
    viewport()->update();
}

RecordSelector::RecordSelector(BrowseView* view) : QHeaderView(Qt::Vertical, view), view_(view) {}

// Uses a fixed width for the selector column and Qt's own height.
QSize RecordSelector::sizeHint() const { return QSize(kSelectorWidth, QHeaderView::sizeHint().height()); }

void RecordSelector::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // The style leaves the painter clipped to the (empty) label.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (!view_->browseModel() || logicalIndex != view_->browseModel()->currentRow()) return;
    // A small triangle pointing at the current row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The triangle's half-height is a quarter of the section's smaller side, at least 3; an
    // 18-by-25 section gives 4.
    const int s = std::max(3, std::min(rect.height(), rect.width()) / 4);
    const QPoint c = rect.center();
    const QPoint tri[3] = {QPoint(c.x() - s / 2, c.y() - s), QPoint(c.x() - s / 2, c.y() + s),
                           QPoint(c.x() + s / 2 + 1, c.y())};
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::black);
    painter->drawPolygon(tri, 3);
    painter->restore();
}

void BrowseDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    TXBrowse* api = view_->api();
    const int row = index.row();
    const RowColours c = view_->coloursOf(row);
    const bool divider = api->nRowDividerStyle == LINESTYLE_DARKGRAY;
    const QRect r = option.rect;
    QRect cell = r;
    // With a divider, the cell's last pixel row is left for the line.
    if (divider) cell.setBottom(r.bottom() - 1);

    painter->save();
    painter->fillRect(cell, toQColor(c.back));
    if (divider) painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), toQColor(kDividerColour));
    painter->setPen(toQColor(c.text));
    painter->setFont(option.font);
    const QString text = index.data(Qt::DisplayRole).toString();
    TXBrwColumn* col = api->column(index.column());
    // A column with bPaintText draws its own text through QtCellPainter. It gets the cell as top,
    // left, bottom and right, with bottom and right exclusive. Otherwise the text is drawn padded
    // and clipped to the cell.
    if (col && col->bPaintText) {
        QtCellPainter dc(*painter, api->font());
        CellCoords rect{cell.top(), cell.left(), cell.bottom() + 1, cell.right() + 1};
        const std::string s = fromQString(text);
        guarded("grid cell painter", [&] { col->bPaintText(*col, dc, s, rect); });
    } else {
        painter->setClipRect(cell);
        const Qt::Alignment align = Qt::AlignVCenter | (col && col->rightAligned() ? Qt::AlignRight : Qt::AlignLeft);
        painter->drawText(cell.adjusted(kTextPadding, 0, -kTextPadding, 0), int(align | Qt::TextSingleLine), text);
    }
    painter->restore();
}

void QtCellPainter::drawText(std::string_view text, const CellCoords& rect)
{
    // CellCoords hold top, left, bottom and right, and the QRect built from them is at least 1 by
    // 1.
    const QRect r(rect[1], rect[0], std::max(1, rect[3] - rect[1]), std::max(1, rect[2] - rect[0]));
    painter_.drawText(r, int(Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip), toQString(text));
}

TFont QtCellPainter::selectFont(const TFont& font)
{
    TFont previous = font_;
    font_ = font;
    // A null font falls back to the grid's font. The previous font is returned so the caller can
    // restore it.
    painter_.setFont(font.isNull() ? gridFont_ : qfontOf(font));
    return previous;
}

}  // namespace gui
