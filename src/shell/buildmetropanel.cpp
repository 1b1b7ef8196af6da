/*
 * Builds the tile panel on the given window and sets its layout. It hands the window's wheel to
 * the panel, labels it with the company name, and adds the tiles through the local tile helper
 * before showing it. Each tile's action is a lambda that runs when the tile is pressed.
 */
#include "shell/buildmetropanel.h"

#include "platform/gui/font.h"
#include "platform/gui/metropanel.h"
#include "platform/gui/say.h"
#include "platform/gui/window.h"
#include "platform/os/shell.h"
#include "shell/globals.h"
#include "shell/selcompany.h"
#include "u_vou/excel_vou.h"
#include "u_vou/i_vou.h"
#include "u_vou/plan33.h"

#ifndef NOCTEL_WEB_ADDRESS
#define NOCTEL_WEB_ADDRESS "https://www.noctel.example/"
#endif

namespace shell {

void BUILDMETROPANEL(gui::TWindow& oWnd)
{
    // Taken before the panel exists, so the guide tile opens its file with the window that was
    // active at build time as its owner.
    const os::HWND hActive = os::GetActiveWindow();
    const gui::TFont oFont("Segoe UI Light", 0, -20, true);

    gui::TMetroPanel* oMetro = gui::TMetroPanel::New(oWnd, "NOCTEL 1415", 16777215, 8388608);
    oMetro->lDesignMode = false;
    oMetro->nMetroTop = 250;
    oMetro->nMetroMargin = 100;
    oMetro->nBtnSize = 110;
    oMetro->nSliderTop = 170;

    oWnd.bMouseWheel = [oMetro](int keys, int delta, int x, int y) { oMetro->mouseWheel(keys, delta, x, y); };

    gui::TSay::Options label;
    label.font = oFont;
    label.colours = "W+/B";
    label.transparent = true;
    // A company switch through RUTAFILES puts its own label at the same 100, 100 spot.
    gui::TSay::New(*oMetro, 100, 100, NOMCIA + "   ", 500, 40, label);

    // Fills one MetroButtonSpec with white caption text and the same value for image width and
    // height, and sets an image alignment only when an image is named.
    auto tile = [&](bool large, int group, const char* caption, std::function<void(gui::TMetroBtn&)> action,
                    int pane, const char* image, const char* captionAlign, const char* body = "",
                    const char* bodyAlign = "", int imageSize = 48) {
        gui::MetroButtonSpec spec;
        spec.large = large;
        spec.group = group;
        spec.caption = caption;
        spec.action = std::move(action);
        spec.textColour = 16777215;
        spec.paneColour = pane;
        spec.image = image;
        spec.captionAlign = captionAlign;
        // image is read through here, so it must not be null; pass "" for no image.
        spec.imageAlign = *image ? "BOTTOMLEFT" : "";
        spec.imageWidth = imageSize;
        spec.imageHeight = imageSize;
        spec.bodyText = body;
        spec.bodyAlign = bodyAlign;
        oMetro->addButton(spec);
    };

    tile(true, 0, "Empresa", [oMetro](gui::TMetroBtn&) { SELCOMPANY(oMetro); }, 52736, "users.png", "BOTTOMRIGHT",
         "", "", 0);
    tile(false, 0, "WEB", [](gui::TMetroBtn&) { os::ShellExecute(0, "open", NOCTEL_WEB_ADDRESS, "", "", 0); },
         14650491, "Internet.bmp", "TOPRIGHT");
    tile(false, 0, "Salir", [&oWnd](gui::TMetroBtn&) { oWnd.end(); }, 4366591, "cerrar.png", "TOPRIGHT");
    tile(true, 2, "Voucher", [](gui::TMetroBtn&) { u_vou::EXCEL_VOU(); }, 111061, "book.png", "TOPRIGHT",
         "en Excel", "MIDDLERIGHT");
    tile(true, 2, "Agregar", [](gui::TMetroBtn&) { u_vou::I_VOU(); }, 14650491, "copy.png", "TOPRIGHT",
         "Voucher; desde Excel", "MIDDLERIGHT");
    tile(true, 2, "Revisar", [](gui::TMetroBtn&) { u_vou::PLAN33(); }, 5150744, "revisar.png", "TOPRIGHT",
         "Voucher", "MIDDLERIGHT");
    tile(true, 2, "Guia de Uso",
         [hActive](gui::TMetroBtn&) { os::ShellExecute(hActive, "open", "guia01.pdf", "", "", 1); }, 8388736,
         "files.bmp", "TOPRIGHT");
    // A blank tile: nullptr gives an empty action, and "" leaves the image unaligned.
    tile(true, 2, "", nullptr, 8388608, "", "", "", "", 0);

    oMetro->show();
}

}  // namespace shell
