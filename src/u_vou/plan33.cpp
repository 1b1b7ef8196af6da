#include "u_vou/plan33.h"

#include "platform/gui/msgbox.h"

namespace u_vou {

void PLAN33()
{
    // The review window is not part of this build yet: say so rather than pretend.
    gui::MSGALERT("Revision de vouchers no disponible en esta version");
}

}  // namespace u_vou
