#pragma once

#include "duzAviv/Export.h"
#include "duzAviv/Packet.h"
#include "duzAviv/Zolbase.h"

namespace duzAviv {

// ARP messages for IPv4 over Ethernet (RFC 826), built into a Packet with the Ethernet builder and read back with
// its ARP getters. Addresses are text as the builders read it.
class DUZAVIV_API ArpFrame {
public:
    static constexpr unsigned short EtherType = 0x0806;
    static constexpr unsigned short Request = 1;
    static constexpr unsigned short Reply = 2;
    static constexpr const char* BroadcastMAC = "FF:FF:FF:FF:FF:FF";

    // Any message, every address given; false, with the frame untouched, when an address text names none.
    static bool Build(Packet& frame, unsigned short opcode, const zol::String& ethernetDestination,
                      const zol::String& senderMAC, const zol::String& senderIPv4, const zol::String& targetMAC,
                      const zol::String& targetIPv4);
    // A broadcast "who has targetIPv4? tell senderIPv4".
    static bool BuildRequest(Packet& frame, const zol::String& senderMAC, const zol::String& senderIPv4,
                             const zol::String& targetIPv4);
    // "senderIPv4 is at senderMAC", sent to the asker only.
    static bool BuildReply(Packet& frame, const zol::String& senderMAC, const zol::String& senderIPv4,
                           const zol::String& targetMAC, const zol::String& targetIPv4);

    // An ARP message of IPv4 over Ethernet, whatever its opcode.
    static bool IsIPv4OverEthernet(const Packet& frame);
    static bool IsRequestFor(const Packet& frame, const zol::String& ipv4);
    // A reply from ipv4; its MAC is the frame's sender hardware address.
    static bool IsReplyFrom(const Packet& frame, const zol::String& ipv4);
    // A reply from ipv4 to the station of mac: the answer to a request that station asked.
    static bool IsReplyTo(const Packet& frame, const zol::String& ipv4, const zol::String& mac);
};

}  // namespace duzAviv
