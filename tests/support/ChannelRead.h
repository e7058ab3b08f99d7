#pragma once

#include <cstddef>

#include "driver/ndisuio/CancelEvent.h"
#include "driver/ndisuio/PacketChannel.h"

namespace testing_support {

// One received frame from channel, cut to size when longer, waiting at most timeoutMs (PacketChannel::kNoTimeout:
// without limit) for one, or until cancel is signalled. The driver never waits inside a channel (its waits are the
// requests' own), so only the tests and benchmarks of the channel read this way.
platform::ndisuio::Status readFrame(platform::ndisuio::PacketChannel& channel, void* buffer, std::size_t size,
                                    platform::ndisuio::PacketChannel::Received* received,
                                    const platform::ndisuio::CancelEvent* cancel, int timeoutMs);

}  // namespace testing_support
