// The program's environment without a screen, for the tools and tests that
// run the import and the posting outside the running program.
#pragma once

#include <string>

namespace demo {

// Starts the GUI kit off screen with every message box answered OK,
// registers the spreadsheet server and makes the settings start-up makes.
void startHeadless(char** argv);

// Opens the voucher lines and parties of the company folder dir (a DOS
// path) under vou and pc, each ordered by its first tag, as the company
// switch does. Returns false when one of them does not open.
bool openBooks(const std::string& dir);

}  // namespace demo
