// The "Revisar" tile: the review window over the work table.
#pragma once

namespace u_vou {

// Shows the rows of the last import in a grid with printing and export.
void PLAN33();

}  // namespace u_vou
