/*
 * Layout arithmetic for the tile panel, with no widgets involved: how many rows fit, where each
 * tile goes within its group's columns, how far the panel may slide, where the scroll thumb sits,
 * how far a hovered tile pulls the panel, and how an alignment word is read. Callers pass sizes in
 * and apply the results to widgets themselves.
 */
#include "platform/gui/metro_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace gui::metro {

// Rows come from the default tile size, not the current one. A screen shorter than two tile steps
// still gets 1 row.
int rowCount(int screenHeight) { return std::max(1, screenHeight / (kDefaultBtnSize + kGap) - 1); }

LayoutOut layoutTiles(const std::vector<TileIn>& tiles, const LayoutIn& in)
{
    LayoutOut out;
    out.tiles.resize(tiles.size());
    const int step = in.btnSize + kGap;
    const int rows = std::max(1, in.rows);
    int x = in.margin + in.offset;
    int lastGroupStart = x;
    // Groups are numbered 1 to groupCount. An empty group places nothing but still adds kGroupGap,
    // so it widens the layout.
    for (int g = 1; g <= in.groupCount; ++g) {
        lastGroupStart = x;
        int cells = 0;
        for (const TileIn& t : tiles)
            if (t.group == g) cells += t.large ? 2 : 1;
        if (cells == 0) {
            x += kGroupGap;
            continue;
        }
        // Large tiles count as two cells. For example, 5 cells over 2 rows allows 3 columns per
        // row.
        const int limit = (cells + rows - 1) / rows;  // CEILING(cells / rows)
        int r = 0, c = 0, rightmost = x;
        for (size_t i = 0; i < tiles.size(); ++i) {
            if (tiles[i].group != g) continue;
            const bool large = tiles[i].large;
            // A tile wraps only when its start column, plus one more for a large tile, exceeds
            // limit. For example, with limit 2, small tiles take columns 0, 1 and 2 before
            // wrapping, and a large tile at column 2 wraps.
            if (c + (large ? 1 : 0) > limit) {
                ++r;
                c = 0;
            }
            Rect& rc = out.tiles[i];
            rc.left = x + c * step;
            rc.top = in.top + r * step;
            rc.width = large ? 2 * in.btnSize + kGap : in.btnSize;
            rc.height = in.btnSize;
            rightmost = std::max(rightmost, rc.right());
            c += large ? 2 : 1;
        }
        // The next group starts past the rightmost tile edge of this one plus the group gap.
        x = rightmost + kGroupGap;
    }
    // Taking the offset back out keeps the width the same however far the panel has slid.
    out.width = x - in.offset;
    const int toLastGroup = lastGroupStart - in.offset - in.margin;
    // The panel may slide far enough to show overflow past the full-screen width, or to bring the
    // last group's start to the margin, whichever is larger. It is never negative.
    out.range = std::max({0, out.width - in.fullScreenWidth, toLastGroup});
    return out;
}

// Clamps a slide so that offset plus a stays within [-range, 0]. For example, with offset -30 and
// range 100, +50 becomes +30 and -90 becomes -70.
int limitSlide(int a, int offset, int range)
{
    if (range <= 0) return 0;
    if (a > 0) a = std::min(a, -offset);
    if (a < 0) a = std::max(a, -range - offset);
    return a;
}

// The thumb's width is the visible fraction of the track, and it travels the rest of the track in
// proportion to |offset| / range. For example, with a track of 800, layoutWidth 2000, range 500
// and offset -250: width is 600 and left is the inset plus 100.
Thumb thumbGeometry(int panelWidth, int layoutWidth, int range, int offset)
{
    Thumb t;
    const int track = panelWidth - 2 * kTrackInset;
    if (range <= 0 || layoutWidth <= 0 || track <= 0) return t;
    const double fraction = 1.0 - double(range) / double(layoutWidth);
    t.width = std::max(0, int(fraction * track));
    t.left = kTrackInset + int(double(std::abs(offset)) / range * (track - t.width));
    return t;
}

// A tile past the right edge pulls the panel left by its overhang. A tile past the left edge
// pushes the panel right until its left sits at kGap.
int hoverSlide(const Rect& tile, int windowWidth)
{
    if (tile.right() > windowWidth) return windowWidth - tile.right();
    if (tile.left < 0) return kGap - tile.left;
    return 0;
}

// Matching ignores case and looks for three-letter keys anywhere in the word. Each axis is settled
// separately by check order, so "centre bottom" gives Centre and Bottom, and "left right" gives
// Left. An axis with no key keeps the fallback.
Alignment parseAlignment(std::string_view word, Alignment fallback)
{
    std::string w(word);
    for (char& ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Alignment a = fallback;
    if (w.find("LEF") != std::string::npos) a.h = H::Left;
    else if (w.find("CEN") != std::string::npos) a.h = H::Centre;
    else if (w.find("RIG") != std::string::npos) a.h = H::Right;
    if (w.find("TOP") != std::string::npos) a.v = V::Top;
    else if (w.find("MID") != std::string::npos) a.v = V::Middle;
    else if (w.find("BOT") != std::string::npos) a.v = V::Bottom;
    return a;
}

}  // namespace gui::metro
