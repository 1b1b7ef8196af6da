/*
 * Answers four screen-size queries from the primary screen: full geometry for the SCREEN indices
 * and available geometry for the FULLSCREEN ones. Any other index, or no GUI application or
 * screen, gives 0.
 */
#include "platform/gui/metrics.h"

#include <QGuiApplication>
#include <QScreen>

namespace gui {

int GetSystemMetrics(int index)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 0;
    switch (index) {
    case SM_CXSCREEN: return screen->geometry().width();
    case SM_CYSCREEN: return screen->geometry().height();
    case SM_CXFULLSCREEN: return screen->availableGeometry().width();
    case SM_CYFULLSCREEN: return screen->availableGeometry().height();
    default: return 0;
    }
}

}  // namespace gui
