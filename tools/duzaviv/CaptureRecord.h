#pragma once

#include <cstdint>

namespace duzaviv {

// One frame as a capture file holds it.
struct CaptureRecord {
    const std::uint8_t* data = nullptr;  // valid until the reader's next call
    std::uint32_t captured = 0;
    std::uint32_t length = 0;  // on the wire
    std::uint64_t timeNs = 0;  // since 1970
};

}  // namespace duzaviv
