/*
 * Holds the hooks run before the program waits for the user; null and duplicate hooks are not
 * added, and a call made while the hooks are running returns at once.
 */
#include "platform/xbase/wait.h"

#include <algorithm>
#include <vector>

namespace xbase {

namespace {

std::vector<WaitHook>& hooks()
{
    static std::vector<WaitHook> h;
    return h;
}

bool gRunning = false;

}  // namespace

void addWaitHook(WaitHook hook)
{
    auto& h = hooks();
    if (hook && std::find(h.begin(), h.end(), hook) == h.end()) h.push_back(hook);
}

void beforeUserWait()
{
    if (gRunning) return;
    gRunning = true;
    for (WaitHook h : hooks()) h();
    gRunning = false;
}

}  // namespace xbase
