// Child program for the GUI tests: raises one run-time error through the
// kit's error dialog and reports what came back; the exit code tells whether
// the dialog ended the program.
//   gui_error_child <canRetry 0|1> <canDefault 0|1> <in event loop 0|1>
// Prints "answer Retry" or "answer Default" and exits 0 when the dialog
// returned. The boxes are answered through NOCTEL_TEST_AUTOANSWER.
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "platform/gui/application.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/window.h"
#include "platform/xbase/error.h"

int main(int argc, char** argv)
{
    if (argc < 4) return 2;
    gui::Application::init(argc, argv);
    xbase::RuntimeError e;
    e.subsystem = "DBFCDX";
    e.genCode = xbase::EG_OPEN;
    e.subCode = 1001;
    e.description = "Open error";
    e.fileName = "\\qzd_plan.dbf";
    e.osCode = 2;
    e.canRetry = std::atoi(argv[1]) != 0;
    e.canDefault = std::atoi(argv[2]) != 0;
    const bool inLoop = std::atoi(argv[3]) != 0;

    auto raise = [&] {
        gui::MSGALERT("before\tthe error", "Alert");
        const xbase::ErrorAnswer a = xbase::raiseError(e);
        std::printf("answer %s\n", a == xbase::ErrorAnswer::Retry ? "Retry" : "Default");
        std::fflush(stdout);
    };
    if (!inLoop) {
        raise();
        return 0;
    }
    gui::TWindow w("", 0, 0);
    QTimer::singleShot(0, [&] {
        raise();
        w.end();
    });
    w.activate();
    return 0;
}
