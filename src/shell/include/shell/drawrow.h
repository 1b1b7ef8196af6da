// DRAWROW: a paint routine for a two-line grid cell.
//
// The first line is the cell's text, the second an element of a list of
// values chosen by the position of the grid's current row. It can be bound to
// a grid column as its text painter (TXBrwColumn::bPaintText); no grid of the
// program binds it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/font.h"
#include "platform/gui/xbrowse.h"

namespace shell {

// Draws cText on one line from the top left of aCoord (top, left, bottom,
// right) in the font the painter holds, without clipping; adds 45 to
// aCoord's top (the caller sees the change); then draws, in the same way but
// in oFont, the element of aValues whose position (from 1) is the key number
// of oCol's grid, and puts the painter's font back. When the key number names
// no element (no current row, too few values), the second line is left out.
void DRAWROW(gui::TXBrwColumn& oCol, gui::CellPainter& hDC, std::string_view cText, gui::CellCoords& aCoord,
             const gui::TFont& oFont, const std::vector<std::string>& aValues);

}  // namespace shell
