#pragma once

#include "platform/Types.h"

namespace platform {

// What a wait on an event runs on the waiting thread before it sleeps, while whatever will set the event (a pending
// request) has put it there: a way for the waiter to bring the signal about itself.
class WaitHook {
public:
    virtual ~WaitHook() = default;
    // Waits at most milliseconds (INFINITE: no limit); returns once the event may have been set or the time ran out.
    virtual void waitHere(DWORD milliseconds) = 0;
    // Ends the waitHere() calls under way, from any thread, with any lock held.
    virtual void wakeWaiters() = 0;
};

}  // namespace platform
