/*
 * Prepares the program's environment without a screen, and opens a company's parties and voucher
 * lines in their work areas.
 */
#include "headless.h"

#include <cstdlib>

#include "platform/gui/application.h"
#include "platform/gui/boxhook.h"
#include "platform/ole/spreadsheet.h"
#include "platform/rdd/workarea.h"
#include "platform/xbase/settings.h"

namespace demo {

void startHeadless(char** argv)
{
    // The last argument 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    gui::Application::init(argc, argv);
    gui::testing::setBoxHook([](const gui::testing::BoxInfo&) { return std::string("OK"); });
    ole::registerSpreadsheetServer();
    xbase::setDateFormatBritish();
    xbase::settings().deletedHidden = true;
    xbase::setCentury(true);
}

bool openBooks(const std::string& dir)
{
    const rdd::OpenOptions cdx{rdd::Driver::DbfCdx, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadWrite};
    for (const char* name : {"pc", "vou"}) {
        // Each area is opened exclusively for writing and gets its ".cdx" added. The first failure
        // returns false, leaving any area opened before it still open.
        const std::string path = dir + "\\qzd_" + name;
        if (!rdd::useArea(path, name, cdx) || !rdd::currentArea().ordListAdd(path + ".cdx")) return false;
    }
    return true;
}

}  // namespace demo
