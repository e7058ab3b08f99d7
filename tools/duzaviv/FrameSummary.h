#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace duzaviv {

// One line about a frame as tcpdump -n prints it at its default verbosity, without the time stamp:
// "IP 198.18.0.1 > 198.18.0.2: ICMP echo request, id 7, seq 1, length 64". Ethernet, 802.1Q, ARP, IPv4, IPv6,
// IPv6 extension headers, ICMP, ICMPv6 (neighbour discovery and MLD among it), UDP and TCP are decoded; TCP
// sequence numbers are shown as they are on the wire (as tcpdump -S).
class FrameSummary {
public:
    struct Style {
        bool linkHeader = false;  // -e: the MACs and EtherType first
        bool quiet = false;       // -q: less about each protocol
        unsigned int verbose = 0;  // -v, -vv: the IP headers' fields and the checksums, as tcpdump -v and -vv
    };
    struct Layout {
        std::size_t linkHeaderLength = 0;  // the Ethernet header and its VLAN tags, which -x leaves out
        bool undecoded = false;            // nothing after the link header was decoded: tcpdump shows it in hex
    };
    struct Summary {
        std::string line;
        std::size_t linkHeaderLength = 0;
        bool undecoded = false;
    };

    // Appends the line to text, which a caller may keep from frame to frame so that its storage is reused.
    // captured: the bytes at frame; length: the frame's length on the wire, which may be more (-s).
    static Layout append(std::string& text, const std::uint8_t* frame, std::size_t captured, std::size_t length,
                         const Style& style);
    // The line alone.
    static Summary describe(const std::uint8_t* frame, std::size_t captured, std::size_t length, const Style& style);
};

}  // namespace duzaviv
