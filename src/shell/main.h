// The program's entry: the start-up routine and what main() calls.
#pragma once

namespace shell {

// Starts the GUI kit, runs MAIN and returns the program's exit code.
int runProgram(int argc, char** argv);

// The start-up routine: settings, libraries, the company, the main window and
// its tile panel, the event loop, shutdown.
void MAIN();

}  // namespace shell
