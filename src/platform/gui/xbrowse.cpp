/*
 * Implements the public grid object TXBrowse and its columns on top of a BrowseView, plus a
 * system-colour lookup. New builds the TXBrowse and its columns, then hands ownership to a new
 * BrowseView parented to the container's widget. The view sets the back-pointer view_, which most
 * methods check before touching Qt. Until createFromCode sets created_, column width and
 * hidden-state queries report 0 or false. Row position and count come from the view's BrowseModel,
 * which is synced against the work area named by alias_ before each read.
 */
#include "platform/gui/xbrowse.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPalette>
#include <QScrollBar>

#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/window_p.h"
#include "platform/gui/xbrowse_p.h"
#include "platform/rdd/workarea.h"

namespace gui {

int GetSysColor(int index)
{
    // Without a QApplication instance, a default-constructed palette is used instead of calling
    // QApplication::palette.
    const QPalette pal = qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::palette() : QPalette();
    switch (index) {
    // The inactive caption has no counterpart in Qt's palette: the Windows
    // default colours stand in for it.
    case COLOR_INACTIVECAPTION: return 0xDBCDBF;  // RGB(191,205,219)
    case COLOR_INACTIVECAPTIONTEXT: return 0;
    case COLOR_WINDOW: return fromQColor(pal.color(QPalette::Active, QPalette::Base));
    case COLOR_WINDOWTEXT: return fromQColor(pal.color(QPalette::Active, QPalette::Text));
    case COLOR_HIGHLIGHT: return fromQColor(pal.color(QPalette::Active, QPalette::Highlight));
    case COLOR_HIGHLIGHTTEXT: return 0xFFFFFF;
    case COLOR_BTNFACE: return fromQColor(pal.color(QPalette::Active, QPalette::Button));
    default: return 0;
    }
}

std::string TXBrwColumn::text() const
{
    std::string s;
    // A column without a text callback reads as empty. Otherwise the callback runs through
    // guarded, labelled "grid column".
    if (text_) guarded("grid column", [&] { s = text_(); });
    return s;
}

int TXBrwColumn::width() const
{
    BrowseView* v = browse_->view_;
    // The width is the header section's size, so it follows any resizing by the user; it is 0
    // before creation.
    return v && browse_->created_ ? v->horizontalHeader()->sectionSize(index_) : 0;
}

int TXBrwColumn::widthInChars() const
{
    const QFontMetrics fm(browse_->font_.isNull() ? QFont() : qfontOf(browse_->font_));
    const int b = fm.horizontalAdvance(QLatin1Char('B'));
    // The width is counted in capital B's of the grid's font, or of the default font when the grid
    // has none. For example, a 96-pixel column with an 8-pixel B gives 12. A zero advance returns
    // 0 instead of dividing.
    return b > 0 ? width() / b : 0;
}

bool TXBrwColumn::isHidden() const
{
    BrowseView* v = browse_->view_;
    return v && browse_->created_ && v->horizontalHeader()->isSectionHidden(index_);
}

TXBrowse* TXBrowse::New(Container& parent, int top, int left, int width, int height,
                        std::vector<BrowseColumn> columns, std::string_view alias, const TFont& font, int textColour,
                        int backColour)
{
    QWidget* host = widgetOf(parent);
    // When the container has no widget behind it, nothing is built and the caller gets null.
    if (!host) return nullptr;
    // The TXBrowse stays in a unique_ptr until BrowseView takes it, so an exception before then
    // frees it.
    std::unique_ptr<TXBrowse> api(new TXBrowse);
    TXBrowse* b = api.get();
    b->parent_ = &parent;
    b->alias_ = std::string(alias);
    b->font_ = font;
    b->textColour_ = textColour;
    b->backColour_ = backColour;
    for (BrowseColumn& c : columns) {
        std::unique_ptr<TXBrwColumn> col(new TXBrwColumn);
        col->browse_ = b;
        // Indexes follow the given order and serve as the logical section index in the view's
        // header.
        col->index_ = static_cast<int>(b->columns_.size());
        col->header_ = std::move(c.header);
        col->text_ = std::move(c.text);
        col->rightAligned_ = c.rightAligned;
        b->columns_.push_back(std::move(col));
    }
    // The view takes ownership of the TXBrowse, so the pointer returned is non-owning and lives as
    // long as the view.
    auto* view = new BrowseView(host, std::move(api));
    view->setGeometry(left, top, width, height);
    return b;
}

void TXBrowse::addDefaultColumns()
{
    // With no open table under alias_, no columns are added.
    rdd::WorkArea* area = rdd::findAlias(alias_);
    rdd::Table* t = area ? area->table() : nullptr;
    if (!t) return;
    for (int i = 0; i < t->fieldCount(); ++i) {
        std::unique_ptr<TXBrwColumn> col(new TXBrwColumn);
        col->browse_ = this;
        col->index_ = static_cast<int>(columns_.size());
        col->header_ = t->fieldName(i);
        const char type = t->header().schema.fields[size_t(i)].type;
        // The numeric field types N, F, I, Y and B are right-aligned; every other type is
        // left-aligned.
        col->rightAligned_ = type == 'N' || type == 'F' || type == 'I' || type == 'Y' || type == 'B';
        const std::string alias = alias_;
        // The callback captures the alias and field index, not the table. It looks the work area
        // up on every call and yields an empty string once the alias is gone.
        col->text_ = [alias, i] {
            rdd::WorkArea* a = rdd::findAlias(alias);
            return a && a->table() ? defaultFieldText(*a->table(), i) : std::string();
        };
        columns_.push_back(std::move(col));
    }
}

void TXBrowse::SetColor(int textColour, int backColour)
{
    textColour_ = textColour;
    backColour_ = backColour;
    // Without a view, only the stored colours change. The BrowseView constructor applies them by
    // calling SetColor.
    if (view_) {
        QPalette pal = view_->palette();
        pal.setColor(QPalette::Base, toQColor(backColour));
        pal.setColor(QPalette::Text, toQColor(textColour));
        view_->setPalette(pal);
        view_->viewport()->update();
    }
}

void TXBrowse::createFromCode()
{
    // This runs once: a second call, or a call made before the view exists, does nothing.
    if (created_ || !view_) return;
    // A grid given no columns gets one per table field. They are added before the view is built,
    // so create sizes them.
    if (columns_.empty()) addDefaultColumns();
    created_ = true;
    view_->create();
}

void TXBrowse::setFocus()
{
    if (view_) view_->setFocus(Qt::OtherFocusReason);
}

bool TXBrowse::hasFocus() const { return view_ && view_->hasFocus(); }

int TXBrowse::keyNo()
{
    if (!view_) return 0;
    view_->browseModel()->sync();
    // Returns the 1-based position of the current record in the grid's row order. It is 0 when
    // currentRow gives -1, which happens at end of file or when the record is not in the map.
    return view_->browseModel()->currentRow() + 1;
}

int TXBrowse::keyCount()
{
    if (!view_) return 0;
    view_->browseModel()->sync();
    // sync rebuilds the map only when it is stale, so this is the row count of the map the grid
    // shows.
    return view_->browseModel()->map().size();
}

void TXBrowse::refresh()
{
    if (!view_) return;
    // A forced sync rebuilds the map even when the record count is unchanged, so edits in place
    // show up. Both the cells and the record selector are then repainted.
    view_->browseModel()->sync(true);
    view_->viewport()->update();
    view_->verticalHeader()->viewport()->update();
}

TXBrwColumn* TXBrowse::column(int index) const
{
    // Any out-of-range index, negative ones included, gives null.
    return index >= 0 && index < columnCount() ? columns_[size_t(index)].get() : nullptr;
}

int TXBrowse::left() const { return view_ ? view_->x() : 0; }
int TXBrowse::top() const { return view_ ? view_->y() : 0; }
int TXBrowse::width() const { return view_ ? view_->width() : 0; }
int TXBrowse::height() const { return view_ ? view_->height() : 0; }
int TXBrowse::rowHeight() const { return view_ ? view_->verticalHeader()->defaultSectionSize() : 0; }

}  // namespace gui
