// Message boxes of the GUI kit.
//
// Boxes are modal to the program's active window (none during start-up) and
// return when the user has closed them. See boxhook.h for how tests answer
// them.
#pragma once

#include <string_view>

namespace gui {

// Warning box: the text, a warning icon, one OK button; caption "Alert" when
// none is given. Texts are code page 437.
void MSGALERT(std::string_view text, std::string_view caption = "Alert");

}  // namespace gui
