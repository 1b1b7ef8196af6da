// The tile panel (TMetroPanel) and its tiles (TMetroBtn).
//
// The panel is the client control of a window: it covers the window's client
// area and follows it at every resize. Tiles are laid out in groups from left
// to right, each group in rows from the top (nMetroTop) down, and can be slid
// sideways by the wheel (the window's wheel handler forwards to mouseWheel()),
// by dragging the background or the scroll strip's thumb, and by hovering
// over a tile that sticks out of the window. A click on a tile runs its
// action; pressing a tile and moving more than 5 pixels drags it instead, and
// dropping it on another tile moves it there in the tile order.
//
// Geometry, in panel pixels: a tile is nBtnSize high, a small one nBtnSize
// wide, a large one two cells and one gap (8) wide; rows and columns step by
// nBtnSize + 8; groups are 32 apart. The row count is fixed when the panel is
// made: INT(screen height / 140) - 1 (at least 1), from the default tile size
// 132 plus the gap. The title is drawn at x nMetroTop, y (nBtnSize - 52) / 2.
// When there is something to slide, a 20-pixel scroll strip runs along the
// bottom edge.
//
// The panel, its tiles and every label made on it belong to the window and go
// away with it; the pointers handed out stay valid as long as the window
// lives. Texts are code page 437; colours RGB values.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/container.h"
#include "platform/gui/window.h"

namespace gui {

class TMetroBtn;
class MetroPanelWidget;
class MetroButtonWidget;

// The fields of a tile.
struct MetroButtonSpec {
    bool large = false;
    int group = 0;         // 0: the highest group given so far (1 when none)
    std::string caption;
    std::function<void(TMetroBtn&)> action;  // run on a click; may be empty
    int textColour = 0xFFFFFF;  // caption and body text
    int paneColour = 0;
    std::string image;          // image file name (with a "."), or a resource name; empty: none
    std::string captionAlign;   // alignment words; empty: "TOPRIGHT"
    std::string imageAlign;     // empty: "BOTTOMLEFT"
    int imageWidth = 0;         // 0 (either): the image's own size
    int imageHeight = 0;
    std::string bodyText;       // ";" breaks the line
    std::string bodyAlign;      // empty: "MIDDLERIGHT"
};

class TMetroPanel : public Container {
public:
    // Makes the panel on window, hidden until show(). Fixes the row count.
    static TMetroPanel* New(TWindow& window, std::string_view title, int textColour, int paneColour);

    // Settings, read when the panel lays out and paints.
    bool lDesignMode = false;  // no effect on this panel: right clicks on tiles do nothing
    int nMetroTop = 250;       // y of the first tile row; x of the title
    int nMetroMargin = 100;    // x of the first group before any slide
    int nBtnSize = 132;        // tile cell size
    int nSliderTop = 170;      // top of the band of pixels a slide shifts

    // Adds a tile at the end of the tile order. Its image is loaded now.
    TMetroBtn* addButton(const MetroButtonSpec& spec);

    // Lays the tiles out, then shows the panel.
    void show();

    // The wheel handler: slides by delta / 3 (towards zero).
    void mouseWheel(int keys, int delta, int x, int y);

    // Slides the tiles and labels by amount pixels (negative: to the left),
    // limited so that the offset stays within 0 and -scrollRange().
    void slide(int amount);

    int nMetroRows() const { return rows_; }
    int offset() const { return offset_; }          // 0 down to -scrollRange()
    int scrollRange() const { return range_; }      // R of the last layout
    int layoutWidth() const { return width_; }      // W of the last layout
    int groupCount() const;
    const std::vector<TMetroBtn*>& buttons() const { return buttons_; }  // tile order
    std::string title() const { return title_; }
    int textColour() const { return textColour_; }
    int paneColour() const { return paneColour_; }
    TWindow& window() const { return *window_; }

    int clientWidth() const override;
    int clientHeight() const override;

private:
    friend class MetroPanelWidget;
    friend class MetroButtonWidget;
    TMetroPanel() = default;
    void* nativeWidget() const override;
    void layout();
    void moveButton(TMetroBtn* dragged, TMetroBtn* target);

    MetroPanelWidget* widget_ = nullptr;
    TWindow* window_ = nullptr;
    std::string title_;
    int textColour_ = 0xFFFFFF;
    int paneColour_ = 0;
    int rows_ = 1;
    int offset_ = 0;
    int range_ = 0;
    int width_ = 0;
    int highestGroup_ = 0;
    std::vector<TMetroBtn*> buttons_;
};

class TMetroBtn {
public:
    const std::string& caption() const { return spec_.caption; }
    const std::string& bodyText() const { return body_; }  // with line breaks for ";"
    int group() const { return group_; }
    bool isLarge() const { return spec_.large; }
    bool hasImage() const { return hasImage_; }
    int textColour() const { return spec_.textColour; }
    int paneColour() const { return spec_.paneColour; }
    TMetroPanel& panel() const { return *panel_; }

    // Position in the panel and size, from the last layout.
    int left() const;
    int top() const;
    int width() const;
    int height() const;

    // Runs the tile's action (as a click does).
    void click();

private:
    friend class TMetroPanel;
    friend class MetroPanelWidget;
    friend class MetroButtonWidget;
    TMetroBtn() = default;
    MetroButtonWidget* widget_ = nullptr;
    TMetroPanel* panel_ = nullptr;
    MetroButtonSpec spec_;
    std::string body_;
    int group_ = 1;
    bool hasImage_ = false;
};

}  // namespace gui
