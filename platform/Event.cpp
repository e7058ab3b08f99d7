#include "platform/internal/Event.h"

#include "platform/Errors.h"
#include "platform/internal/Clock.h"

namespace platform {

void Event::set() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = true;
    }
    changed_.notify_all();
}

void Event::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = false;
}

DWORD Event::wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!Clock::current().waitFor(lock, changed_, milliseconds, [this] { return signalled_; })) return WAIT_TIMEOUT;
    if (!manualReset_) signalled_ = false;
    return WAIT_OBJECT_0;
}

}  // namespace platform
