#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {
namespace ndisuio {

// Tells a flood from sparse traffic for one ring's reader, by the frames it took between two moments it found the
// ring empty (all that came in between). A flood is kFloodWindow frames or more at kFloodWindow per kFloodSpan
// (100 000 frames/s) or faster, far beyond any echo exchange; while one lasts, a reader that finds the ring empty
// pauses for the time a third of the ring takes to fill at the measured rate, so a rate that doubles within a pause
// still leaves a third of the ring free. Each pause costs the reader a sleep and a wake-up, which on a virtual machine
// is 10 us of CPU or more, so the pauses are made as long as that margin allows. A pause is at most as long as the
// flood has lasted (a burst gets short ones) and within kShortestPause to kLongestPause. delivered() and ringEmpty()
// come from one reader at a time; pause() from any thread.
class FloodPacer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint32_t kFloodWindow = 32;
    static constexpr std::chrono::microseconds kFloodSpan{320};
    static constexpr std::uint32_t kRingShare = 3;  // a pause lets 1/kRingShare of the ring fill
    static constexpr std::chrono::microseconds kShortestPause{50};
    static constexpr std::chrono::microseconds kLongestPause{4000};

    // Forgets the traffic seen so far, for a ring of that many slots.
    void reset(std::uint32_t ringSlots, Clock::time_point now = Clock::now());
    // One frame went to the reader.
    void delivered() { ++frames_; }
    // The reader found no frame.
    void ringEmpty() { ringEmpty(Clock::now()); }
    void ringEmpty(Clock::time_point now);
    // How long a reader that found the ring empty lets frames gather: zero outside a flood.
    std::chrono::nanoseconds pause() const { return std::chrono::nanoseconds(pauseNs_.load(std::memory_order_relaxed)); }

private:
    void startWindow(Clock::time_point now);
    void setPause(std::chrono::nanoseconds pause);

    std::uint32_t framesPerPause_ = 0;
    std::uint64_t frames_ = 0;  // taken since windowStart_
    Clock::time_point windowStart_;
    Clock::time_point floodStart_;
    bool flooding_ = false;
    std::atomic<std::int64_t> pauseNs_{0};
};

}  // namespace ndisuio
}  // namespace platform
