#include "shell/rutafiles.h"

#include "platform/gui/font.h"
#include "platform/gui/metropanel.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/say.h"
#include "platform/rdd/filename.h"
#include "platform/rdd/workarea.h"
#include "platform/xbase/error.h"
#include "platform/xbase/text.h"
#include "shell/globals.h"

namespace shell {

namespace {

const rdd::OpenOptions kPlainExclusive{rdd::Driver::Dbf, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadWrite};
const rdd::OpenOptions kCdxExclusive{rdd::Driver::DbfCdx, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadWrite};

void openWithIndex(const std::string& MRUTA, const char* table, const char* alias)
{
    const std::string path = MRUTA + "\\" + table;
    if (rdd::useArea(path, alias, kCdxExclusive)) rdd::currentArea().ordListAdd(path + ".cdx");
}

using xbase::textOf;

}  // namespace

void RUTAFILES(const std::string& dir, gui::TMetroPanel* oMetro)
{
    std::string MRUTA = xbase::alltrim(dir);

    for (const char* alias : {"plan", "pc", "vou", "var"}) rdd::closeAlias(alias);

    // In-use test: the chart of accounts alone, for exclusive use.
    if (!rdd::useArea(MRUTA + "\\qzd_plan", "plan", kPlainExclusive) && xbase::netErr()) {
        gui::MSGALERT("Este APP debe trabajar en forma exclusiva con los datos de la Empresa",
                      "Los Usuarios salir de Quenzal...");
        MRUTA = MXRUTA;
    }
    rdd::closeAlias("plan");

    // Version check.
    if (!rdd::fileExists(MRUTA + "\\qzd_plan.cdx")) {
        gui::MSGALERT("Este APP debe trabajar con base de datos del Quenzal 1415");
        MRUTA = MXRUTA;
    }

    openWithIndex(MRUTA, "qzd_plan", "plan");
    openWithIndex(MRUTA, "qzd_pc", "pc");
    openWithIndex(MRUTA, "qzd_vou", "vou");
    rdd::useArea(MRUTA + "\\qzd_var", "var", kPlainExclusive);

    rdd::WorkArea* var = rdd::findAlias("var");
    NOMCIA = var && var->used() && !var->eof() ? xbase::alltrim(textOf(var->fieldGet("VAR1"))) : std::string();

    if (oMetro) {
        gui::TSay::Options label;
        label.font = gui::TFont("Segoe UI Light", 0, -20, true);
        label.colours = "W+/B";
        label.transparent = true;
        gui::TSay::New(*oMetro, 100, 100, NOMCIA, 500, 40, label);
    }
}

}  // namespace shell
