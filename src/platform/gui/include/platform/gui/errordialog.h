// The error dialog: the runtime's error handler for errors the program does
// not foresee.
//
// For each error it writes the report "error.log" in the current directory
// (xbase::writeErrorLog) and shows the error line (xbase::errorLine) with the
// buttons "Quit", "Retry" (only when the error allows a retry) and "Default"
// (only when it allows a default). Quit, closing the dialog, and Retry while
// no event loop runs end the program with exit code 1 (xbase::quitProgram);
// Retry and Default go back to the failing operation with that answer. Tests
// answer the dialog through boxhook.h (kind "ERROR").
#pragma once

#include <string>
#include <vector>

#include "platform/xbase/error.h"

namespace gui {

class ErrorDialog : public xbase::ErrorHandler {
public:
    xbase::ErrorAnswer handle(const xbase::RuntimeError& e) override;
};

// Installs the kit's one ErrorDialog as the runtime's error handler
// (Application::init does this). Returns the handler it replaced.
xbase::ErrorHandler* installErrorDialog();

// The buttons the dialog offers for e, in their order.
std::vector<std::string> errorDialogButtons(const xbase::RuntimeError& e);

}  // namespace gui
