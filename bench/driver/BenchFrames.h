#pragma once

#include <cstddef>
#include <string>

#include "duzAviv/Packet.h"

namespace driver_bench {

// The frames of a flood: all of one size and of an EtherType from the IEEE's local experimental range, so no stack
// in the namespaces answers them. The first payload byte tells a flood frame from the end marker that follows it.
class BenchFrames {
public:
    static constexpr unsigned short kEtherType = 0x88B5;
    static constexpr std::size_t kSmallest = 60;  // without the FCS
    static constexpr std::size_t kLargest = 1514;  // 1500-byte MTU plus the header

    static duzAviv::Packet flood(const std::string& sourceMac, const std::string& destinationMac, std::size_t size);
    static duzAviv::Packet marker(const std::string& sourceMac, const std::string& destinationMac, std::size_t size);
    static bool isFlood(const unsigned char* frame, std::size_t length);
    static bool isMarker(const unsigned char* frame, std::size_t length);
};

}  // namespace driver_bench
