#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/internal/KernelObject.h"

namespace platform {

// An in-process event: manual reset stays signalled until reset; auto reset lets exactly one wait through per set.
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

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // All under mutex_.
    bool manualReset_;
    bool signalled_;
    int waiters_ = 0;
};

}  // namespace platform
