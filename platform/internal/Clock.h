#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/Types.h"

namespace platform {

// Every Sleep, GetTickCount and time-out goes through the current clock, so tests of the testing library can run
// long waits in no time.
class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic milliseconds.
    virtual std::uint64_t now() = 0;
    virtual void sleep(DWORD milliseconds) = 0;
    // Waits on condition (with lock held) until ready() holds or the time-out passes (INFINITE: no limit).
    // Returns ready() at the end.
    virtual bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, DWORD milliseconds,
                         const std::function<bool()>& ready) = 0;

    static Clock& current();
    // True while no test clock replaces the host's; a wait handed to a driver runs in host time, so only then.
    static bool real();
    // Replaces the clock for the whole process; null restores the real one. Defined in the testing library alone,
    // so the shipped library's clock is always the host's.
    static void use(Clock* clock);

private:
    static std::atomic<Clock*> replacement_;
};

}  // namespace platform
