#include "platform/internal/Event.h"

#include "platform/Errors.h"
#include "platform/internal/Clock.h"

namespace platform {

void Event::set() {
    bool manualReset = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = true;
        // Most events are set with no thread waiting (a request that completed before anyone waited for it).
        if (waiters_ == 0) return;
        manualReset = manualReset_;
    }
    // An auto-reset event lets one wait through, so one waiter is enough to wake.
    if (manualReset) {
        changed_.notify_all();
    } else {
        changed_.notify_one();
    }
}

void Event::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = false;
}

DWORD Event::wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A signalled event is taken at once, without asking the clock for a deadline.
    if (!signalled_) {
        ++waiters_;
        const bool ready = Clock::current().waitFor(lock, changed_, milliseconds, [this] { return signalled_; });
        --waiters_;
        if (!ready) return WAIT_TIMEOUT;
    }
    if (!manualReset_) signalled_ = false;
    return WAIT_OBJECT_0;
}

void Event::renew(bool manualReset, bool signalled) {
    std::lock_guard<std::mutex> guard(mutex_);
    manualReset_ = manualReset;
    signalled_ = signalled;
}

}  // namespace platform
