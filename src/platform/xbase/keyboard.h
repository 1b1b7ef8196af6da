// The program's own keyboard queue.
//
// Keys typed into windows go to the windows; this queue holds only keys the
// program (or a test) puts into it. The record helpers pause on it: a wait
// for a key that a queued key ends at once.
#pragma once

namespace xbase {

// Queues a key code (non-zero).
void keyboardPush(int key);
// Drops every queued key.
void keyboardClear();
// Waits up to seconds for a key: takes the first queued key (one already
// queued ends the wait at once) and returns it, or returns 0 after the full
// wait. Safe to call while another thread pushes keys.
int inkey(double seconds);

}  // namespace xbase
