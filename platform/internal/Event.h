#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/internal/KernelObject.h"

namespace platform {

class RequestWatch;

// An in-process event: manual reset stays signalled until reset; auto reset lets exactly one wait through per set.
//
// The state is one atomic flag, so a set with no thread asleep, a wait on a signalled event and a reset take no lock.
// A wait that must sleep counts itself in waiters_ and checks the flag again with mutex_ held; a set stores the flag
// before it reads waiters_, so either the waiter sees the flag or the set sees the waiter, and then takes mutex_
// (which the waiter holds until it sleeps on changed_) before it wakes it.
//
// A wait on the event of a pending request whose driver lets waiters serve it watches the driver's requests itself,
// so the request completes on the waiting thread, with no other thread woken on the way. That waiter counts itself in
// waiters_ too, and a set wakes its watch as well.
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
    // A wait may serve the requests of watch from now on (null: of none), until a request that finishes says so.
    void servableBy(const std::shared_ptr<RequestWatch>& watch);

private:
    // Takes the signal: true when the event was signalled (and an auto-reset one is no longer).
    bool take();
    // With lock held: watches the requests that will set the event, if a driver lets it and no other thread watches
    // them, until the event is set, the time runs out, or watching is of no more use. The milliseconds left.
    DWORD watchRequests(std::unique_lock<std::mutex>& lock, DWORD milliseconds);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> manualReset_;
    std::atomic<bool> signalled_;
    std::atomic<int> waiters_{0};  // changed with mutex_ held
    std::weak_ptr<RequestWatch> servedBy_;  // under mutex_
    RequestWatch* watching_ = nullptr;      // under mutex_: the watch a waiter is in now, which set() wakes
};

}  // namespace platform
