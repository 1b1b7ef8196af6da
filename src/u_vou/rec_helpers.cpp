/*
 * Retries an append or a record lock on the selected work area under the single timing rule of
 * retryFor.
 */
#include "u_vou/rec_helpers.h"

#include "platform/rdd/workarea.h"
#include "platform/xbase/error.h"
#include "platform/xbase/keyboard.h"

namespace u_vou {

bool retryFor(double seconds, const std::function<bool()>& attempt)
{
    if (attempt()) return true;
    const bool forever = seconds == 0;
    double remaining = seconds;
    // The pause follows every failed attempt, the last one included, and a negative time never
    // enters the loop.
    while (forever || remaining > 0) {
        if (attempt()) return true;
        xbase::inkey(0.5);
        remaining -= 0.5;
    }
    return false;
}

bool ADD_REC(double seconds)
{
    return retryFor(seconds, [] {
        const bool appended = rdd::currentArea().append();
        // An append that sets the network-error flag counts as failed even when append returned
        // true.
        return appended && !xbase::netErr();
    });
}

bool REC_LOCK(double seconds)
{
    return retryFor(seconds, [] { return rdd::currentArea().rLock(); });
}

}  // namespace u_vou
