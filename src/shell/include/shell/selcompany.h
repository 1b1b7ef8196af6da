// The company picker.
#pragma once

namespace gui {
class TMetroPanel;
}

namespace shell {

// Lets the user choose a company of the company table and switches to it.
void SELCOMPANY(gui::TMetroPanel* oMetro);

}  // namespace shell
