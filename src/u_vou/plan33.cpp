#include "u_vou/plan33.h"

#include <string>
#include <vector>

#include "platform/gui/font.h"
#include "platform/gui/metrics.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/window.h"
#include "platform/gui/xbrowse.h"
#include "platform/rdd/filename.h"
#include "platform/rdd/workarea.h"
#include "platform/xbase/date.h"
#include "platform/xbase/error.h"
#include "platform/xbase/numtext.h"
#include "u_vou/brwbtnbar.h"
#include "u_vou/i_vou.h"

namespace u_vou {

namespace {

constexpr int kDataBack = 16119025;  // RGB(241,244,245)

// A field of the work table's current record, read through its alias at
// every use: an import may have closed and reopened the table meanwhile.
xbase::Value field(const char* name)
{
    rdd::WorkArea* a = rdd::findAlias("vouxls");
    return a && a->used() ? a->fieldGet(name) : xbase::Value{};
}

gui::BrowseColumn stored(const char* header, const char* name, size_t width)
{
    return {header, [name, width] {
                const xbase::Value v = field(name);
                std::string s = std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string();
                if (s.size() < width) s.append(width - s.size(), ' ');
                return s;
            }};
}

gui::BrowseColumn masked(const char* header, const char* name, const char* mask)
{
    return {header, [name, mask] {
                const xbase::Value v = field(name);
                return xbase::maskNumber(std::holds_alternative<double>(v) ? std::get<double>(v) : 0.0, mask);
            }};
}

gui::BrowseColumn date(const char* header, const char* name)
{
    return {header, [name] {
                const xbase::Value v = field(name);
                return xbase::dtoc(std::holds_alternative<xbase::Date>(v) ? std::get<xbase::Date>(v) : xbase::Date());
            }};
}

}  // namespace

void PLAN33()
{
    if (!booksOpen()) return;

    // 1. No work table yet: nothing has been imported.
    if (!rdd::fileExists("vouxls.dbf")) {
        gui::MSGALERT("Primero transferir data de Excel");
        return;
    }

    // 2. Open the work table for exclusive use in a new area. When it is open
    // already, the second exclusive open is refused: the network-error flag
    // is set and the open table is used.
    if (rdd::findAlias("vouxls")) {
        xbase::setNetErr(true);
    } else {
        rdd::useArea("vouxls", "vouxls", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadWrite});
    }

    // 3. Select it and go to its first record.
    if (!rdd::selectAlias("vouxls")) return;
    rdd::currentArea().goTop();

    // 4. The grid font.
    gui::TFont OFONT1("Segoe UI Light", 0, -14, false);

    // 5. The window, maximized at once.
    auto* oWnd = new gui::TWindow("", gui::GetSysColor(gui::COLOR_WINDOWTEXT), gui::GetSysColor(gui::COLOR_WINDOW),
                                  gui::WS_OVERLAPPEDWINDOW, 16, 32, 545, 289);
    oWnd->destroyOnClose();
    oWnd->show(gui::Show::Maximized);

    // 6. The grid.
    std::vector<gui::BrowseColumn> columns = {
        stored("Mes", "MESV", 2),
        stored("O.", "T", 2),
        masked("Vou", "VOU", "9999"),
        stored("Descripcion", "NOMBRE", 20),
        masked("Debito", "DEBE", "99,999,999.99"),
        masked("Credito", "HABER", "99,999,999.99"),
        stored("Cuenta", "CUENTA", 10),
        stored("M", "MONEDA", 1),
        masked("T/C", "TC", "9999.9999"),
        date("Fecha", "FECHA"),
        stored("Concepto", "GLOSA", 30),
        stored("Codigo", "CODIGO", 11),
        stored("Razon Social", "RS", 40),
        stored("C.C.", "CC", 10),
        stored("Doc", "DOC", 2),
        stored("Numero", "NUMERO", 20),
        date("F.Emision", "FECHAD"),
        date("F.Vencimiento", "FECHAV"),
    };
    const int SCREENWIDTH = gui::GetSystemMetrics(gui::SM_CXFULLSCREEN);
    const int SCREENHEIGHT = gui::GetSystemMetrics(gui::SM_CYFULLSCREEN);
    // Text row 4.7 of 14 pixels: 65.8, which the window system gets as 65.
    gui::TXBrowse* oBrw = gui::XBROWSENEW(*oWnd, int(4.7 * 14), 0, SCREENWIDTH, SCREENHEIGHT - 105,
                                          std::move(columns), "vouxls", OFONT1, 0, kDataBack);
    if (!oBrw) return;

    // 7. Row lines and selection style.
    oBrw->nRowDividerStyle = gui::LINESTYLE_DARKGRAY;
    oBrw->nMarqueeStyle = gui::MARQSTYLE_HIGHLROWMS;

    // 8. The grid's window, with the focus.
    oBrw->createFromCode();
    oBrw->setFocus();

    // 9. The button bar.
    BRWBTNBAR(*oBrw, *oWnd);

    // 10. Shown maximized; the event loop already runs, so this returns at once.
    oWnd->activate(gui::Show::Maximized);
}

}  // namespace u_vou
