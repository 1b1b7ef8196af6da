// Grids over a table (TXBrowse): rows of the table under an alias, one
// column per display text.
//
// A grid shows the visible records of the table registered under its alias,
// in the table's order (its controlling order, or record order), one row per
// record. It reaches the table through the alias name at every use, so a
// table closed and opened again under the same alias (an import that
// recreates it) is simply shown again. The highlighted row is always the
// table's current record: the grid's moves move the table's record pointer,
// and a move of the pointer by anyone else moves the highlight.
//
// The grid maps list positions to record numbers once and maps again when the
// table behind the alias changes (another table, another record count, a
// mapped record found deleted), so a large table scrolls without reading
// every record; only the rows on screen are read when the grid paints.
//
// A grid is made with XBROWSENEW on a window or a dialog, its settings are
// set, and createFromCode() makes its native window (a dialog does that
// itself for the grids on it when it opens). The grid belongs to its
// container and goes away with it; the pointer stays valid as long as the
// container lives. Texts are code page 437; colours RGB values. Nothing here
// raises run-time errors of its own: a missing alias shows an empty grid, and
// the column texts come from the program's callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/container.h"
#include "platform/gui/font.h"

namespace gui {

class BrowseView;
class TXBrowse;

// Selection styles (nMarqueeStyle).
inline constexpr int MARQSTYLE_HIGHLROW = 5;    // the current row highlighted whole; one row
inline constexpr int MARQSTYLE_HIGHLROWMS = 6;  // whole rows, several rows selectable

// Row divider styles (nRowDividerStyle).
inline constexpr int LINESTYLE_NOLINES = 0;
inline constexpr int LINESTYLE_DARKGRAY = 2;  // a 1-pixel RGB(128,128,128) line under each row

// Key codes handed to bKeyDown (Windows virtual-key codes). Letters and
// digits come as their upper-case ASCII codes.
inline constexpr int VK_BACK = 8;
inline constexpr int VK_TAB = 9;
inline constexpr int VK_RETURN = 13;
inline constexpr int VK_ESCAPE = 27;
inline constexpr int VK_SPACE = 32;
inline constexpr int VK_INSERT = 45;
inline constexpr int VK_DELETE = 46;
inline constexpr int VK_F1 = 112;

// System colours by their Windows indexes, as this desktop has them.
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
// The colour as an RGB value; 0 for an unknown index.
int GetSysColor(int index);

struct RowColours {
    int text = 0;
    int back = 0xFFFFFF;
};

// A rectangle as the program's arrays hold it: top, left, bottom, right.
using CellCoords = std::array<int, 4>;

// Where a cell painter draws: a device context with a selected font.
class CellPainter {
public:
    virtual ~CellPainter() = default;
    // Draws text on one line from the top left of rect, in the selected font
    // and the current text colour, not clipped to rect.
    virtual void drawText(std::string_view text, const CellCoords& rect) = 0;
    // Selects font for the following texts and returns the font it replaces
    // (a null TFont: the grid's own font).
    virtual TFont selectFont(const TFont& font) = 0;
};

// What the program gives for a column.
struct BrowseColumn {
    std::string header;
    // The column's text for the record the grid's table stands on.
    std::function<std::string()> text;
    bool rightAligned = false;
};

// A column of a made grid.
class TXBrwColumn {
public:
    const std::string& header() const { return header_; }
    TXBrowse& browse() const { return *browse_; }
    // The column's text for the record the grid's table stands on (empty
    // when the program gave no text callback).
    std::string text() const;
    bool rightAligned() const { return rightAligned_; }
    // The column's width in pixels, and in capital B's of the grid font.
    int width() const;
    int widthInChars() const;
    bool isHidden() const;

    // Paints the column's data cells instead of the grid (after the grid has
    // filled the cell's background): the column, the painter holding the
    // grid font and the row's text colour, the cell's text, the cell's
    // rectangle. The table stays on the current record while the grid
    // paints, so the grid's keyNo() answers the current row.
    std::function<void(TXBrwColumn& column, CellPainter& dc, std::string_view text, CellCoords& rect)> bPaintText;

private:
    friend class TXBrowse;
    friend class BrowseView;
    friend class BrowseModel;
    TXBrwColumn() = default;
    TXBrowse* browse_ = nullptr;
    int index_ = 0;
    std::string header_;
    std::function<std::string()> text_;
    bool rightAligned_ = false;
};

class TXBrowse {
public:
    // XBROWSENEW: a grid on parent at (left, top), width x height pixels,
    // over the table under alias, with the given columns (none: one column
    // per field of the table, added by createFromCode, headed by the field
    // name and showing the field in the default form of its type: text as
    // stored, numbers right-aligned in the field's width and decimals, dates
    // by the date format, logicals "T"/"F"). textColour/backColour are the
    // grid's own colours (SetColor). A null font takes the kit's default.
    // Returns null when parent has no native window any more.
    static TXBrowse* New(Container& parent, int top, int left, int width, int height,
                         std::vector<BrowseColumn> columns, std::string_view alias, const TFont& font,
                         int textColour, int backColour);

    // Settings, read by createFromCode().
    bool lRecordSelector = true;  // a record-selector column, 25 pixels or more, at the left
    bool lHScroll = true;         // a horizontal scroll bar
    bool lVScroll = true;         // a vertical scroll bar
    bool lHeader = true;          // a header row
    // Read at every paint and input.
    int nMarqueeStyle = MARQSTYLE_HIGHLROW;  // other values act as MARQSTYLE_HIGHLROW
    int nRowDividerStyle = LINESTYLE_NOLINES;  // read by createFromCode (it sets the row height)

    // Colours of a row that is not highlighted, by its list position (from
    // 1; deleted records take none). Empty: the grid's own colours.
    std::function<RowColours(int position)> bClrStd;
    // Colours of the highlighted row (MARQSTYLE_HIGHLROW) with and without
    // the keyboard focus. Empty: white on the system highlight colour, and
    // the system's inactive-caption colours.
    std::function<RowColours()> bClrSelFocus;
    std::function<RowColours()> bClrSel;

    // Keys the grid leaves (everything but its navigation keys and Esc),
    // Enter among them: the key code (VK_ values, letters upper case) and
    // the key state (MK_SHIFT, MK_CONTROL of window.h). A typed character
    // also sounds the beep: the grid has no search by typing.
    std::function<void(int nKey, int nFlags)> bKeyDown;

    // The grid's own colours: the text and the background, which also fills
    // the area below the last row.
    void SetColor(int textColour, int backColour);
    int textColour() const { return textColour_; }
    int backColour() const { return backColour_; }

    // Makes the grid's native window with the settings above and shows it.
    // A second call does nothing.
    void createFromCode();
    bool isCreated() const { return created_; }
    // Gives the grid the keyboard focus.
    void setFocus();
    bool hasFocus() const;

    // Prints the grid as a report with a preview, and exports it to a new
    // spreadsheet (grid_data.h): the visible columns in their current order;
    // the selected rows when more than one is selected, else every row.
    void Report();
    void ToExcel();

    // The list position (from 1) of the current row; 0 when the table
    // stands on no listed record (end of table, no table).
    int keyNo();
    // The rows listed.
    int keyCount();
    // Maps the rows again and redraws (after the table has changed).
    void refresh();

    // The selected rows' record numbers in the order of selection
    // (MARQSTYLE_HIGHLROWMS; empty otherwise and when none is selected).
    const std::vector<std::uint32_t>& aSelected() const { return selected_; }

    // Columns in the order they were made (not the user's order).
    int columnCount() const { return static_cast<int>(columns_.size()); }
    TXBrwColumn* column(int index) const;

    const std::string& alias() const { return alias_; }
    const TFont& font() const { return font_; }
    Container& parent() const { return *parent_; }
    int left() const;
    int top() const;
    int width() const;
    int height() const;
    // Height of a data row in pixels (divider included).
    int rowHeight() const;

private:
    friend class BrowseView;
    friend class BrowseModel;
    friend class TXBrwColumn;
    TXBrowse() = default;
    void addDefaultColumns();

    BrowseView* view_ = nullptr;
    Container* parent_ = nullptr;
    std::string alias_;
    TFont font_;
    int textColour_ = 0;
    int backColour_ = 0xFFFFFF;
    bool created_ = false;
    std::vector<std::unique_ptr<TXBrwColumn>> columns_;
    std::vector<std::uint32_t> selected_;
};

// XBROWSENEW as a free function, the kit's spelling.
inline TXBrowse* XBROWSENEW(Container& parent, int top, int left, int width, int height,
                            std::vector<BrowseColumn> columns, std::string_view alias, const TFont& font,
                            int textColour, int backColour)
{
    return TXBrowse::New(parent, top, left, width, height, std::move(columns), alias, font, textColour, backColour);
}

namespace testing {
// How often the grids have sounded the beep.
int browseBeeps();
}  // namespace testing

}  // namespace gui
