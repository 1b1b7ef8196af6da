// The tile panel's geometry rules on their own, without a window.
#include <gtest/gtest.h>

#include "platform/gui/metro_layout.h"

namespace {

using namespace gui::metro;

// The expected counts fit floor(height / 140) minus one, never below 1. For 1080, 1080 / 140 gives
// 7, so 6 rows. For 279, 279 / 140 gives 1, less one is 0, which is raised to 1. A height of 0
// also gives 1.
TEST(MetroLayout, RowCountComesFromTheDefaultCellOf140)
{
    struct Case {
        int screenHeight, rows;
    } cases[] = {{768, 4}, {900, 5}, {1080, 6}, {1440, 9}, {419, 1}, {279, 1}, {0, 1}};
    for (const Case& c : cases) EXPECT_EQ(rowCount(c.screenHeight), c.rows) << c.screenHeight;
}

// The main window's eight tiles: E W S in group 1, then V A R G and the spacer.
std::vector<TileIn> mainTiles() { return {{true, 1}, {false, 1}, {false, 1}, {true, 2}, {true, 2}, {true, 2}, {true, 2}, {true, 2}}; }

// One layoutTiles run: the inputs that vary, then each tile's expected left and top in input
// order, the total width W and the slide range R.
struct LayoutCase {
    const char* what;
    std::vector<TileIn> tiles;
    int rows, fullWidth, offset, groups;
    std::vector<std::pair<int, int>> places;
    int width, range;
};

TEST(MetroLayout, TilesGroupsWidthAndRange)
{
    // Salir is moved into group 2 just after Voucher, leaving Empresa and WEB alone in group 1.
    std::vector<TileIn> dropped = {{true, 1}, {false, 1}, {true, 2}, {false, 2}, {true, 2}, {true, 2}, {true, 2}, {true, 2}};
    // Tiles stand 118 apart (110 plus an 8-pixel gap). A new group starts 32 after the previous
    // group's last column, so group 2 starts at 100 + 228 + 32 = 360. An empty group in between
    // adds another 32, giving 392. The offset moves every left by the same amount.
    const LayoutCase cases[] = {
        {"1920 x 1080", mainTiles(), 6, 1920, 0, 2,
         {{100, 250}, {100, 368}, {218, 368}, {360, 250}, {360, 368}, {360, 486}, {360, 604}, {360, 722}}, 620, 260},
        {"1366 x 768", mainTiles(), 4, 1366, 0, 2,
         {{100, 250}, {100, 368}, {218, 368}, {360, 250}, {596, 250}, {360, 368}, {596, 368}, {360, 486}}, 856, 260},
        {"slid by -100: places move, W and R do not", mainTiles(), 6, 1920, -100, 2,
         {{0, 250}, {0, 368}, {118, 368}, {260, 250}, {260, 368}, {260, 486}, {260, 604}, {260, 722}}, 620, 260},
        {"Salir after Voucher", dropped, 6, 1920, 0, 2,
         {{100, 250}, {100, 368}, {360, 250}, {596, 250}, {360, 368}, {360, 486}, {360, 604}, {360, 722}}, 738, 260},
        {"an empty group in between advances by 32", {{true, 1}, {true, 3}}, 6, 1920, 0, 3,
         {{100, 250}, {392, 250}}, 652, 292},
        {"wider than the screen", mainTiles(), 1, 800, 0, 2,
         {{100, 250}, {336, 250}, {454, 250}, {596, 250}, {832, 250}, {1068, 250}, {1304, 250}, {1540, 250}},
         1800, 1000},
        {"one row of small tiles", {{false, 1}, {false, 1}, {false, 1}}, 1, 1920, 0, 1,
         {{100, 250}, {218, 250}, {336, 250}}, 478, 0},
    };
    for (const LayoutCase& c : cases) {
        LayoutIn in;
        in.rows = c.rows;
        in.top = 250;
        in.margin = 100;
        in.btnSize = 110;
        in.offset = c.offset;
        in.fullScreenWidth = c.fullWidth;
        in.groupCount = c.groups;
        const LayoutOut out = layoutTiles(c.tiles, in);
        ASSERT_EQ(out.tiles.size(), c.places.size()) << c.what;
        for (size_t i = 0; i < c.places.size(); ++i) {
            EXPECT_EQ(out.tiles[i].left, c.places[i].first) << c.what << ", tile " << i;
            EXPECT_EQ(out.tiles[i].top, c.places[i].second) << c.what << ", tile " << i;
            EXPECT_EQ(out.tiles[i].width, c.tiles[i].large ? 228 : 110);
        }
        EXPECT_EQ(out.width, c.width) << c.what;
        EXPECT_EQ(out.range, c.range) << c.what;
    }
}

// The result is the part of move a that keeps the offset within -range .. 0. At offset -240 a move
// of -40 only goes 20, reaching -260; at -100 a move of 168 only goes 100, back to 0.
TEST(MetroLayout, SlidesStayWithinTheRange)
{
    struct Case {
        const char* what;
        int a, offset, range, moved;
    } cases[] = {
        {"nothing to slide", -40, 0, 0, 0},     {"right at the start", 40, 0, 260, 0},
        {"left", -40, 0, 260, -40},             {"left, limited", -40, -240, 260, -20},
        {"left at the end", -40, -260, 260, 0}, {"right, limited", 168, -100, 260, 100},
        {"hover back", 168, -260, 260, 168},
    };
    for (const Case& c : cases) EXPECT_EQ(limitSlide(c.a, c.offset, c.range), c.moved) << c.what;
}

// The thumb's left runs from 60 to 60 + track - thumb as the offset runs from 0 to -R. Half the
// range, -130, puts it 755 / 2 = 377 in, rounded down; a range of 0 gives no thumb.
TEST(MetroLayout, ThumbHoverAndAlignmentWords)
{
    // 1920 wide, W 620, R 260: track 1800, thumb INT(0.5806 x 1800).
    EXPECT_EQ(thumbGeometry(1920, 620, 260, 0).width, 1045);
    EXPECT_EQ(thumbGeometry(1920, 620, 260, 0).left, 60);
    EXPECT_EQ(thumbGeometry(1920, 620, 260, -260).left, 60 + 1800 - 1045);
    EXPECT_EQ(thumbGeometry(1920, 620, 260, -130).left, 60 + 377);
    EXPECT_EQ(thumbGeometry(1920, 620, 0, 0).width, 0);

    EXPECT_EQ(hoverSlide({-160, 250, 228, 110}, 1920), 168) << "comes back to x 8";
    EXPECT_EQ(hoverSlide({1800, 250, 228, 110}, 1920), -108) << "right edge to the window's edge";
    EXPECT_EQ(hoverSlide({100, 250, 228, 110}, 1920), 0);

    // Words match regardless of case, and a part that is left out keeps the fallback's. "LEFT"
    // keeps Middle, "BOT" counts as Bottom and keeps Right, and "" gives the fallback unchanged.
    const Alignment fallback{H::Right, V::Middle};
    struct Case {
        const char* word;
        H h;
        V v;
    } cases[] = {
        {"TOPRIGHT", H::Right, V::Top},       {"BOTTOMRIGHT", H::Right, V::Bottom},
        {"BOTTOMLEFT", H::Left, V::Bottom},   {"MIDDLERIGHT", H::Right, V::Middle},
        {"topcenter", H::Centre, V::Top},     {"LEFT", H::Left, V::Middle},
        {"", H::Right, V::Middle},            {"BOT", H::Right, V::Bottom},
    };
    for (const Case& c : cases) {
        const Alignment a = parseAlignment(c.word, fallback);
        EXPECT_EQ(a.h, c.h) << c.word;
        EXPECT_EQ(a.v, c.v) << c.word;
    }
}

}  // namespace
