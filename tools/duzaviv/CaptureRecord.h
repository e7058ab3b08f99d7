#pragma once

#include <cstdint>

namespace duzaviv {

// Which way a frame passed the adapter, where a capture knows it; the values of a pcapng packet's direction bits.
enum class CaptureDirection : std::uint8_t {
    Unknown = 0,
    Inbound = 1,   // the adapter received it
    Outbound = 2,  // the host sent it
};

// One frame as a capture file holds it.
struct CaptureRecord {
    const std::uint8_t* data = nullptr;  // valid until the reader's next call
    std::uint32_t captured = 0;
    std::uint32_t length = 0;  // on the wire
    std::uint64_t timeNs = 0;  // since 1970
    CaptureDirection direction = CaptureDirection::Unknown;
};

}  // namespace duzaviv
