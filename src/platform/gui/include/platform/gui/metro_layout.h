// The tile panel's geometry rules, free of any widget: row count, layout,
// scroll range, slide limits, thumb and alignment words. TMetroPanel uses
// them; they are kept apart so the numbers can be checked on their own.
#pragma once

#include <string_view>
#include <vector>

namespace gui::metro {

inline constexpr int kGap = 8;         // between tiles and rows
inline constexpr int kGroupGap = 32;   // between groups
inline constexpr int kDefaultBtnSize = 132;
inline constexpr int kStripHeight = 20;
inline constexpr int kTrackInset = 60; // the track runs from 60 to width - 60
inline constexpr int kInset = 8;       // texts and images keep 8 from the edges
inline constexpr int kDragThreshold = 5;

// INT(screenHeight / (132 + 8)) - 1, at least 1.
int rowCount(int screenHeight);

struct TileIn {
    bool large = false;
    int group = 1;
};

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
};

struct LayoutIn {
    int rows = 1;
    int top = 250;        // nMetroTop
    int margin = 100;     // nMetroMargin
    int btnSize = 132;    // nBtnSize
    int offset = 0;       // the slide offset (0 or negative)
    int fullScreenWidth = 0;  // GetSystemMetrics(SM_CXFULLSCREEN)
    int groupCount = 1;
};

struct LayoutOut {
    std::vector<Rect> tiles;  // in the order of the input
    int width = 0;            // W: the unslid width of all groups plus 32
    int range = 0;            // R: how far the tiles can slide left
};

LayoutOut layoutTiles(const std::vector<TileIn>& tiles, const LayoutIn& in);

// The amount a slide by a really moves, given the offset and the range.
int limitSlide(int a, int offset, int range);

// The scroll strip's thumb for a panel panelWidth wide: left edge and width.
struct Thumb {
    int left = 0;
    int width = 0;
};
Thumb thumbGeometry(int panelWidth, int layoutWidth, int range, int offset);

// The slide a hover over tile asks for in a window windowWidth wide (0: none).
int hoverSlide(const Rect& tile, int windowWidth);

enum class H { Left, Centre, Right };
enum class V { Top, Middle, Bottom };
struct Alignment {
    H h = H::Right;
    V v = V::Top;
};
// An alignment word ("TOPRIGHT", "bottomleft", ...): each part that the word
// does not name keeps the default's.
Alignment parseAlignment(std::string_view word, Alignment fallback);

}  // namespace gui::metro
