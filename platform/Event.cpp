#include "platform/internal/Event.h"

#include <chrono>

#include "platform/Device.h"
#include "platform/Errors.h"
#include "platform/internal/Clock.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

}  // namespace

void Event::set() {
    bool manualReset = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = true;
        servedBy_.reset();
        if (watching_ != nullptr) watching_->wake();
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

void Event::servableBy(const std::shared_ptr<RequestWatch>& watch) {
    std::lock_guard<std::mutex> guard(mutex_);
    servedBy_ = watch;
}

DWORD Event::wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A test clock's waits take no time, and a driver's watch would take real time.
    if (!signalled_ && milliseconds != 0 && Clock::real()) milliseconds = watchRequests(lock, milliseconds);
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

DWORD Event::watchRequests(std::unique_lock<std::mutex>& lock, DWORD milliseconds) {
    const std::shared_ptr<RequestWatch> watch = servedBy_.lock();
    if (!watch) return milliseconds;
    lock.unlock();
    const bool held = watch->beginWatch();
    lock.lock();
    if (!held) return milliseconds;
    const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    const auto left = [&]() -> DWORD {
        if (milliseconds == INFINITE) return INFINITE;
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        return rest > 0 ? static_cast<DWORD>(rest) : 0;
    };
    for (bool useful = true; useful && !signalled_;) {
        watching_ = watch.get();
        lock.unlock();
        const RequestWatch::Seen seen = watch->watch(left());
        lock.lock();
        watching_ = nullptr;
        if (seen == RequestWatch::Seen::TimedOut) break;
        if (seen == RequestWatch::Seen::Woken || signalled_) continue;
        lock.unlock();
        useful = watch->serveRequests(seen == RequestWatch::Seen::ErrorPending);
        lock.lock();
    }
    lock.unlock();
    watch->endWatch();
    lock.lock();
    return left();
}

void Event::renew(bool manualReset, bool signalled) {
    std::lock_guard<std::mutex> guard(mutex_);
    manualReset_ = manualReset;
    signalled_ = signalled;
    servedBy_.reset();
}

}  // namespace platform
