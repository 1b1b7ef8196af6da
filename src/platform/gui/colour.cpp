/*
 * Turns xBase colour letters into RGB values taken from the sixteen-colour palette. colourOfSpec
 * builds a palette index from the letters, and parseColourPair splits a "fore/back" pair, using
 * only the text before any comma.
 */
#include "platform/gui/colour.h"

#include <cctype>

namespace gui {

namespace {

// The sixteen colours of the xBase palette: index = bits R4 G2 B1, +8 bright.
constexpr int kPalette[16] = {
    RGB(0, 0, 0),       RGB(0, 0, 128),   RGB(0, 128, 0),   RGB(0, 128, 128),
    RGB(128, 0, 0),     RGB(128, 0, 128), RGB(128, 128, 0), RGB(192, 192, 192),
    RGB(128, 128, 128), RGB(0, 0, 255),   RGB(0, 255, 0),   RGB(0, 255, 255),
    RGB(255, 0, 0),     RGB(255, 0, 255), RGB(255, 255, 0), RGB(255, 255, 255),
};

}  // namespace

// Letters are case-insensitive. "GR+" gives bits 6 plus 8 for brightness, which is palette entry
// 14. An unknown character, or no colour letter at all, returns false and leaves *rgb unwritten.
bool colourOfSpec(std::string_view spec, int* rgb)
{
    int bits = 0;
    bool bright = false, any = false;
    for (char ch : spec) {
        switch (std::toupper(static_cast<unsigned char>(ch))) {
        case 'N': any = true; break;
        case 'B': bits |= 1; any = true; break;
        case 'G': bits |= 2; any = true; break;
        case 'R': bits |= 4; any = true; break;
        case 'W': bits |= 7; any = true; break;
        case '+': bright = true; break;
        case '*': bright = true; break;  // blink: the bright background on a PC screen
        case ' ': case 'U': case 'I': case 'X': break;
        default: return false;
        }
    }
    if (!any) return false;
    *rgb = kPalette[bits + (bright ? 8 : 0)];
    return true;
}

// "W+/B,N/W" reads only "W+/B": the foreground is entry 15 and the background entry 1. Without a
// slash only the foreground is read. An unreadable part leaves its has-flag false.
ColourPair parseColourPair(std::string_view colours)
{
    ColourPair pair;
    const size_t comma = colours.find(',');
    if (comma != std::string_view::npos) colours = colours.substr(0, comma);  // only the standard pair
    const size_t slash = colours.find('/');
    std::string_view fore = colours.substr(0, slash);
    pair.hasFore = colourOfSpec(fore, &pair.fore);
    if (slash != std::string_view::npos) pair.hasBack = colourOfSpec(colours.substr(slash + 1), &pair.back);
    return pair;
}

}  // namespace gui
