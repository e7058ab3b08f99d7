#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace platform {

// A short busy wait before a thread sleeps in the kernel: a wake-up across CPUs costs several microseconds (tens on a
// loaded machine), and what a waiter awaits (an echo reply) often comes sooner. The length adapts: it doubles after a
// spin that saw the change and halves after one that did not, so a site whose waits are long soon spins little. Off
// with few CPUs, where the spinner would take the time of the thread it awaits.
class AdaptiveSpin {
public:
    // True when ready() held within the spin.
    template <typename Ready>
    bool until(Ready ready) {
        if (!worthwhile()) return false;
        const std::int64_t length = length_.load(std::memory_order_relaxed);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(length);
        for (;;) {
            for (int i = 0; i < kChecksPerClockRead; ++i) {
                if (ready()) {
                    length_.store(std::min(length * 2, kLongestNs), std::memory_order_relaxed);
                    return true;
                }
                relax();
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            // The awaited thread may have been woken on this very CPU; it must not wait for the spin to end.
            std::this_thread::yield();
        }
        length_.store(std::max(length / 2, kShortestNs), std::memory_order_relaxed);
        return false;
    }

private:
    static constexpr std::int64_t kLongestNs = 50000;
    static constexpr std::int64_t kShortestNs = 250;  // a few checks, and no yield: what a site of long waits pays
    static constexpr int kChecksPerClockRead = 16;
    static constexpr unsigned kFewestCpus = 4;

    static bool worthwhile() {
        static const bool enough = std::thread::hardware_concurrency() >= kFewestCpus;
        return enough;
    }

    static void relax() {
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::atomic<std::int64_t> length_{kLongestNs};
};

}  // namespace platform
