#include "platform/ndisuio/FloodPacer.h"

#include <algorithm>

namespace platform {
namespace ndisuio {

void FloodPacer::reset(std::uint32_t ringSlots, Clock::time_point now) {
    framesPerPause_ = std::max<std::uint32_t>(1, ringSlots / kRingShare);
    flooding_ = false;
    setPause(std::chrono::nanoseconds(0));
    startWindow(now);
}

void FloodPacer::ringEmpty(Clock::time_point now) {
    const std::chrono::nanoseconds elapsed = now - windowStart_;
    if (frames_ < kFloodWindow) {
        // Too few frames to judge yet; a window that stays this thin for kFloodSpan is no flood.
        if (elapsed < kFloodSpan) return;
        flooding_ = false;
        setPause(std::chrono::nanoseconds(0));
        startWindow(now);
        return;
    }
    const bool flood = elapsed * kFloodWindow <= kFloodSpan * frames_;
    if (flood && !flooding_) floodStart_ = windowStart_;
    flooding_ = flood;
    if (flood) {
        const std::chrono::nanoseconds fill = elapsed * framesPerPause_ / frames_;
        const std::chrono::nanoseconds lasted = now - floodStart_;
        setPause(std::clamp<std::chrono::nanoseconds>(std::min(fill, lasted), kShortestPause, kLongestPause));
    } else {
        setPause(std::chrono::nanoseconds(0));
    }
    startWindow(now);
}

void FloodPacer::startWindow(Clock::time_point now) {
    windowStart_ = now;
    frames_ = 0;
}

void FloodPacer::setPause(std::chrono::nanoseconds pause) {
    pauseNs_.store(pause.count(), std::memory_order_relaxed);
}

}  // namespace ndisuio
}  // namespace platform
