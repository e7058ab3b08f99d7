#include "FrameSummary.h"

#include <arpa/inet.h>

#include <cstdio>

#include "contract/Ethernet.h"
#include "WireView.h"

namespace duzaviv {

namespace {

// Ethernet II: destination at 0, source at 6, EtherType (or 802.3 length) at 12.
constexpr std::size_t kEthernetHeaderSize = contract::ethernet::kHeader;
constexpr std::size_t kMACSize = contract::ethernet::kMacLength;
constexpr std::size_t kEtherTypeOffset = contract::ethernet::kEtherTypeOffset;
// Values up to this are an 802.3 frame's length, not an EtherType.
constexpr std::uint16_t kLargest8023Length = contract::ethernet::kLongestPayload;
// An 802.1Q tag: the tag control information, then the EtherType inside.
constexpr std::size_t kVLANTagSize = contract::ethernet::kVlanTag;

constexpr std::uint16_t kEtherTypeIPv4 = contract::ethernet::kEtherTypeIPv4;
constexpr std::uint16_t kEtherTypeARP = contract::ethernet::kEtherTypeArp;
constexpr std::uint16_t kEtherTypeIPv6 = contract::ethernet::kEtherTypeIPv6;
constexpr std::uint16_t kEtherTypeVLAN = contract::ethernet::kEtherTypeVlan;
constexpr std::uint16_t kEtherTypeQinQ = 0x88A8;

constexpr std::uint8_t kProtocolICMP = 1;
constexpr std::uint8_t kProtocolTCP = 6;
constexpr std::uint8_t kProtocolUDP = 17;
constexpr std::uint8_t kProtocolICMPv6 = 58;
constexpr std::uint8_t kNoNextHeader = 59;
constexpr std::uint8_t kHopByHopOptions = 0;
constexpr std::uint8_t kRoutingHeader = 43;
constexpr std::uint8_t kFragmentHeader = 44;
constexpr std::uint8_t kDestinationOptions = 60;

constexpr std::size_t kIPv4MinimumHeader = 20;
// The IPv4 header: version and header length at 0, type of service at 1, total length at 2, identification at 4,
// flags and fragment offset (in units of 8 bytes) at 6, time to live at 8, protocol at 9, checksum at 10, the
// addresses at 12 and 16.
constexpr std::size_t kIPv4TypeOfService = 1;
constexpr std::size_t kIPv4TotalLength = 2;
constexpr std::size_t kIPv4Identification = 4;
constexpr std::size_t kIPv4Fragment = 6;
constexpr std::size_t kIPv4TimeToLive = 8;
constexpr std::size_t kIPv4Protocol = 9;
constexpr std::size_t kIPv4Checksum = 10;
constexpr std::uint16_t kIPv4OffsetMask = 0x1FFF;
constexpr std::uint16_t kIPv4MoreFragments = 0x2000;
constexpr unsigned int kIPv4OffsetUnit = 8;
constexpr std::uint8_t kECNMask = 0x03;
constexpr std::size_t kIPv6HeaderSize = 40;
constexpr std::size_t kTCPMinimumHeader = 20;
constexpr std::size_t kUDPHeaderSize = 8;
constexpr std::size_t kICMPHeaderSize = 8;
constexpr std::size_t kIPv6AddressSize = 16;
constexpr std::size_t kICMPChecksum = 2;
constexpr std::size_t kTCPChecksum = 16;

enum : std::uint8_t {
    kICMPUnreachable = 3, kICMPSourceQuench = 4, kICMPRedirect = 5, kICMPTimeExceeded = 11, kICMPParameterProblem = 12,
};

// An IPv6 extension header: the next header at 0 and, but in a fragment header, its length at 1 in units of
// 8 bytes beyond the first 8.
constexpr std::size_t kExtensionNextHeader = 0;
constexpr std::size_t kExtensionLength = 1;
constexpr std::size_t kExtensionUnit = 8;
// A fragment header: the offset in bytes (its low 3 bits are flags) at 2, the identification at 4.
constexpr std::size_t kFragmentHeaderSize = 8;
constexpr std::size_t kFragmentOffset = 2;
constexpr std::uint16_t kFragmentOffsetMask = 0xFFF8;
// A routing header: its type at 2, the segments left at 3; types 0 and 2 then hold 4 reserved bytes and addresses.
constexpr std::size_t kRoutingType = 2;
constexpr std::size_t kRoutingSegmentsLeft = 3;
constexpr std::size_t kRoutingReserved = 4;
constexpr std::size_t kRoutingAddresses = 8;
constexpr std::uint8_t kRoutingTypeSource = 0;  // deprecated
constexpr std::uint8_t kRoutingTypeMobile = 2;

// ICMPv6 messages: the type at 0, then per type.
enum : std::uint8_t {
    kICMPv6EchoRequest = 128, kICMPv6EchoReply = 129, kMLDQuery = 130, kMLDReport = 131, kMLDDone = 132,
    kNeighborSolicitation = 135, kNeighborAdvertisement = 136, kRedirect = 137, kMLDv2Report = 143,
};
constexpr std::size_t kICMPv6Identifier = 4;
constexpr std::size_t kICMPv6Sequence = 6;
// Neighbour solicitation and advertisement: the target at 8. A redirect: the target at 8, the destination at 24.
constexpr std::size_t kNeighborTarget = 8;
constexpr std::size_t kRedirectTarget = 8;
constexpr std::size_t kRedirectDestination = 24;
// MLD: the maximum response delay at 4, the group at 8; a message of exactly this size is version 1.
constexpr std::size_t kMLDMaximumDelay = 4;
constexpr std::size_t kMLDAddress = 8;
constexpr std::size_t kMLDv1Size = 24;
// An MLDv2 query: the group at 8, the number of sources at 26, the sources from 28.
constexpr std::size_t kMLDv2QueryMinimum = 28;
constexpr std::size_t kMLDv2QuerySources = 26;
// An MLDv2 report: the number of group records at 6.
constexpr std::size_t kMLDv2ReportMinimum = 8;
constexpr std::size_t kMLDv2ReportGroups = 6;

struct Name {
    unsigned int value;
    const char* text;
};

// The EtherTypes whose names tcpdump shows with -e, as it spells them.
constexpr Name kEtherTypeNames[] = {
    {0x0800, "IPv4"},        {0x0806, "ARP"},          {0x8035, "Reverse ARP"},   {0x8100, "802.1Q"},
    {0x86DD, "IPv6"},        {0x8808, "MAC control"},  {0x8809, "Slow Protocols"}, {0x8847, "MPLS unicast"},
    {0x8848, "MPLS multicast"}, {0x8863, "PPPoE D"},   {0x8864, "PPPoE S"},       {0x888E, "EAPOL"},
    {0x88A8, "802.1Q-QinQ"}, {0x88CC, "LLDP"},         {0x88E5, "802.1AE MACsec"}, {0x88F7, "PTP"},
    {0x8902, "CFM"},         {0x9000, "Loopback"},     {0x9100, "802.1Q-9100"},
};

constexpr Name kICMPNames[] = {
    {4, "source quench"},        {9, "router advertisement"},  {10, "router solicitation"},
    {14, "time stamp reply"},    {15, "information request"},  {16, "information reply"},
    {17, "address mask request"}, {18, "address mask reply"},
};

// Destination unreachable, by code: the text around the address of the datagram that could not be delivered.
constexpr const char* kUnreachableTexts[][2] = {
    {"net ", " unreachable"},
    {"host ", " unreachable"},
    {"", ""},  // protocol: built below
    {"", ""},  // port: built below
    {"", ""},  // need to fragment: built below
    {"", " unreachable - source route failed"},
    {"net ", " unreachable - unknown"},
    {"host ", " unreachable - unknown"},
    {"", " unreachable - source host isolated"},
    {"net ", " unreachable - admin prohibited"},
    {"host ", " unreachable - admin prohibited"},
    {"net ", " unreachable - tos prohibited"},
    {"host ", " unreachable - tos prohibited"},
    {"host ", " unreachable - admin prohibited filter"},
    {"host ", " unreachable - host precedence violation"},
    {"host ", " unreachable - precedence cutoff"},
};

constexpr Name kICMPv6Names[] = {
    {1, "destination unreachable"},     {2, "packet too big"},
    {3, "time exceeded in-transit"},    {4, "parameter problem"},
    {128, "echo request"},              {129, "echo reply"},
    {130, "multicast listener query"},  {131, "multicast listener report"},
    {132, "multicast listener done"},   {133, "router solicitation"},
    {134, "router advertisement"},      {135, "neighbor solicitation"},
    {136, "neighbor advertisement"},    {137, "redirect"},
    {143, "multicast listener report v2"},
};

// The protocols tcpdump -v names in an IPv4 header.
constexpr Name kIPProtocolNames[] = {
    {0, "Options"},     {1, "ICMP"},      {2, "IGMP"},       {4, "IPIP"},           {6, "TCP"},
    {8, "EGP"},         {9, "IGRP"},      {17, "UDP"},       {33, "DCCP"},          {41, "IPv6"},
    {43, "Routing"},    {44, "Fragment"}, {46, "RSVP"},      {47, "GRE"},           {50, "ESP"},
    {51, "AH"},         {55, "Mobile IP"}, {58, "ICMPv6"},   {62, "Mobile IP (old)"}, {88, "EIGRP"},
    {89, "OSPF"},       {103, "PIM"},     {108, "Compressed IP"}, {112, "VRRP"},   {113, "PGM"},
    {132, "SCTP"},      {135, "Mobility"},
};

// The fragment flags, in the order tcpdump -v lists them.
constexpr Name kIPv4FlagNames[] = {{0x2000, "+"}, {0x4000, "DF"}, {0x8000, "rsvd"}};

// The type of service's two congestion bits, as tcpdump -v appends them.
constexpr const char* kECNTexts[] = {"", ",ECT(1)", ",ECT(0)", ",CE"};

template <std::size_t N>
const char* nameOf(const Name (&names)[N], unsigned int value) {
    for (const Name& name : names) {
        if (name.value == value) return name.text;
    }
    return nullptr;
}

std::string number(unsigned long value) { return std::to_string(value); }

std::string hex16(unsigned int value) {
    char text[sizeof "0xffff"];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

std::string hex(unsigned long value) {
    char text[sizeof "ffffffffffffffff"];
    std::snprintf(text, sizeof text, "%lx", value);
    return text;
}

// The 16-bit words of the first size bytes added up, a last odd byte as the high half of a word.
std::uint32_t wordSum(const WireView& bytes, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < size; at += 2) sum += at + 1 < size ? bytes.u16(at) : bytes.u8(at) << 8;
    return sum;
}

std::uint16_t folded(std::uint32_t sum) {
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

// The checksum that a message whose words (its own checksum among them) add up to sum should carry instead of
// carried; equal to carried when the message is intact.
std::uint16_t checksumShouldBe(std::uint32_t sum, std::uint16_t carried) {
    if (folded(sum) == 0xFFFF) return carried;
    return static_cast<std::uint16_t>(~folded(sum + (~carried & 0xFFFF)) & 0xFFFF);
}

// The checksum an IPv4 header of that many bytes should carry: the ones' complement of the ones' complement sum
// of its 16-bit words, the checksum field counted as 0.
std::uint16_t ipv4HeaderChecksum(const WireView& header, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        if (at != kIPv4Checksum) sum += header.u16(at);
    }
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::string hex4(unsigned int value) {
    char text[sizeof "ffff"];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

std::string macText(const WireView& view, std::size_t offset) {
    char text[sizeof "00:00:00:00:00:00"];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", view.u8(offset), view.u8(offset + 1),
                  view.u8(offset + 2), view.u8(offset + 3), view.u8(offset + 4), view.u8(offset + 5));
    return text;
}

std::string ipv4Text(const WireView& view, std::size_t offset) {
    return number(view.u8(offset)) + "." + number(view.u8(offset + 1)) + "." + number(view.u8(offset + 2)) + "." +
           number(view.u8(offset + 3));
}

std::string ipv6Text(const WireView& view, std::size_t offset) {
    unsigned char address[16] = {};
    for (std::size_t i = 0; i < sizeof address; ++i) address[i] = view.u8(offset + i);
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, address, text, sizeof text) != nullptr ? text : "?";
}

// The decoder of one frame: each layer appends its part to the line.
class Decoder {
public:
    Decoder(const FrameSummary::Style& style) : style_(style) {}

    FrameSummary::Summary run(const WireView& frame, std::size_t length) {
        if (!frame.has(0, kEthernetHeaderSize)) {
            summary_.line = "[|ether]";
            return summary_;
        }
        std::uint16_t type = frame.u16(kEtherTypeOffset);
        std::size_t offset = kEthernetHeaderSize;
        if (style_.linkHeader) linkHeader(frame, type, length);
        while ((type == kEtherTypeVLAN || type == kEtherTypeQinQ) && frame.has(offset, kVLANTagSize)) {
            const std::uint16_t tag = frame.u16(offset);
            type = frame.u16(offset + 2);
            offset += kVLANTagSize;
            if (!style_.linkHeader) continue;
            line() += "vlan " + number(tag & 0x0FFF) + ", p " + number(tag >> 13) + ((tag & 0x1000) ? ", DEI" : "") +
                      ", ";
            if (type > kLargest8023Length) line() += etherTypeText(type) + ", ";
        }
        summary_.linkHeaderLength = offset;
        const WireView payload = frame.from(offset);
        const std::size_t payloadLength = length > offset ? length - offset : 0;
        switch (type) {
            case kEtherTypeIPv4: ipv4(payload); break;
            case kEtherTypeIPv6: ipv6(payload); break;
            case kEtherTypeARP: arp(payload, payloadLength); break;
            default: undecoded(frame, type, length); break;
        }
        return summary_;
    }

private:
    std::string& line() { return summary_.line; }

    std::string etherTypeText(std::uint16_t type) const {
        const char* name = nameOf(kEtherTypeNames, type);
        if (style_.quiet) return name != nullptr ? name : "Unknown Ethertype (" + hex16(type) + ")";
        return std::string("ethertype ") + (name != nullptr ? name : "Unknown") + " (" + hex16(type) + ")";
    }

    void addresses(const WireView& frame) {
        line() += macText(frame, kMACSize) + " > " + macText(frame, 0) + ", ";
    }

    void linkHeader(const WireView& frame, std::uint16_t type, std::size_t length) {
        addresses(frame);
        line() += (type <= kLargest8023Length ? std::string("802.3") : etherTypeText(type)) + ", length " +
                  number(type <= kLargest8023Length ? type : length) + ": ";
    }

    // What tcpdump does not decode either shows its addresses and type (-e showed them already) and then its bytes.
    void undecoded(const WireView& frame, std::uint16_t type, std::size_t length) {
        summary_.undecoded = true;
        if (style_.linkHeader) return;
        addresses(frame);
        line() += (type <= kLargest8023Length ? std::string("802.3") : etherTypeText(type)) + ", length " +
                  number(type <= kLargest8023Length ? type : length) + ": ";
    }

    void prefix(const char* name) {
        if (!style_.linkHeader) line() += name;
    }

    void ipv4(const WireView& ip) {
        prefix("IP ");
        if (!ip.has(0, kIPv4MinimumHeader)) {
            line() += "[|ip]";
            return;
        }
        const std::size_t headerLength = (ip.u8(0) & 0x0F) * 4u;
        if ((ip.u8(0) >> 4) != 4) {
            line() += "IP" + number(ip.u8(0) >> 4);
            return;
        }
        if (headerLength < kIPv4MinimumHeader) {
            line() += "bad-hlen " + number(headerLength);
            return;
        }
        const std::size_t total = ip.u16(2);
        if (total < headerLength) {
            line() += "bad-len " + number(total);
            return;
        }
        // tcpdump -v checks the transport's checksum only in a datagram that is not a fragment.
        ipv4Header_ = ip;
        unfragmented_ = (ip.u16(kIPv4Fragment) & (kIPv4MoreFragments | kIPv4OffsetMask)) == 0;
        if (style_.verbose) ipv4Fields(ip, headerLength);
        const std::size_t length = total - headerLength;
        const std::string source = ipv4Text(ip, 12);
        const std::string destination = ipv4Text(ip, 16);
        const std::uint8_t protocol = ip.u8(9);
        const WireView data = ip.from(headerLength).first(length);
        // A later fragment carries no transport header to decode.
        if ((ip.u16(6) & 0x1FFF) != 0) {
            line() += source + " > " + destination + ": ip-proto-" + number(protocol);
            return;
        }
        transport(protocol, data, length, source, destination, false, false);
    }

    // -v: "(tos 0x0, ttl 64, id 1, offset 0, flags [DF], proto UDP (17), length 32)" and a new, indented line.
    void ipv4Fields(const WireView& ip, std::size_t headerLength) {
        const std::uint8_t typeOfService = ip.u8(kIPv4TypeOfService);
        line() += "(tos 0x" + hex(typeOfService) + kECNTexts[typeOfService & kECNMask];
        const std::uint8_t timeToLive = ip.u8(kIPv4TimeToLive);
        if (timeToLive >= 1) line() += ", ttl " + number(timeToLive);
        const std::uint16_t fragment = ip.u16(kIPv4Fragment);
        std::string flags;
        for (const Name& flag : kIPv4FlagNames) {
            if ((fragment & flag.value) == 0) continue;
            if (!flags.empty()) flags += ", ";
            flags += flag.text;
        }
        const std::uint8_t protocol = ip.u8(kIPv4Protocol);
        const char* protocolName = nameOf(kIPProtocolNames, protocol);
        line() += ", id " + number(ip.u16(kIPv4Identification)) + ", offset " +
                  number((fragment & kIPv4OffsetMask) * kIPv4OffsetUnit) + ", flags [" +
                  (flags.empty() ? std::string("none") : flags) + "], proto " +
                  (protocolName != nullptr ? protocolName : "unknown") + " (" + number(protocol) + "), length " +
                  number(ip.u16(kIPv4TotalLength));
        // tcpdump checks the sum only of a header captured whole.
        if (ip.has(0, headerLength)) {
            const std::uint16_t carried = ip.u16(kIPv4Checksum);
            const std::uint16_t expected = ipv4HeaderChecksum(ip, headerLength);
            if (carried != expected) line() += ", bad cksum " + hex(carried) + " (->" + hex(expected) + ")!";
        }
        line() += ")\n    ";
    }

    // -v checks TCP's checksum in IPv4 (UDP's only with -vv) over this pseudo header: the addresses, the protocol and the length.
    std::uint32_t pseudoHeaderSum(std::uint8_t protocol, std::size_t length) const {
        return wordSum(ipv4Header_.from(12), 8) + protocol + static_cast<std::uint32_t>(length);
    }

    bool checksLayer4() const { return style_.verbose && unfragmented_ && ipv4Header_.size() != 0; }

    void ipv6(const WireView& ip) {
        prefix("IP6 ");
        ipv4Header_ = WireView();
        if (!ip.has(0, kIPv6HeaderSize)) {
            line() += "[|ip6]";
            return;
        }
        const std::size_t payloadLength = ip.u16(4);
        const std::string source = ipv6Text(ip, 8);
        const std::string destination = ipv6Text(ip, 24);
        std::uint8_t next = ip.u8(6);
        // tcpdump names the addresses first unless TCP or UDP, which name them with their ports, follow at once.
        bool addressesShown = next != kProtocolTCP && next != kProtocolUDP;
        if (addressesShown) line() += source + " > " + destination + ": ";
        WireView rest = ip.from(kIPv6HeaderSize).first(payloadLength);
        std::size_t length = payloadLength;
        for (;;) {
            std::size_t advance = 0;
            switch (next) {
                case kHopByHopOptions: advance = optionsHeader(rest, "HBH ", " [|hbhopt]"); break;
                case kDestinationOptions: advance = optionsHeader(rest, "DSTOPT ", " [|dstopt]"); break;
                case kRoutingHeader: advance = routingHeader(rest); break;
                case kFragmentHeader: advance = fragmentHeader(rest, length); break;
                default:
                    transport(next, rest, length, source, destination, true, addressesShown);
                    return;
            }
            if (advance == 0) return;
            if (length < advance) {
                line() += " [|ip6]";
                return;
            }
            next = rest.u8(kExtensionNextHeader);
            rest = rest.from(advance);
            // tcpdump stops without a mark where the capture ends right after a header.
            if (rest.size() == 0) return;
            length -= advance;
            addressesShown = true;
        }
    }

    // Hop-by-hop and destination options: tcpdump -n names them, and shows the options only with -v.
    std::size_t optionsHeader(const WireView& header, const char* name, const char* truncated) {
        const std::size_t size = (header.u8(kExtensionLength) + 1u) * kExtensionUnit;
        if (!header.has(0, size)) {
            line() += truncated;
            return 0;
        }
        line() += name;
        return size;
    }

    std::size_t routingHeader(const WireView& header) {
        if (!header.has(0, kRoutingAddresses)) {
            line() += "[|rt6]";
            return 0;
        }
        const unsigned int units = header.u8(kExtensionLength);
        const std::uint8_t type = header.u8(kRoutingType);
        line() += "RT6 (len=" + number(units) + ", type=" + number(type);
        if (type == kRoutingTypeSource) line() += " [Deprecated]";
        line() += ", segleft=" + number(header.u8(kRoutingSegmentsLeft));
        if (type != kRoutingTypeSource && type != kRoutingTypeMobile) {
            line() += " (unknown type) (invalid)";
            return 0;
        }
        const std::uint32_t reserved = header.u32(kRoutingReserved);
        if (reserved != 0) line() += ", rsv=0x" + hex(reserved);
        if (units % 2 == 1) {
            line() += " [invalid length " + number(units) + "] (invalid)";
            return 0;
        }
        const std::size_t addresses = units / 2;
        for (std::size_t i = 0; i < addresses; ++i) {
            const std::size_t at = kRoutingAddresses + i * kIPv6AddressSize;
            if (!header.has(at, kIPv6AddressSize)) {
                line() += " [|rt6]";
                return 0;
            }
            line() += ", [" + number(i) + "]" + ipv6Text(header, at);
        }
        line() += ") ";
        return (units + 1u) * kExtensionUnit;
    }

    // "frag (offset|bytes)"; a later fragment holds no header to decode, and ends the line. A fragment header has
    // kFragmentHeaderSize bytes, but tcpdump -n reads only its offset.
    std::size_t fragmentHeader(const WireView& header, std::size_t length) {
        if (!header.has(0, kFragmentOffset + 2)) {
            line() += " [|frag]";
            return 0;
        }
        const unsigned int offset = header.u16(kFragmentOffset) & kFragmentOffsetMask;
        line() += "frag (" + number(offset) + "|" +
                  number(length > kFragmentHeaderSize ? length - kFragmentHeaderSize : 0) + ")";
        if (offset != 0) return 0;
        line() += " ";
        return kFragmentHeaderSize;
    }

    // addressesShown: an IPv6 line named them before its extension headers.
    void transport(std::uint8_t protocol, const WireView& data, std::size_t length, const std::string& source,
                   const std::string& destination, bool version6, bool addressesShown) {
        const std::string addresses = addressesShown ? std::string() : source + " > " + destination + ": ";
        switch (protocol) {
            // After extension headers, which followed the addresses, TCP and UDP name only their ports.
            case kProtocolTCP:
                tcp(data, length, addressesShown ? std::string() : source, addressesShown ? std::string() : destination);
                return;
            case kProtocolUDP:
                udp(data, addressesShown ? std::string() : source, addressesShown ? std::string() : destination);
                return;
            case kProtocolICMP:
                if (!version6) {
                    line() += addresses;
                    icmp(data, length);
                    return;
                }
                break;
            case kProtocolICMPv6:
                if (version6) {
                    line() += addresses;
                    icmpv6(data, length);
                    return;
                }
                break;
            case kNoNextHeader:
                if (version6) {
                    line() += addresses + "no next header";
                    return;
                }
                break;
        }
        line() += addresses + " ip-proto-" + number(protocol) + " " +
                  number(length);
    }

    // An address and port as "198.18.0.1.53", or the port alone when the line named the address already.
    static std::string endpoint(const std::string& address, unsigned int port) {
        return address.empty() ? number(port) : address + "." + number(port);
    }

    void udp(const WireView& datagram, const std::string& source, const std::string& destination) {
        if (!datagram.has(0, kUDPHeaderSize)) {
            line() += source.empty() ? " [|udp]" : source + " > " + destination + ": [|udp]";
            return;
        }
        line() += endpoint(source, datagram.u16(0)) + " > " + endpoint(destination, datagram.u16(2)) + ": ";
        const std::size_t udpLength = datagram.u16(4);
        if (udpLength < kUDPHeaderSize) {
            line() += "UDP, bad length " + number(udpLength);
            return;
        }
        line() += "UDP, length " + number(udpLength - kUDPHeaderSize);
    }

    void tcp(const WireView& segment, std::size_t length, const std::string& source, const std::string& destination) {
        if (!segment.has(0, kTCPMinimumHeader)) {
            line() += source.empty() ? " [|tcp]" : source + " > " + destination + ": [|tcp]";
            return;
        }
        line() += endpoint(source, segment.u16(0)) + " > " + endpoint(destination, segment.u16(2)) + ": ";
        const std::size_t headerLength = (segment.u8(12) >> 4) * 4u;
        if (style_.quiet) {
            line() += "tcp " + number(length > headerLength ? length - headerLength : 0);
            return;
        }
        const std::uint8_t flags = segment.u8(13);
        line() += "Flags [" + tcpFlags(flags) + "]";
        if (headerLength < kTCPMinimumHeader || headerLength > length) {
            line() += ", [bad hdr length " + number(headerLength) + "]";
            return;
        }
        if (checksLayer4() && segment.has(0, length)) {
            const std::uint16_t carried = segment.u16(kTCPChecksum);
            const std::uint16_t expected =
                checksumShouldBe(pseudoHeaderSum(kProtocolTCP, length) + wordSum(segment, length), carried);
            line() += ", cksum 0x" + hex4(carried) +
                      (expected == carried ? std::string(" (correct)") : " (incorrect -> 0x" + hex4(expected) + ")");
        }
        const std::size_t data = length - headerLength;
        const std::uint32_t sequence = segment.u32(4);
        if (data > 0 || (flags & (kSYN | kFIN | kRST)) != 0) {
            line() += ", seq " + number(sequence);
            if (data > 0) line() += ":" + number(static_cast<std::uint32_t>(sequence + data));
        }
        if (flags & kACK) line() += ", ack " + number(segment.u32(8));
        line() += ", win " + number(segment.u16(14));
        if (flags & kURG) line() += ", urg " + number(segment.u16(18));
        if (headerLength > kTCPMinimumHeader) {
            line() += ", options [" + tcpOptions(segment.from(kTCPMinimumHeader).first(headerLength - kTCPMinimumHeader)) +
                      "]";
        }
        line() += ", length " + number(data);
    }

    static constexpr std::uint8_t kFIN = 0x01, kSYN = 0x02, kRST = 0x04, kPSH = 0x08, kACK = 0x10, kURG = 0x20,
                                  kECE = 0x40, kCWR = 0x80;

    static std::string tcpFlags(std::uint8_t flags) {
        static const struct {
            std::uint8_t bit;
            char letter;
        } kLetters[] = {{kFIN, 'F'}, {kSYN, 'S'}, {kRST, 'R'}, {kPSH, 'P'},
                        {kACK, '.'}, {kURG, 'U'}, {kECE, 'E'}, {kCWR, 'W'}};
        std::string text;
        for (const auto& letter : kLetters) {
            if (flags & letter.bit) text += letter.letter;
        }
        return text.empty() ? "none" : text;
    }

    static std::string tcpOptions(const WireView& options) {
        enum : std::uint8_t { kEnd = 0, kNop = 1, kMSS = 2, kWindowScale = 3, kSACKPermitted = 4, kSACK = 5,
                              kTimestamp = 8 };
        std::string text;
        std::size_t at = 0;
        while (at < options.size()) {
            if (!text.empty()) text += ",";
            const std::uint8_t kind = options.u8(at);
            if (kind == kEnd) return text + "eol";
            if (kind == kNop) {
                text += "nop";
                ++at;
                continue;
            }
            const std::size_t size = options.u8(at + 1);
            if (size < 2 || !options.has(at, size)) return text + "[bad opt]";
            const WireView value = options.from(at + 2).first(size - 2);
            switch (kind) {
                case kMSS: text += "mss " + number(value.u16(0)); break;
                case kWindowScale: text += "wscale " + number(value.u8(0)); break;
                case kSACKPermitted: text += "sackOK"; break;
                case kSACK:
                    text += "sack " + number(value.size() / 8) + " ";
                    for (std::size_t block = 0; block + 8 <= value.size(); block += 8) {
                        text += "{" + number(value.u32(block)) + ":" + number(value.u32(block + 4)) + "}";
                    }
                    break;
                case kTimestamp:
                    text += "TS val " + number(value.u32(0)) + " ecr " + number(value.u32(4));
                    break;
                default: text += "unknown-" + number(kind); break;
            }
            at += size;
        }
        return text;
    }

    void icmp(const WireView& message, std::size_t length) {
        line() += "ICMP ";
        if (!message.has(0, kICMPHeaderSize)) {
            line() += "[|icmp]";
            return;
        }
        const std::uint8_t type = message.u8(0);
        const std::uint8_t code = message.u8(1);
        const WireView inner = message.from(kICMPHeaderSize);
        switch (type) {
            case 0:
            case 8:
                line() += std::string(type == 8 ? "echo request" : "echo reply") + ", id " + number(message.u16(4)) +
                          ", seq " + number(message.u16(6));
                break;
            case 3: line() += unreachable(code, message, inner); break;
            case 5: {
                static const char* const kRedirects[] = {"redirect ", "redirect ", "redirect-tos ", "redirect-tos "};
                const std::string to = code < 4 ? (code % 2 == 0 ? " to net " : " to host ") : " to ";
                line() += (code < 4 ? kRedirects[code] : "redirect-#" + number(code) + " ") + ipv4Text(inner, 16) + to +
                          ipv4Text(message, 4);
                break;
            }
            case 11:
                line() += code == 0 ? "time exceeded in-transit"
                                    : code == 1 ? "ip reassembly time exceeded" : "time exceeded-#" + number(code);
                break;
            case 12:
                line() += code == 0 ? "parameter problem - octet " + number(message.u8(4))
                                    : "parameter problem code " + number(code);
                break;
            case 13:
                line() += "time stamp query id " + number(message.u16(4)) + " seq " + number(message.u16(6));
                break;
            default: {
                const char* name = nameOf(kICMPNames, type);
                line() += name != nullptr ? std::string(name) : "type-#" + number(type);
                break;
            }
        }
        line() += ", length " + number(length);
        if (!style_.verbose) return;
        if (unfragmented_ && message.has(0, length)) {
            const std::uint16_t carried = message.u16(kICMPChecksum);
            const std::uint16_t expected = checksumShouldBe(wordSum(message, length), carried);
            if (expected != carried) line() += " (wrong icmp cksum " + hex(carried) + " (->" + hex(expected) + ")!)";
        }
        // An error quotes the datagram it is about, which -v shows on lines of its own.
        if (isICMPError(type)) {
            line() += "\n\t";
            ipv4(inner);
        }
    }

    static bool isICMPError(std::uint8_t type) {
        return type == kICMPUnreachable || type == kICMPSourceQuench || type == kICMPRedirect ||
               type == kICMPTimeExceeded || type == kICMPParameterProblem;
    }

    // The datagram inside: an IPv4 header, and the ports of its transport header.
    static std::string unreachable(std::uint8_t code, const WireView& message, const WireView& inner) {
        const std::string to = ipv4Text(inner, 16);
        const std::uint8_t protocol = inner.u8(9);
        switch (code) {
            case 2: return to + " protocol " + number(protocol) + " unreachable";
            case 3: {
                const std::size_t headerLength = (inner.u8(0) & 0x0F) * 4u;
                const std::string port = number(inner.u16(headerLength + 2));
                if (protocol == kProtocolTCP) return to + " tcp port " + port + " unreachable";
                if (protocol == kProtocolUDP) return to + " udp port " + port + " unreachable";
                return to + " protocol " + number(protocol) + " port " + port + " unreachable";
            }
            case 4: {
                const unsigned int mtu = message.u16(6);
                return to + " unreachable - need to frag" + (mtu != 0 ? " (mtu " + number(mtu) + ")" : "");
            }
        }
        if (code < sizeof kUnreachableTexts / sizeof kUnreachableTexts[0]) {
            return kUnreachableTexts[code][0] + to + kUnreachableTexts[code][1];
        }
        return to + " unreachable - #" + number(code);
    }

    void icmpv6(const WireView& message, std::size_t length) {
        line() += "ICMP6, ";
        if (!message.has(0, 4)) {
            line() += "[|icmp6]";
            return;
        }
        const std::uint8_t type = message.u8(0);
        const char* name = nameOf(kICMPv6Names, type);
        line() += name != nullptr ? std::string(name) : "unknown icmp6 type (" + number(type) + ")";
        if (!icmpv6Details(type, message, length)) {
            line() += " [|icmp6]";
            return;
        }
        line() += ", length " + number(length);
    }

    // False when the message ends before what its type shows.
    bool icmpv6Details(std::uint8_t type, const WireView& message, std::size_t length) {
        switch (type) {
            case kICMPv6EchoRequest:
            case kICMPv6EchoReply:
                if (!message.has(kICMPv6Identifier, 4)) return false;
                line() += ", id " + number(message.u16(kICMPv6Identifier)) + ", seq " +
                          number(message.u16(kICMPv6Sequence));
                return true;
            case kNeighborSolicitation:
            case kNeighborAdvertisement:
                if (!message.has(kNeighborTarget, kIPv6AddressSize)) return false;
                line() += (type == kNeighborSolicitation ? ", who has " : ", tgt is ") +
                          ipv6Text(message, kNeighborTarget);
                return true;
            case kRedirect:
                if (!message.has(kRedirectDestination, kIPv6AddressSize)) return false;
                line() += ", " + ipv6Text(message, kRedirectDestination) + " to " + ipv6Text(message, kRedirectTarget);
                return true;
            case kMLDQuery:
                if (length == kMLDv1Size) return listener(message);
                if (length >= kMLDv2QueryMinimum) return queryVersion2(message, length);
                line() += " unknown-version (len " + number(length) + ") ";
                return true;
            case kMLDReport:
            case kMLDDone: return listener(message);
            case kMLDv2Report:
                if (length < kMLDv2ReportMinimum) {
                    line() += " [invalid len " + number(length) + "]";
                    return true;
                }
                if (!message.has(kMLDv2ReportGroups, 2)) return false;
                line() += ", " + number(message.u16(kMLDv2ReportGroups)) + " group record(s)";
                return true;
        }
        return true;
    }

    // tcpdump runs these words on from the message's name, without a separator.
    bool listener(const WireView& message) {
        // tcpdump leaves out what the capture cut, without a mark.
        if (!message.has(kMLDAddress, kIPv6AddressSize)) return true;
        line() += "max resp delay: " + number(message.u16(kMLDMaximumDelay)) + " addr: " + ipv6Text(message, kMLDAddress);
        return true;
    }

    bool queryVersion2(const WireView& message, std::size_t length) {
        if (!message.has(0, kMLDv2QueryMinimum)) return false;
        line() += " v2 [gaddr " + ipv6Text(message, kMLDAddress);
        const std::size_t sources = message.u16(kMLDv2QuerySources);
        if (sources > 0) {
            if (length < kMLDv2QueryMinimum + sources * kIPv6AddressSize) {
                line() += " [invalid number of sources]";
            } else {
                line() += ", " + number(sources) + " source(s)";
            }
        }
        line() += "]";
        return true;
    }

    void arp(const WireView& message, std::size_t length) {
        prefix("ARP, ");
        // Ethernet and IPv4: hardware type 1, protocol 0x0800, 6-byte and 4-byte addresses.
        const bool ethernetIPv4 = message.u16(0) == 1 && message.u16(2) == kEtherTypeIPv4 && message.u8(4) == 6 &&
                                  message.u8(5) == 4;
        constexpr std::size_t kARPSize = 28;
        if (!ethernetIPv4 || !message.has(0, kARPSize)) {
            line() += "[|ARP]";
            return;
        }
        if (style_.verbose) line() += "Ethernet (len 6), IPv4 (len 4), ";
        const std::string senderMAC = macText(message, 8);
        const std::string sender = ipv4Text(message, 14);
        const std::string targetMAC = macText(message, 18);
        const std::string target = ipv4Text(message, 24);
        switch (message.u16(6)) {
            case 1:
                line() += "Request who-has " + target + (targetMAC != "00:00:00:00:00:00" ? " (" + targetMAC + ")" : "") +
                          " tell " + sender;
                break;
            case 2: line() += "Reply " + sender + " is-at " + senderMAC; break;
            case 3: line() += "Reverse Request who-is " + targetMAC + " tell " + senderMAC; break;
            case 4: line() += "Reverse Reply " + targetMAC + " at " + target; break;
            default: line() += "opcode " + number(message.u16(6)); break;
        }
        line() += ", length " + number(length);
    }

    const FrameSummary::Style& style_;
    FrameSummary::Summary summary_;
    bool unfragmented_ = true;
    WireView ipv4Header_;  // of the IPv4 datagram being decoded; empty in IPv6
};

}  // namespace

FrameSummary::Summary FrameSummary::describe(const std::uint8_t* frame, std::size_t captured, std::size_t length,
                                             const Style& style) {
    return Decoder(style).run(WireView(frame, captured), length < captured ? captured : length);
}

}  // namespace duzaviv
