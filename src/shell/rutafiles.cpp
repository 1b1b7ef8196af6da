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

const char* const kBooks[] = {"plan", "pc", "vou", "var"};

// Opens the table under alias with its compound index; true when the table
// stands in the index's first tag.
bool openWithIndex(const std::string& MRUTA, const char* table, const char* alias)
{
    const std::string path = MRUTA + "\\" + table;
    if (!rdd::useArea(path, alias, kCdxExclusive)) return false;
    rdd::currentArea().ordListAdd(path + ".cdx");
    return rdd::currentArea().table()->order() >= 1;
}

// The working opens of the company's four tables. When one of them fails,
// none of the four is left open and the table that failed is returned, so
// nothing can work on half a company's books.
std::string openBooks(const std::string& MRUTA)
{
    std::string failed;
    if (!openWithIndex(MRUTA, "qzd_plan", "plan"))
        failed = "qzd_plan";
    else if (!openWithIndex(MRUTA, "qzd_pc", "pc"))
        failed = "qzd_pc";
    else if (!openWithIndex(MRUTA, "qzd_vou", "vou"))
        failed = "qzd_vou";
    else if (!rdd::useArea(MRUTA + "\\qzd_var", "var", kPlainExclusive))
        failed = "qzd_var";
    if (!failed.empty())
        for (const char* alias : kBooks) rdd::closeAlias(alias);
    return failed;
}

using xbase::textOf;

}  // namespace

void RUTAFILES(const std::string& dir, gui::TMetroPanel* oMetro)
{
    std::string MRUTA = xbase::alltrim(dir);

    for (const char* alias : kBooks) rdd::closeAlias(alias);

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

    // Working opens. A table of the chosen company that cannot be opened
    // sends the switch to the first company, as the in-use test does; when
    // the first company's books cannot be opened either, none are open.
    std::string failed = openBooks(MRUTA);
    if (!failed.empty() && MRUTA != MXRUTA) {
        gui::MSGALERT("No se pudo abrir la tabla " + failed + " de la Empresa");
        MRUTA = MXRUTA;
        failed = openBooks(MRUTA);
    }
    if (!failed.empty())
        gui::MSGALERT("No se pudo abrir la tabla " + failed + " de la primera Empresa;\n"
                      "no hay datos de ninguna Empresa abiertos");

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
