#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {
namespace ndisuio {

// Tells a flood from sparse traffic for one ring's reader. A flood is kFloodWindow frames delivered within
// kFloodSpan (100 000 frames/s and more, far beyond any echo exchange); while one lasts, a reader that finds the ring
// empty pauses for about kFramesPerWake frames' time (kShortestPause to kLongestPause, well within what the ring
// holds) to let them gather instead of waking for each. It counts as over kFloodLinger after its last full window.
// delivered() and ringEmpty() come from the one reader at a time; pause() from any thread.
class FloodPacer {
public:
    static constexpr std::uint32_t kFloodWindow = 32;
    static constexpr std::chrono::microseconds kFloodSpan{320};
    static constexpr std::chrono::microseconds kFloodLinger{1000};
    static constexpr std::uint32_t kFramesPerWake = 256;
    static constexpr std::chrono::microseconds kShortestPause{50};
    static constexpr std::chrono::microseconds kLongestPause{1000};

    // Forgets the traffic seen so far, for a ring of that many slots.
    void reset(std::uint32_t ringSlots);
    // One frame went to the reader.
    void delivered() {
        if (++delivered_ % kFloodWindow == 0) noteWindow();
    }
    // The reader found no frame.
    void ringEmpty() {}
    // How long a reader that found the ring empty lets frames gather: zero outside a flood.
    std::chrono::nanoseconds pause() const;

private:
    void noteWindow();

    std::uint32_t delivered_ = 0;
    std::atomic<std::int64_t> windowStartNs_{0};  // steady clock at the start of the last full window
    std::atomic<std::int64_t> pauseNs_{0};         // zero while there is no flood
};

}  // namespace ndisuio
}  // namespace platform
