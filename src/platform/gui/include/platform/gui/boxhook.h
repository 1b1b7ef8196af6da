// Test hooks for the kit's modal boxes (message boxes and the error dialog).
//
// In-process: setBoxHook() hands every box to a function, which answers it
// with the text of the button to press ("OK", "Quit", "Retry", "Default";
// empty or unknown: the box's first button). In Hidden mode the box is not
// shown at all; in Shown mode the real box is shown and the answer is pressed
// on it as soon as it is up (the hook runs while it is on screen, so a test
// can look at QApplication::activeModalWidget()).
//
// From the environment, for scenario tests of the whole program:
//   NOCTEL_TEST_AUTOANSWER=1      boxes are answered without being shown;
//   NOCTEL_TEST_AUTOANSWER=shown  boxes are shown and answered at once;
//   NOCTEL_TEST_BOXLOG=<file>     each box appends one line to the file:
//       <kind> TAB <caption> TAB <text> TAB <buttons, comma-separated> TAB <answer>
//     (UTF-8; tabs and line breaks inside a field written as \t, \n, \r);
//   NOCTEL_TEST_ERRORANSWER=Default,Retry,...  answers for the error dialog,
//     taken in order; when they run out (or for an answer the dialog does
//     not offer) the dialog is answered Quit.
// Message boxes are always answered OK. The in-process hook, when set, comes
// before the environment.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace gui::testing {

struct BoxInfo {
    std::string kind;     // "MSGALERT", "ERROR"
    std::string caption;  // code page 437, as the program passed it
    std::string text;
    std::vector<std::string> buttons;
};

using BoxHook = std::function<std::string(const BoxInfo&)>;
enum class BoxMode { Hidden, Shown };

// Sets (or, with an empty function, removes) the in-process hook.
void setBoxHook(BoxHook hook, BoxMode mode = BoxMode::Hidden);

}  // namespace gui::testing
