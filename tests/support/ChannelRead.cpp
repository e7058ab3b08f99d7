#include "ChannelRead.h"

#include <algorithm>
#include <chrono>

namespace testing_support {

using platform::ndisuio::PacketChannel;
using platform::ndisuio::Status;

using Clock = std::chrono::steady_clock;

Status readFrame(PacketChannel& channel, void* buffer, std::size_t size, PacketChannel::Received* received,
                 const platform::ndisuio::CancelEvent* cancel, int timeoutMs) {
    const Status first = channel.tryRead(buffer, size, received);
    if (first != Status::NoFrame) return first;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // Each turn waits for the time left; the channel's wait ends with TimedOut once none is.
    for (;;) {
        const Status waited = channel.wait(cancel, PacketChannel::remainingMs(deadline, timeoutMs));
        if (waited != Status::Ok) return waited;
        const Status taken = channel.tryRead(buffer, size, received);
        if (taken != Status::NoFrame) return taken;
    }
}

}  // namespace testing_support
