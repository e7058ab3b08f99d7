/*
 * Keeps time as a counter that moves only when a caller sleeps, runs out a finite wait or advances
 * it, so a timeout costs no real time. mutex_ guards the counter and both records, apart from the
 * lock a waiter brings.
 */
#include "platform/testing/VirtualClock.h"

namespace platform {

void Clock::use(Clock* clock) { replacement_.store(clock, std::memory_order_release); }

std::uint64_t VirtualClock::now() {
    std::lock_guard<std::mutex> guard(mutex_);
    return now_;
}

void VirtualClock::sleep(DWORD milliseconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    sleeps_.push_back(milliseconds);
    if (milliseconds != INFINITE) now_ += milliseconds;
}

bool VirtualClock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                           DWORD milliseconds, const std::function<bool()>& ready) {
    if (ready()) return true;
    if (milliseconds == INFINITE) {
        condition.wait(lock, ready);
        return true;
    }
    // The caller's lock stays held here, so nothing it guards can have changed since ready() was
    // asked.
    std::lock_guard<std::mutex> guard(mutex_);
    expiredWaits_.push_back(milliseconds);
    now_ += milliseconds;
    return false;
}

std::vector<DWORD> VirtualClock::sleeps() {
    std::lock_guard<std::mutex> guard(mutex_);
    return sleeps_;
}

std::vector<DWORD> VirtualClock::expiredWaits() {
    std::lock_guard<std::mutex> guard(mutex_);
    return expiredWaits_;
}

void VirtualClock::advance(std::uint64_t milliseconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    now_ += milliseconds;
}

}  // namespace platform
