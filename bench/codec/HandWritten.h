#pragma once

#include <cstddef>
#include <cstdint>

// The limit a builder from text can approach: parse the texts by hand, copy, checksum, nothing else.
namespace codec_bench {

constexpr std::size_t kEchoHeadersBytes = 42;

// Six colon-separated groups of one or two hex digits; false for anything else.
bool parseMac(const char* text, std::uint8_t* address);
// Four dot-separated decimal numbers up to 255; false for anything else.
bool parseIPv4(const char* text, std::uint8_t* address);

// The Internet checksum read as 16-bit words one at a time, 32-bit sum folded at the end: the plain loop.
// In the machine's order, to be stored as it is.
std::uint16_t plainChecksum(const void* data, std::size_t length);

// Writes the whole echo request (42 header bytes plus the payload) to frame; false when a text is no address.
bool buildEchoRequest(std::uint8_t* frame, const char* srcMac, const char* dstMac, const char* srcIPv4,
                      const char* dstIPv4, std::uint16_t identifier, std::uint16_t sequenceNumber,
                      const std::uint8_t* payload, std::size_t payloadSize);

}  // namespace codec_bench
