// The company switch: closes the company's tables and opens another
// company's chart of accounts, parties, voucher lines and variables.
#pragma once

#include <string>

namespace gui {
class TMetroPanel;
}

namespace shell {

// Switches to the data directory dir (blanks at both ends removed): tests
// that this program can hold the chart of accounts alone and that the
// directory has "qzd_plan.cdx", falling back to MXRUTA when a test fails
// (with its message); opens plan, pc and vou through the CDX driver, each
// ordered by its first tag, and var through the plain driver, all for
// exclusive use; sets NOMCIA from VAR1; with a panel, writes the name on it.
// Reports its failures itself; returns nothing.
void RUTAFILES(const std::string& dir, gui::TMetroPanel* oMetro);

}  // namespace shell
