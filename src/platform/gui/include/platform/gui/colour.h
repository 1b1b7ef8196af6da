// Colours of the GUI kit.
//
// Colours are Windows RGB values: red in the low byte, then green, then blue
// (RGB(0,0,128) = 8388608, navy). Colour strings are the xBase kind: a
// foreground and a background separated by "/", each made of the letters
// N (black), B (blue), G (green), R (red) and W (white) in any order and
// combination (BG cyan, RB magenta, GR brown/olive), "+" for the bright
// version: "W+/B" is white 16777215 on navy 8388608.
#pragma once

#include <string_view>

namespace gui {

constexpr int RGB(int r, int g, int b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }
constexpr int redOf(int rgb) { return rgb & 0xFF; }
constexpr int greenOf(int rgb) { return (rgb >> 8) & 0xFF; }
constexpr int blueOf(int rgb) { return (rgb >> 16) & 0xFF; }

struct ColourPair {
    int fore = 0;
    int back = 0;
    bool hasFore = false;  // false when the string gives no (valid) foreground
    bool hasBack = false;  // false when the string gives no (valid) background
};

// The colour of one side of a colour string ("W+", "B", "BG"). Returns false
// (and leaves *rgb alone) for an empty or unknown side.
bool colourOfSpec(std::string_view spec, int* rgb);

// Both sides of a colour string; a missing or unknown side is left unset.
ColourPair parseColourPair(std::string_view colours);

}  // namespace gui
