#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/internal/KernelObject.h"
#include "platform/WaitHook.h"

namespace platform {

// An in-process event: manual reset stays signalled until reset; auto reset lets exactly one wait through per set.
//
// The state is one atomic flag, so a set with no thread asleep, a wait on a signalled event and a reset take no lock.
// A wait that must sleep counts itself in waiters_ and checks the flag again with mutex_ held; a set stores the flag
// before it reads waiters_, so either the waiter sees the flag or the set sees the waiter, and then takes mutex_
// (which the waiter holds until it sleeps on changed_) before it wakes it.
//
// While a hook is set (by a pending request), a wait that would sleep runs the hook first, which lets the waiting
// thread bring the signal about itself. That waiter counts itself in waiters_ too, and a set from elsewhere wakes it.
class Event : public KernelObject {
public:
    Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

    void set();
    void reset();
    DWORD wait(DWORD milliseconds) override;
    Event* asEvent() final { return this; }

    // Makes a closed event that nothing holds any more as CreateEventW makes a new one, for the handle table to
    // hand it out again instead of allocating one.
    void renew(bool manualReset, bool signalled);
    // Waits run hook before they sleep, until unhook() with the same hook.
    void hook(const std::shared_ptr<WaitHook>& hook);
    void unhook(const WaitHook* hook);
    // Runs the hook, when one is set, for no time and leaves the signal as it is: a look at a pending request.
    void look();

private:
    // Takes the signal: true when the event was signalled (and an auto-reset one is no longer).
    bool take();
    // With lock held: runs the hook, when one is set, for at most milliseconds; the milliseconds left.
    DWORD waitInHook(std::unique_lock<std::mutex>& lock, DWORD milliseconds);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> manualReset_;
    std::atomic<bool> signalled_;
    std::atomic<int> waiters_{0};  // changed with mutex_ held
    std::weak_ptr<WaitHook> hook_;  // under mutex_
    int inHook_ = 0;                // under mutex_: the waits running the hook now, which set() wakes
};

}  // namespace platform
