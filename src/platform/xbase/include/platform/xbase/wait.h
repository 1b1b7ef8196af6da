// What runs when the program turns to wait for the user.
//
// Lower layers (the table engine) register what must be done before the
// program waits: a message box, a modal dialog, an idle event loop. The GUI
// kit calls beforeUserWait() at those moments; it needs to know nothing of
// who registered.
#pragma once

namespace xbase {

using WaitHook = void (*)();

// Registers hook once (a second registration of the same hook is ignored).
void addWaitHook(WaitHook hook);
// Runs every registered hook, in registration order. A hook that is already
// running (a wait inside it) is not run again.
void beforeUserWait();

}  // namespace xbase
