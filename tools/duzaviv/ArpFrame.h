#pragma once

#include <string>

#include "contract/Ethernet.h"
#include "duzAviv/Packet.h"

namespace duzaviv {

// ARP for IPv4 over Ethernet (RFC 826), built into Packets with the library's Ethernet builder and read back with
// its ARP getters. Addresses are the canonical text of InputText.
class ArpFrame {
public:
    static constexpr unsigned short kEtherType = contract::ethernet::kEtherTypeArp;
    static constexpr unsigned short kRequest = 1;
    static constexpr unsigned short kReply = 2;

    // A broadcast "who has targetIPv4? tell senderIPv4".
    static bool buildRequest(duzAviv::Packet& frame, const std::string& senderMAC, const std::string& senderIPv4,
                             const std::string& targetIPv4);
    // "senderIPv4 is at senderMAC", sent to the asker only.
    static bool buildReply(duzAviv::Packet& frame, const std::string& senderMAC, const std::string& senderIPv4,
                           const std::string& targetMAC, const std::string& targetIPv4);

    // Any ARP message, every address given: arping's probes carry the broadcast MAC or the one asked as target.
    static bool build(duzAviv::Packet& frame, unsigned short opcode, const std::string& ethernetDestination,
                      const std::string& senderMAC, const std::string& senderIPv4, const std::string& targetMAC,
                      const std::string& targetIPv4);
    // True for an ARP message of IPv4 over Ethernet, whatever its opcode.
    static bool isIPv4OverEthernet(const duzAviv::Packet& frame);

    static bool isRequestFor(const duzAviv::Packet& frame, const std::string& ipv4);
    // True when the frame is a reply from ipv4; its MAC is then the frame's sender hardware address.
    static bool isReplyFrom(const duzAviv::Packet& frame, const std::string& ipv4);

    static constexpr const char* kBroadcastMAC = "FF:FF:FF:FF:FF:FF";
};

}  // namespace duzaviv
