#pragma once

#include <cstdint>
#include <vector>

#include "duzAviv/Packet.h"

// The inputs every codec benchmark and its peers share, so that each pair measures the same frame.
namespace codec_bench {

inline const char kSrcMac[] = "02:00:C6:12:00:01";
inline const char kDstMac[] = "02:00:C6:12:00:02";
inline const char kSrcIPv4[] = "198.18.0.1";
inline const char kDstIPv4[] = "198.18.0.2";
constexpr unsigned short kIdentifier = 0x1234;
constexpr unsigned short kSequenceNumber = 7;
constexpr unsigned kEchoPayloadBytes = 32;
constexpr unsigned short kSrcPort = 40001;
constexpr unsigned short kDstPort = 50003;
constexpr unsigned kTcpFrameBytes = 1514;
constexpr unsigned kTcpHeadersBytes = 54;  // Ethernet, IPv4 and TCP without options

inline std::vector<std::uint8_t> payloadOf(unsigned size) {
    std::vector<std::uint8_t> payload(size);
    for (unsigned i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return payload;
}

inline std::vector<std::uint8_t> bytesOf(const duzAviv::Packet& packet) {
    return std::vector<std::uint8_t>(packet.getData(), packet.getData() + packet.getSize());
}

// A TCP frame built by the library: addresses and ports as above, payload filling frameBytes.
inline std::vector<std::uint8_t> tcpFrame(unsigned frameBytes) {
    duzAviv::Packet packet;
    const unsigned payloadBytes = frameBytes - kTcpHeadersBytes;
    const std::vector<std::uint8_t> payload = payloadOf(payloadBytes);
    packet.CreateTCPPacket(kSrcMac, kDstMac, kSrcIPv4, kDstIPv4, kSrcPort, kDstPort, payload.data(), payloadBytes,
                           1, 2);
    return bytesOf(packet);
}

}  // namespace codec_bench
