#include "platform/ndisuio/FloodPacer.h"

#include <algorithm>

namespace platform {
namespace ndisuio {
namespace {

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void FloodPacer::reset(std::uint32_t) {
    delivered_ = 0;
    windowStartNs_.store(0, std::memory_order_relaxed);
    pauseNs_.store(0, std::memory_order_relaxed);
}

void FloodPacer::noteWindow() {
    const std::int64_t now = nowNs();
    const std::int64_t span = now - windowStartNs_.load(std::memory_order_relaxed);
    std::int64_t pause = 0;
    if (span < std::chrono::nanoseconds(kFloodSpan).count()) {
        pause = std::clamp<std::int64_t>(span / kFloodWindow * kFramesPerWake,
                                         std::chrono::nanoseconds(kShortestPause).count(),
                                         std::chrono::nanoseconds(kLongestPause).count());
    }
    pauseNs_.store(pause, std::memory_order_relaxed);
    windowStartNs_.store(now, std::memory_order_relaxed);
}

std::chrono::nanoseconds FloodPacer::pause() const {
    const std::int64_t pause = pauseNs_.load(std::memory_order_relaxed);
    if (pause == 0) return std::chrono::nanoseconds(0);
    const std::int64_t sinceWindow = nowNs() - windowStartNs_.load(std::memory_order_relaxed);
    return sinceWindow < std::chrono::nanoseconds(kFloodLinger).count() ? std::chrono::nanoseconds(pause)
                                                                        : std::chrono::nanoseconds(0);
}

}  // namespace ndisuio
}  // namespace platform
