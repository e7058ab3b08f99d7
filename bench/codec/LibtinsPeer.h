/*
 * Declares the libtins side of the codec benchmarks: one function turns texts and a payload into
 * echo request bytes, and three parse a frame into small structs returned by value, which hold no
 * reference to the parsed frame.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The same work done with libtins, the peer every codec figure is measured against.
namespace codec_bench {

struct EchoFields {
    std::string source;
    std::uint16_t identifier;
    std::uint16_t sequenceNumber;
};

// Keeps the address as an integer, so that filling it makes no string, unlike EchoFields.
struct EchoValues {
    std::uint32_t source;
    std::uint16_t identifier;
    std::uint16_t sequenceNumber;
};

struct TcpFields {
    std::uint16_t srcPort;
    std::uint16_t dstPort;
    std::uint32_t payloadBytes;
};

std::vector<std::uint8_t> libtinsEchoRequest(const std::string& srcMac, const std::string& dstMac,
                                             const std::string& srcIPv4, const std::string& dstIPv4,
                                             std::uint16_t identifier, std::uint16_t sequenceNumber,
                                             const std::vector<std::uint8_t>& payload);
EchoFields libtinsReadEcho(const std::vector<std::uint8_t>& frame);
EchoValues libtinsReadEchoValues(const std::vector<std::uint8_t>& frame);
TcpFields libtinsReadTcp(const std::vector<std::uint8_t>& frame);

}  // namespace codec_bench
