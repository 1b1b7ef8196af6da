#include "shell/main.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/gui/application.h"
#include "platform/gui/font.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/window.h"
#include "platform/ole/spreadsheet.h"
#include "platform/os/library.h"
#include "platform/os/resources.h"
#include "platform/os/shell.h"
#include "platform/rdd/workarea.h"
#include "platform/xbase/error.h"
#include "platform/xbase/settings.h"
#include "platform/xbase/text.h"
#include "shell/buildmetropanel.h"
#include "shell/globals.h"
#include "shell/rutafiles.h"

namespace shell {

std::string MXRUTA;
std::string NOMCIA;

namespace {

// The start-up fonts, handed to the company picker.
gui::TFont* oFontTitle = nullptr;
gui::TFont* oFontGrid = nullptr;

using xbase::textOf;

}  // namespace

// Before start-up has made them (and after shutdown) the kit's default font serves.
const gui::TFont& startupTitleFont()
{
    static const gui::TFont none;
    return oFontTitle ? *oFontTitle : none;
}
const gui::TFont& startupGridFont()
{
    static const gui::TFont none;
    return oFontGrid ? *oFontGrid : none;
}

void BWCCREGISTER(unsigned int hModule)
{
    const os::HMODULE hBwcc = os::LoadLibraryA("BWCC32.DLL");
    if (std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(hBwcc))) > 32) {
        using Register = std::uint32_t (*)(std::uint32_t);
        if (auto entry = reinterpret_cast<Register>(os::GetProcAddress(hBwcc, "BWCCRegister"))) entry(hModule);
        os::FreeLibrary(hBwcc);
    } else {
        gui::MSGALERT("Error code: " + std::to_string(static_cast<std::int32_t>(hBwcc)) + " loading " + "BWCC32.DLL",
                      "Alert");
    }
}

void MAIN()
{
    // 1. Settings.
    xbase::setDateFormatBritish();
    xbase::settings().deletedHidden = true;
    xbase::setCentury(true);
    xbase::settings().softSeek = false;

    // 2. Resource libraries; 3. registration.
    os::SETRESOURCES("BWCC32.DLL");
    os::SETRESOURCES("qmetro2.DLL");
    BWCCREGISTER(os::GETRESOURCES());

    // 4. Global variables.
    NOMCIA = " ";
    MXRUTA.clear();

    // 5. Company table; 6. the first company's directory.
    rdd::useArea("empresa", "emp", {rdd::Driver::Dbf, rdd::ShareMode::Shared, rdd::AccessMode::ReadWrite});
    rdd::currentArea().goTop();
    const std::string VIA = xbase::alltrim(textOf(rdd::currentArea().fieldGet("VIA")));
    MXRUTA = VIA;

    // 7. Exclusive-use test.
    if (!rdd::useArea(MXRUTA + "\\qzd_plan", "plan",
                      {rdd::Driver::Dbf, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadWrite})) {
        if (xbase::netErr()) {
            gui::MSGALERT("Este APP debe trabajar en forma exclusiva con los datos de la Empresa",
                          "Los Usuarios salir de Quenzal...");
            return;
        }
    } else {
        rdd::closeAlias("plan");
    }

    // 8. Company switch.
    RUTAFILES(VIA, nullptr);

    // 9. Fonts.
    oFontTitle = new gui::TFont("Segoe UI Light", 0, -60, true);
    oFontGrid = new gui::TFont("Segoe UI Light", 0, -30, true);

    // 10. Main window, shown maximized.
    auto* oWnd = new gui::TWindow("", 0, 8388608, gui::WS_OVERLAPPEDWINDOW | gui::WS_CLIPCHILDREN, 16, 32, 545, 289);
    oWnd->show(gui::Show::Maximized);

    // 11. Tile panel; 12. event loop.
    BUILDMETROPANEL(*oWnd);
    oWnd->activate(gui::Show::Maximized);

    // 13. Shutdown.
    delete oFontTitle;
    oFontTitle = nullptr;
    delete oFontGrid;
    oFontGrid = nullptr;
    delete oWnd;
}

int runProgram(int argc, char** argv)
{
    static int args = argc;
    gui::Application::init(args, argv);
    ole::registerSpreadsheetServer();
    // A workbook made visible before it was saved (the grid's export) opens in
    // the desktop's spreadsheet program; without one that starts, the user is
    // told where the workbook was written.
    ole::setShowWorkbookHook([](const std::string& path) {
        if (os::ShellExecute(0, "open", "excel.exe", path, "", 1) <= 32)
            gui::MSGALERT("No se pudo mostrar el libro de Excel: quedo grabado en " + path, "Alert");
    });
    MAIN();
    rdd::closeAll(true);
    return 0;
}

}  // namespace shell
