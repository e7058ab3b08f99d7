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

private:
    const bool manualReset_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_;
};

}  // namespace platform
