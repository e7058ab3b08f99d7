#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace duzaviv {

// What `duzaviv send` was asked to do: a frame given whole as hex, or one built from addresses.
struct SendOptions {
    enum class Kind { Hex, UDP, ICMP };

    bool help = false;
    std::string adapter;
    Kind kind = Kind::Hex;
    std::vector<std::uint8_t> frame;    // Kind::Hex
    std::vector<std::uint8_t> payload;  // the builders' data
    std::string srcMAC;                 // empty: the adapter's
    std::string dstMAC;                 // empty: asked for with ARP
    std::string srcIPv4;                // empty: the adapter's
    std::string dstIPv4;
    std::uint16_t srcPort = 0;
    std::uint16_t dstPort = 0;
    std::uint16_t identifier = 0;
    std::uint16_t sequenceNumber = 0;

    static SendOptions parse(const std::vector<std::string>& arguments);
    static const char* usage();
};

}  // namespace duzaviv
