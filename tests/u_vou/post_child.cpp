// post_child DIR: imports DIR/vou.xlsx into the books of DIR/emp01 as the
// "Agregar" tile does, for the tests that kill a posting midway.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/gui/application.h"
#include "platform/gui/boxhook.h"
#include "platform/ole/spreadsheet.h"
#include "platform/rdd/workarea.h"
#include "platform/xbase/settings.h"
#include "u_vou/i_vou.h"

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    std::filesystem::current_path(argv[1]);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int qargc = 1;
    gui::Application::init(qargc, argv);
    gui::testing::setBoxHook([](const gui::testing::BoxInfo&) { return std::string("OK"); });
    ole::registerSpreadsheetServer();
    xbase::setDateFormatBritish();
    xbase::settings().deletedHidden = true;
    xbase::setCentury(true);
    const rdd::OpenOptions cdx{rdd::Driver::DbfCdx, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadWrite};
    if (!rdd::useArea("emp01\\qzd_pc", "pc", cdx) || !rdd::currentArea().ordListAdd("emp01\\qzd_pc.cdx")) return 3;
    if (!rdd::useArea("emp01\\qzd_vou", "vou", cdx) || !rdd::currentArea().ordListAdd("emp01\\qzd_vou.cdx")) return 3;
    u_vou::I_VOU();
    rdd::closeAll();
    return 0;
}
