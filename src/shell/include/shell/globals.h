// State shared by the shell's routines for the whole run.
#pragma once

#include <string>

namespace shell {

// The first company's data directory, trimmed; set once at start-up.
extern std::string MXRUTA;
// The current company's name, trimmed; set by every company switch.
extern std::string NOMCIA;

}  // namespace shell
