#include "platform/internal/Clock.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace platform {
namespace {

constexpr std::uint64_t kNanosecondsPerMillisecond = 1000000;
constexpr std::uint64_t kMillisecondsPerSecond = 1000;
constexpr long kNanosecondsPerSecond = 1000000000L;
constexpr time_t kForeverSeconds = 24 * 60 * 60;

// The host's monotonic clock; std::condition_variable waits on steady_clock, which is CLOCK_MONOTONIC too.
class RealClock : public Clock {
public:
    std::uint64_t now() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * kMillisecondsPerSecond +
               static_cast<std::uint64_t>(ts.tv_nsec) / kNanosecondsPerMillisecond;
    }

    void sleep(DWORD milliseconds) override {
        if (milliseconds == INFINITE) {
            for (;;) sleepUntil(deadlineAfter(kForeverSeconds, 0));
        }
        // Sleep(0) gives the rest of the time slice to another thread, as on Windows.
        if (milliseconds == 0) {
            sched_yield();
            return;
        }
        sleepUntil(deadlineAfter(milliseconds / kMillisecondsPerSecond,
                                 static_cast<long>(milliseconds % kMillisecondsPerSecond * kNanosecondsPerMillisecond)));
    }

    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, DWORD milliseconds,
                 const std::function<bool()>& ready) override {
        if (milliseconds == INFINITE) {
            condition.wait(lock, ready);
            return true;
        }
        return condition.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    }

private:
    static timespec deadlineAfter(time_t seconds, long nanoseconds) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += seconds;
        deadline.tv_nsec += nanoseconds;
        if (deadline.tv_nsec >= kNanosecondsPerSecond) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= kNanosecondsPerSecond;
        }
        return deadline;
    }

    // An absolute deadline, so a signal handler that interrupts the sleep does not stretch it.
    static void sleepUntil(const timespec& deadline) {
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
};

RealClock realClock;

}  // namespace

// Constant-initialised, so a clock a test puts in place is never overwritten by the library's own initialisation.
std::atomic<Clock*> Clock::replacement_{nullptr};

Clock& Clock::current() {
    Clock* clock = replacement_.load(std::memory_order_acquire);
    return clock ? *clock : realClock;
}

bool Clock::real() { return replacement_.load(std::memory_order_acquire) == nullptr; }

}  // namespace platform
