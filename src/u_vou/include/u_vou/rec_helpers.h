// Retrying record routines of the selected table.
//
// Both make one attempt, then go on trying every half second for the given
// seconds: 0 keeps trying until the attempt succeeds, a negative number
// allows the first attempt only, and every started half second allows one
// more attempt (5 seconds: 11 attempts and 10 pauses). A pause is a wait of
// half a second for a key of the program's own keyboard queue; a queued key
// ends it at once and is dropped.
#pragma once

#include <functional>

namespace u_vou {

// Appends a blank record to the selected table; it becomes the current
// record. An append fails when the table engine's network-error flag is set
// after it (another user holds the append lock). Returns true when appended.
bool ADD_REC(double seconds);

// Locks the current record of the selected table. Returns true when held.
bool REC_LOCK(double seconds);

// The rule both follow, for any attempt.
bool retryFor(double seconds, const std::function<bool()>& attempt);

}  // namespace u_vou
