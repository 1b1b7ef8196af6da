#include "shell/selcompany.h"

#include "platform/gui/msgbox.h"

namespace shell {

void SELCOMPANY(gui::TMetroPanel*)
{
    // The picker is not part of this build yet: say so rather than pretend.
    gui::MSGALERT("Seleccion de empresa no disponible en esta version");
}

}  // namespace shell
