/*
 * Makes the bench's frames and recognises them again from raw bytes. Flood and marker frames share
 * one builder and one test and differ in a single tag, the first byte after the Ethernet header,
 * so the offsets used for writing and for checking must stay in step.
 */
#include "BenchFrames.h"

#include <vector>

namespace driver_bench {
namespace {

constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kEtherTypeOffset = 12;
constexpr std::size_t kTagOffset = kEthernetHeader;
constexpr unsigned char kFloodTag = 0x11;
constexpr unsigned char kMarkerTag = 0xEE;

duzAviv::Packet tagged(const std::string& sourceMac, const std::string& destinationMac, std::size_t size,
                       unsigned char tag) {
    // size must be above 14, or there is no payload byte for the tag; 60 gives 46 payload bytes.
    std::vector<unsigned char> payload(size - kEthernetHeader);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i);
    // Written after the counting pattern, whose first byte it replaces.
    payload[0] = tag;
    duzAviv::Packet frame;
    frame.CreateEthFrame(sourceMac.c_str(), destinationMac.c_str(), BenchFrames::kEtherType, payload.data(),
                         static_cast<unsigned int>(payload.size()));
    return frame;
}

bool hasTag(const unsigned char* frame, std::size_t length, unsigned char tag) {
    // The length test comes first, so that bytes 12 to 14 are read only from a frame of at least
    // 15 bytes.
    return length > kTagOffset && frame[kEtherTypeOffset] == (BenchFrames::kEtherType >> 8) &&
           frame[kEtherTypeOffset + 1] == (BenchFrames::kEtherType & 0xFF) && frame[kTagOffset] == tag;
}

}  // namespace

duzAviv::Packet BenchFrames::flood(const std::string& sourceMac, const std::string& destinationMac, std::size_t size) {
    return tagged(sourceMac, destinationMac, size, kFloodTag);
}

duzAviv::Packet BenchFrames::marker(const std::string& sourceMac, const std::string& destinationMac,
                                    std::size_t size) {
    return tagged(sourceMac, destinationMac, size, kMarkerTag);
}

bool BenchFrames::isFlood(const unsigned char* frame, std::size_t length) { return hasTag(frame, length, kFloodTag); }

bool BenchFrames::isMarker(const unsigned char* frame, std::size_t length) {
    return hasTag(frame, length, kMarkerTag);
}

}  // namespace driver_bench
