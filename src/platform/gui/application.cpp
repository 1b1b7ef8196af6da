#include "platform/gui/application.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

#include "platform/gui/errordialog.h"
#include "platform/gui/window.h"
#include "platform/gui/window_p.h"
#include "platform/os/shell.h"
#include "platform/xbase/error.h"
#include "platform/xbase/wait.h"

namespace gui {

namespace {

struct State {
    TWindow* main = nullptr;
    bool running = false;
};

State& state()
{
    static State s;
    return s;
}

}  // namespace

void Application::init(int& argc, char** argv)
{
    if (isInitialised()) return;
    if (!QCoreApplication::instance()) new QApplication(argc, argv);  // lives until the process ends
    QApplication::setQuitOnLastWindowClosed(false);
    // An event loop with nothing left to do waits for the user.
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
        QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, [] { xbase::beforeUserWait(); });
    installErrorDialog();
    os::setActiveWindowProvider([] { return activeHandle(); });
}

bool Application::isInitialised() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

void Application::run(TWindow& mainWindow)
{
    State& s = state();
    if (mainWindow.isClosed() || s.running) return;
    s.main = &mainWindow;
    s.running = true;
    xbase::setEventLoopRunning(true);
    QApplication::exec();
    xbase::setEventLoopRunning(false);
    s.running = false;
    // The main window is done with: a later window may become main again.
    s.main = nullptr;
}

bool Application::isRunning() { return state().running; }

TWindow* Application::mainWindow() { return state().main; }

void Application::processEvents() { QApplication::processEvents(); }

}  // namespace gui
