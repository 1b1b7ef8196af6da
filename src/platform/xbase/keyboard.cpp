/*
 * One mutex guards the key queue and the optional wait replacement; pushes notify a condition
 * variable that inkey waits on. When a replacement is set and no key is queued, inkey calls it and
 * then takes whatever key was queued by then; otherwise it waits on the clock.
 */
#include "platform/xbase/keyboard.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace xbase {

namespace {

std::mutex gMutex;
std::condition_variable gKeyQueued;
std::deque<int> gKeys;
std::function<void(double)> gWait;

}  // namespace

void keyboardPush(int key)
{
    // Zero is dropped because inkey returns 0 to mean no key.
    if (key == 0) return;
    {
        std::lock_guard lock(gMutex);
        gKeys.push_back(key);
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    gKeyQueued.notify_all();
}

void keyboardClear()
{
    std::lock_guard lock(gMutex);
    gKeys.clear();
}

void setKeyWait(std::function<void(double seconds)> wait)
{
    std::lock_guard lock(gMutex);
    gWait = std::move(wait);
}

int inkey(double seconds)
{
    std::unique_lock lock(gMutex);
    if (gWait && gKeys.empty()) {
        // Called unlocked: the replacement may queue keys itself.
        const std::function<void(double)> wait = gWait;
        lock.unlock();
        wait(seconds > 0 ? seconds : 0);
        lock.lock();
    } else {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds > 0 ? seconds : 0);
        // The predicate ends the wait at once when a key is already queued and guards against
        // spurious wakeups; a zero or negative wait checks the queue only once.
        gKeyQueued.wait_until(lock, until, [] { return !gKeys.empty(); });
    }
    if (gKeys.empty()) return 0;
    int key = gKeys.front();
    gKeys.pop_front();
    return key;
}

}  // namespace xbase
