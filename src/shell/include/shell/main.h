// The program's entry: the start-up routine and what main() calls.
#pragma once

namespace shell {

// Starts the GUI kit, runs MAIN and returns the program's exit code.
int runProgram(int argc, char** argv);

// The start-up routine: settings, libraries, the company, the main window and
// its tile panel, the event loop, shutdown.
void MAIN();

// Loads "BWCC32.DLL" and calls its registration entry for hModule; a library
// that does not load gives one message box.
void BWCCREGISTER(unsigned int hModule);

}  // namespace shell

namespace gui {
class TFont;
}

namespace shell {

// The start-up fonts (valid from start-up to shutdown), for the company picker.
const gui::TFont& startupTitleFont();
const gui::TFont& startupGridFont();

}  // namespace shell
