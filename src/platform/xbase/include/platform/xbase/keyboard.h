// The program's own keyboard queue.
//
// Keys typed into windows go to the windows; this queue holds only keys the
// program (or a test) puts into it. The record helpers pause on it: a wait
// for a key that a queued key ends at once.
#pragma once

#include <functional>

namespace xbase {

// Queues a key code (non-zero).
void keyboardPush(int key);
// Drops every queued key.
void keyboardClear();
// Waits up to seconds for a key: takes the first queued key (one already
// queued ends the wait at once) and returns it, or returns 0 after the full
// wait. Safe to call while another thread pushes keys.
int inkey(double seconds);

// Replaces the waiting of inkey() when no key is queued: wait(seconds) is
// called instead of the pause on the clock, then the first key queued by
// then is taken (0 if none). Tests drive the record helpers' pauses with it;
// an empty function restores the clock.
void setKeyWait(std::function<void(double seconds)> wait);

}  // namespace xbase
