#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/internal/KernelObject.h"

namespace platform {

class RequestWatch;

// An in-process event: manual reset stays signalled until reset; auto reset lets exactly one wait through per set.
// A wait on the event of a pending request whose driver lets waiters serve it watches the driver's requests itself,
// so the request completes on the waiting thread, with no other thread woken on the way.
class Event : public KernelObject {
public:
    Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

    void set();
    void reset();
    DWORD wait(DWORD milliseconds) override;
    Event* asEvent() final { return this; }
    // Until the next set(), a wait may serve the requests of watch.
    void servableBy(const std::shared_ptr<RequestWatch>& watch);

    // Makes a closed event that nothing holds any more as CreateEventW makes a new one, for the handle table to
    // hand it out again instead of allocating one.
    void renew(bool manualReset, bool signalled);

private:
    // With lock held and the event not signalled: watches the requests that will set it, if a driver lets it and no
    // other thread watches them, until the event is set, the time runs out, or watching is of no more use. The
    // milliseconds left of the wait.
    DWORD watchRequests(std::unique_lock<std::mutex>& lock, DWORD milliseconds);

    std::mutex mutex_;
    std::condition_variable changed_;
    // All under mutex_.
    bool manualReset_;
    bool signalled_;
    int waiters_ = 0;
    std::weak_ptr<RequestWatch> servedBy_;
    RequestWatch* watching_ = nullptr;  // the watch a thread waits in now, which set() wakes
};

}  // namespace platform
