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
    // A set on a signalled event changes nothing: whoever waited before the set that signalled it was woken by that
    // set, and a wait that comes later takes the signal without sleeping. A request that completes inside its call
    // sets an event that the one before it left set.
    if (signalled_.load()) return;
    signalled_.store(true);
    // Most events are set with no thread waiting (a request that completed before anyone waited for it).
    if (waiters_.load() == 0) return;
    // A waiter that counted itself in holds the mutex until it sleeps, so once the mutex is ours it is asleep (and
    // is woken below) or has seen the flag.
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (watching_ != nullptr) watching_->wake();
    }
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
    // A test clock's waits take no time, and a driver's watch would take real time.
    if (milliseconds != 0 && Clock::real()) milliseconds = watchRequests(lock, milliseconds);
    waiters_.fetch_add(1);
    const bool ready = Clock::current().waitFor(lock, changed_, milliseconds, [this] { return take(); });
    waiters_.fetch_sub(1);
    return ready ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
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
    waiters_.fetch_add(1);
    for (bool useful = true; useful && !signalled_.load();) {
        watching_ = watch.get();
        lock.unlock();
        const RequestWatch::Seen seen = watch->watch(left());
        lock.lock();
        watching_ = nullptr;
        if (seen == RequestWatch::Seen::TimedOut) break;
        if (seen == RequestWatch::Seen::Woken || signalled_.load()) continue;
        lock.unlock();
        useful = watch->serveRequests(seen == RequestWatch::Seen::ErrorPending);
        lock.lock();
    }
    waiters_.fetch_sub(1);
    lock.unlock();
    watch->endWatch();
    lock.lock();
    return left();
}

void Event::renew(bool manualReset, bool signalled) {
    // Nothing else holds the event, and the table's lock orders these before any later use of it.
    manualReset_.store(manualReset, std::memory_order_relaxed);
    signalled_.store(signalled, std::memory_order_relaxed);
    servedBy_.reset();
}

void Event::servableBy(const std::shared_ptr<RequestWatch>& watch) {
    std::lock_guard<std::mutex> guard(mutex_);
    servedBy_ = watch;
}

}  // namespace platform
