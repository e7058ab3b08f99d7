#include "platform/internal/Event.h"

#include "platform/Errors.h"
#include "platform/internal/Clock.h"

namespace platform {

void Event::set() {
    signalled_.store(true);
    // Most events are set with no thread waiting (a request that completed before anyone waited for it).
    if (waiters_.load() == 0) return;
    // A waiter that counted itself in holds the mutex until it sleeps, so once the mutex is ours it is asleep (and
    // is woken below) or has seen the flag.
    { std::lock_guard<std::mutex> guard(mutex_); }
    // An auto-reset event lets one wait through, so one waiter is enough to wake.
    if (manualReset_.load()) {
        changed_.notify_all();
    } else {
        changed_.notify_one();
    }
}

void Event::reset() { signalled_.store(false); }

bool Event::take() { return manualReset_.load() ? signalled_.load() : signalled_.exchange(false); }

DWORD Event::wait(DWORD milliseconds) {
    // A signalled event is taken at once, without a lock or a deadline.
    if (take()) return WAIT_OBJECT_0;
    std::unique_lock<std::mutex> lock(mutex_);
    waiters_.fetch_add(1);
    const bool ready = Clock::current().waitFor(lock, changed_, milliseconds, [this] { return take(); });
    waiters_.fetch_sub(1);
    return ready ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

void Event::renew(bool manualReset, bool signalled) {
    manualReset_.store(manualReset);
    signalled_.store(signalled);
}

}  // namespace platform
