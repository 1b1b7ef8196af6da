// The GUI kit's application: the one event loop of the program.
//
// init() must run once before any window, box or font is made. It also
// installs the kit's error dialog as the runtime's error handler and
// provides GetActiveWindow() to the OS layer.
#pragma once

namespace gui {

class TWindow;

class Application {
public:
    // Creates the application from the program's arguments (argc and argv
    // must outlive it). A second call does nothing.
    static void init(int& argc, char** argv);
    static bool isInitialised();

    // Makes mainWindow the main window and runs the event loop until it has
    // been closed; returns at once when it is closed already. The runtime is
    // told that the loop runs (xbase::setEventLoopRunning) while it does.
    static void run(TWindow& mainWindow);
    static bool isRunning();

    // The main window, or nullptr before run()/activate() made one.
    static TWindow* mainWindow();

    // Handles pending events (tests, long work on the GUI thread).
    static void processEvents();
};

}  // namespace gui
