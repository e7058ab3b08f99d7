#include "platform/internal/Event.h"

#include <chrono>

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
    // A waiter that counted itself in holds the mutex until it sleeps or runs the hook, so once the mutex is ours it
    // is asleep (and is woken below), in the hook, or has seen the flag.
    std::shared_ptr<WaitHook> running;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (inHook_ != 0) running = hook_.lock();
    }
    if (running) running->wakeWaiters();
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
    // A test clock's waits take no time, and a hook's would take real time.
    if (Clock::real()) {
        milliseconds = waitInHook(lock, milliseconds);
        if (take()) return WAIT_OBJECT_0;
    }
    waiters_.fetch_add(1);
    const bool ready = Clock::current().waitFor(lock, changed_, milliseconds, [this] { return take(); });
    waiters_.fetch_sub(1);
    return ready ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD Event::waitInHook(std::unique_lock<std::mutex>& lock, DWORD milliseconds) {
    const std::shared_ptr<WaitHook> running = hook_.lock();
    if (!running || signalled_.load()) return milliseconds;
    const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    ++inHook_;
    waiters_.fetch_add(1);
    lock.unlock();
    running->waitHere(milliseconds);
    lock.lock();
    waiters_.fetch_sub(1);
    --inHook_;
    if (milliseconds == INFINITE) return INFINITE;
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return rest > 0 ? static_cast<DWORD>(rest) : 0;
}

void Event::look() {
    std::shared_ptr<WaitHook> running;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        running = hook_.lock();
    }
    if (running) running->waitHere(0);
}

void Event::renew(bool manualReset, bool signalled) {
    // Nothing else holds the event, and the table's lock orders these before any later use of it.
    manualReset_.store(manualReset, std::memory_order_relaxed);
    signalled_.store(signalled, std::memory_order_relaxed);
    // No hook is left: a request holds its event until it finishes, and it takes its hook away as it does.
}

void Event::hook(const std::shared_ptr<WaitHook>& hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    hook_ = hook;
}

void Event::unhook(const WaitHook* hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (hook_.lock().get() == hook) hook_.reset();
}

}  // namespace platform
