#include "qt_app.h"

#include <cstdlib>
#include <string>

#include "platform/gui/application.h"

namespace testsupport {

void startQt(const char* programName)
{
    if (gui::Application::isInitialised()) return;
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The application keeps argc and argv for its lifetime.
    static std::string name;
    static int argc = 1;
    static char* argv[] = {nullptr, nullptr};
    name = programName;
    argv[0] = name.data();
    gui::Application::init(argc, argv);
}

}  // namespace testsupport
