#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/Types.h"

namespace platform {

// Every Sleep, GetTickCount and time-out goes through the current clock, so tests can run long waits in no time.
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
    // Replaces the clock for the whole process; null restores the real one.
    static void use(Clock* clock);
};

// A clock that does not wait: a sleep or a finite wait that is not ready advances it at once and is recorded; an
// INFINITE wait still blocks until ready.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(std::uint64_t start = 0) : now_(start) {}

    std::uint64_t now() override;
    void sleep(DWORD milliseconds) override;
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, DWORD milliseconds,
                 const std::function<bool()>& ready) override;

    // Every sleep, and every wait that ran out, in milliseconds, in order.
    std::vector<DWORD> sleeps();
    std::vector<DWORD> expiredWaits();
    void advance(std::uint64_t milliseconds);

private:
    std::mutex mutex_;
    std::uint64_t now_;
    std::vector<DWORD> sleeps_;
    std::vector<DWORD> expiredWaits_;
};

}  // namespace platform
