/*
 * Paints a cell in two steps with one painter, restoring its font after the second step.
 */
#include "shell/drawrow.h"

namespace shell {

void DRAWROW(gui::TXBrwColumn& oCol, gui::CellPainter& hDC, std::string_view cText, gui::CellCoords& aCoord,
             const gui::TFont& oFont, const std::vector<std::string>& aValues)
{
    hDC.drawText(cText, aCoord);
    aCoord[0] += 45;
    const gui::TFont hOldFont = hDC.selectFont(oFont);
    const int nKey = oCol.browse().keyNo();
    // Key numbers count from 1: key 2 draws aValues[1], while key 0, or key 3 with two values,
    // draws nothing.
    if (nKey >= 1 && static_cast<size_t>(nKey) <= aValues.size()) hDC.drawText(aValues[size_t(nKey) - 1], aCoord);
    hDC.selectFont(hOldFont);
}

}  // namespace shell
