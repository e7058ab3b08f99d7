#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool_testing {

using Frame = std::vector<std::uint8_t>;

struct MixedFrame {
    std::string name;
    Frame bytes;
    // False where tcpdump decodes a protocol that duzaviv shows only in hex (802.3 LLC).
    bool sameLineAsTcpdump = true;
};

// What a capture meets, built byte by byte (checksums are left 0: neither tcpdump's default line nor a filter
// looks at them): Ethernet, 802.1Q, 802.3, ARP, IPv4 with ICMP, UDP, TCP and fragments, IPv6, unknown types.
// Hosts: 198.19.200.1 and .2 talk (02:00:c6:13:00:01 and :02); 198.19.5.5 is in another net; ports 5000, 6000,
// 7777, 40000. No test namespace uses these addresses, so a peer's stack sent them stays silent.
std::vector<MixedFrame> mixedFrames();

// Writes the frames as a pcap file with microsecond or nanosecond time stamps, stepNs apart from timeNs on.
void writeMixedPcap(const std::string& path, const std::vector<MixedFrame>& frames, std::uint64_t timeNs,
                    bool nanoseconds = false, std::uint64_t stepNs = 1000000);

// The lines of a tool's output, without their line ends.
std::vector<std::string> lines(const std::string& text);

// Each frame's bytes of a pcap file as tshark -x dumps them.
std::vector<Frame> tsharkBytes(const std::string& pcap);

}  // namespace tool_testing
