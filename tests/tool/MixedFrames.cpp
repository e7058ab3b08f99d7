/*
 * Builds a fixed list of named Ethernet frames byte by byte, and moves frames to and from capture
 * files. Small helpers return a header followed by the payload they are given, so nested calls
 * read from the outermost layer inwards, and length fields come from the size of what is already
 * built. mixedFrames combines them, writeMixedPcap stores such a list as a pcap file, and
 * tsharkBytes has tshark read a pcap file and turns its hex dump back into frames. Failures to
 * write or to run tshark are thrown as std::runtime_error.
 */
#include "MixedFrames.h"

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>

#include "Process.h"
#include "Tshark.h"

namespace tool_testing {

namespace {

// Addresses are held in network byte order, ready to be appended: 6 bytes for a MAC, 4 for IPv4,
// 16 for IPv6. The header helpers don't check these sizes, and a wrong one would shift every field
// after it.
const Frame kMAC1 = {0x02, 0x00, 0xc6, 0x13, 0x00, 0x01};
const Frame kMAC2 = {0x02, 0x00, 0xc6, 0x13, 0x00, 0x02};
const Frame kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const Frame kHost1 = {198, 19, 200, 1};
const Frame kHost2 = {198, 19, 200, 2};
const Frame kOtherNet = {198, 19, 5, 5};
const Frame kHost6A = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Frame kHost6B = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
const Frame kHost6C = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 5};
const Frame kLinkLocal6A = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0xc6, 0x13, 0xff, 0xfe, 0, 0, 1};
const Frame kLinkLocal6B = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0xc6, 0x13, 0xff, 0xfe, 0, 0, 2};
const Frame kAllNodes = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Frame kAllRouters = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
const Frame kMLDv2Routers = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x16};
const Frame kGroup6 = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb};
// Parentheses matter here: they give 16 zero bytes, where braces would give the two bytes 16 and
// 0.
const Frame kUnspecified6(16, 0);

// The bits of TCP's flags byte, to be combined with |: SYN | ACK is 0x12.
enum : std::uint8_t { FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10, URG = 0x20, ECE = 0x40, CWR = 0x80 };

// Chained sums are evaluated from left to right, so the bytes land in the order in which the
// fields are written.
Frame operator+(Frame a, const Frame& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Puts the high byte first, so be16(1400) is 0x05, 0x78. Only the low 16 bits are kept; a larger
// length would wrap without notice.
Frame be16(unsigned int v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
Frame be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
Frame bytes(std::size_t count, std::uint8_t value) { return Frame(count, value); }

Frame ethernet(const Frame& dst, const Frame& src, unsigned int type, const Frame& payload) {
    return dst + src + be16(type) + payload;
}
// Only the part of the tag after 0x8100, which the caller passes to ethernet as the type. Priority
// 3 with id 10 gives 3 << 13 | 10 = 0x600A; an id above 4095 would spill into the bits above it.
Frame vlan(unsigned int id, unsigned int priority, unsigned int type, const Frame& payload) {
    return be16((priority << 13) | id) + be16(type) + payload;
}
// Writes a 20-byte header without options; its checksum stays zero. fragment is the raw field of
// flags and offset, with the offset in units of 8 bytes: 0x2000 is a first fragment with more to
// follow, and 185 is a last one at byte 1480.
Frame ipv4(std::uint8_t protocol, const Frame& src, const Frame& dst, const Frame& payload,
           unsigned int fragment = 0) {
    return Frame{0x45, 0} + be16(20 + payload.size()) + be16(0x1234) + be16(fragment) +
           Frame{64, protocol, 0, 0} + src + dst + payload;
}
// The length field leaves out the 40 bytes of this header but counts extension headers, which
// callers put at the front of payload; next then names the first of them.
Frame ipv6(std::uint8_t next, const Frame& src, const Frame& dst, const Frame& payload) {
    return Frame{0x60, 0, 0, 0} + be16(payload.size()) + Frame{next, 64} + src + dst + payload;
}
// The length covers the 8-byte header too, so 4 bytes of data give 12. A checksum of zero means in
// IPv4 that none was computed.
Frame udp(unsigned int sport, unsigned int dport, const Frame& data) {
    return be16(sport) + be16(dport) + be16(8 + data.size()) + be16(0) + data;
}
// The header length is stored in 4-byte words in the upper half of its byte: with 20 bytes of
// options, 40 / 4 = 10 gives 0xA0. Options must therefore be padded to a multiple of 4 and be at
// most 40 bytes long, since four bits can't count past 15 words.
Frame tcp(unsigned int sport, unsigned int dport, std::uint8_t flags, std::uint32_t seq, std::uint32_t ack,
          unsigned int window, const Frame& options = {}, const Frame& data = {}, unsigned int urgent = 0) {
    const std::size_t header = 20 + options.size();
    return be16(sport) + be16(dport) + be32(seq) + be32(ack) +
           Frame{static_cast<std::uint8_t>((header / 4) << 4), flags} + be16(window) + be16(0) + be16(urgent) +
           options + data;
}
// Serves ICMP and ICMPv6, which share the layout of type, code and checksum. rest is what follows
// these 4 bytes: usually 4 bytes such as id and sequence number, but 12 in a router advertisement.
Frame icmp(std::uint8_t type, std::uint8_t code, const Frame& rest, const Frame& data = {}) {
    return Frame{type, code, 0, 0} + rest + data;
}
// Ethernet and IPv4 are fixed by the types and the sizes 6 and 4, so the message is 8 + 2 * (6 +
// 4) = 28 bytes. A request passes six zero bytes as the target MAC it does not know yet.
Frame arp(unsigned int op, const Frame& senderMAC, const Frame& sender, const Frame& targetMAC, const Frame& target) {
    return be16(1) + be16(0x0800) + Frame{6, 4} + be16(op) + senderMAC + sender + targetMAC + target;
}
// 60 bytes is Ethernet's minimum without the frame check sequence. The zeros lie beyond the
// lengths in the inner headers: an empty UDP datagram ends at 14 + 20 + 8 = 42 and gets 18 of
// them, which a reader must not count as data.
Frame padded(Frame frame) {
    if (frame.size() < 60) frame.resize(60, 0);
    return frame;
}

// IPv6 extension headers: next header, length in 8-byte units beyond the first 8, then the rest.
Frame hopByHopRouterAlert(std::uint8_t next) { return Frame{next, 0, 5, 2, 0, 0, 1, 0}; }
Frame destinationOptions(std::uint8_t next) { return Frame{next, 0, 1, 4, 0, 0, 0, 0}; }
// Here offset is in bytes, unlike the fragment of ipv4, and must be a multiple of 8: the field's
// low three bits are not part of the offset, and the lowest one says that more fragments follow.
// 1448 is stored as 0x05A8.
Frame fragmentHeader(std::uint8_t next, unsigned int offset, bool more, std::uint32_t id) {
    return Frame{next, 0} + be16(offset | (more ? 1 : 0)) + be32(id);
}
// The fixed part is 8 bytes, so only the addresses count for the length: two of 16 bytes give 32 /
// 8 = 4.
Frame routingHeader(std::uint8_t next, std::uint8_t type, std::uint8_t segmentsLeft, const Frame& addresses) {
    return Frame{next, static_cast<std::uint8_t>(addresses.size() / 8), type, segmentsLeft} + be32(0) + addresses;
}
// Neighbour discovery options: a link-layer address, a prefix, an MTU.
Frame linkAddressOption(std::uint8_t type, const Frame& mac) { return Frame{type, 1} + mac; }
// 16 bytes of fields and the 16-byte prefix make 4 units. The prefix length is 64, the flags mark
// it on-link and usable for autoconfiguration, and the lifetimes are 30 days valid and 7 days
// preferred.
Frame prefixOption(const Frame& prefix) {
    return Frame{3, 4, 64, 0xc0} + be32(2592000) + be32(604800) + be32(0) + prefix;
}
Frame mtuOption(std::uint32_t mtu) { return Frame{5, 1, 0, 0} + be32(mtu); }
// An MLDv2 group record: type, auxiliary length, sources, the group.
Frame groupRecord(std::uint8_t type, const Frame& group) { return Frame{type, 0} + be16(0) + group; }

// The MAC pair is the same for all frames made here, whatever the IPv6 addresses inside say.
Frame ethernet6(const Frame& payload) { return Frame{0x02, 0x00, 0xc6, 0x13, 0x00, 0x02} + kMAC1 + be16(0x86DD) + payload; }

// MSS 1460, SACK permitted, timestamps 1 and 0, a NOP and window scale 7: 4 + 2 + 10 + 1 + 3 = 20
// bytes, so no padding is needed.
const Frame kSynOptions = {2, 4, 0x05, 0xb4, 4, 2, 8, 10, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3, 3, 7};

}  // namespace

// The frames are made from the namespace-scope constants above, so this must not be called from a
// static initializer in another source file, which may run before they are built.
std::vector<MixedFrame> mixedFrames() {
    // ICMP errors go back to the sender of the packet they quote. The errors below travel from
    // kHost1 to kHost2, so the quoted packets have kHost2 as their source.
    const Frame quotedUDP = ipv4(17, kHost2, kHost1, udp(5000, 6000, {'a', 'b', 'c', 'd'}));
    const Frame quotedToOther = ipv4(17, kHost2, kOtherNet, udp(5000, 6000, {}));
    const Frame data4 = {'a', 'b', 'c', 'd'};
    const Frame hello = {'h', 'e', 'l', 'l', 'o'};
    // Two SACK blocks, 10 to 20 and 30 to 40, take 2 + 4 * 4 = 18 bytes; the two NOPs fill up to
    // the 20 that tcp needs.
    const Frame sack = Frame{5, 18} + be32(10) + be32(20) + be32(30) + be32(40) + Frame{1, 1};
    // In nested calls the protocol number given to the outer helper must match the header built
    // inside it, since nothing checks this: 1, 6 and 17 for IPv4's ICMP, TCP and UDP, and 0, 43,
    // 44, 60 and 58 for IPv6's extension headers and ICMPv6. Ieee8023 has a length in place of the
    // type: 38 for 3 + 35 bytes, too small to be an EtherType.
    return {
        {"EchoRequest", ethernet(kMAC2, kMAC1, 0x0800, ipv4(1, kHost1, kHost2, icmp(8, 0, be16(7) + be16(1), bytes(56, 'x'))))},
        {"EchoReply", ethernet(kMAC1, kMAC2, 0x0800, ipv4(1, kHost2, kHost1, icmp(0, 0, be16(7) + be16(1), bytes(56, 'x'))))},
        {"PortUnreachable", ethernet(kMAC2, kMAC1, 0x0800, ipv4(1, kHost1, kHost2, icmp(3, 3, be32(0), quotedUDP)))},
        {"HostUnreachable", ethernet(kMAC2, kMAC1, 0x0800, ipv4(1, kHost1, kHost2, icmp(3, 1, be32(0), quotedToOther)))},
        {"NeedToFragment", ethernet(kMAC2, kMAC1, 0x0800, ipv4(1, kHost1, kHost2, icmp(3, 4, be16(0) + be16(1400), quotedToOther)))},
        {"ProtocolUnreachable", ethernet(kMAC2, kMAC1, 0x0800, ipv4(1, kHost1, kHost2, icmp(3, 2, be32(0), ipv4(253, kHost2, kOtherNet, {}))))},
        {"TCPPortUnreachable", ethernet(kMAC2, kMAC1, 0x0800, ipv4(1, kHost1, kHost2, icmp(3, 3, be32(0), ipv4(6, kHost2, kOtherNet, tcp(1, 2, SYN, 0, 0, 0)))))},
        {"TimeExceeded", ethernet(kMAC2, kMAC1, 0x0800, ipv4(1, kHost1, kHost2, icmp(11, 0, be32(0), quotedToOther)))},
        {"Redirect", ethernet(kMAC2, kMAC1, 0x0800, ipv4(1, kHost1, kHost2, icmp(5, 1, Frame{198, 19, 200, 9}, quotedToOther)))},
        {"UDP", ethernet(kMAC2, kMAC1, 0x0800, ipv4(17, kHost1, kHost2, udp(5000, 6000, data4)))},
        {"UDPFromOtherNet", padded(ethernet(kMAC2, kMAC1, 0x0800, ipv4(17, kOtherNet, kHost2, udp(4000, 7777, {}))))},
        {"TCPSyn", ethernet(kMAC2, kMAC1, 0x0800, ipv4(6, kHost1, kHost2, tcp(40000, 7777, SYN, 1000, 0, 64240, kSynOptions)))},
        {"TCPSynAck", ethernet(kMAC1, kMAC2, 0x0800, ipv4(6, kHost2, kHost1, tcp(7777, 40000, SYN | ACK, 5000, 1001, 65160)))},
        {"TCPData", ethernet(kMAC2, kMAC1, 0x0800, ipv4(6, kHost1, kHost2, tcp(40000, 7777, PSH | ACK, 1001, 5001, 502, {}, hello)))},
        {"TCPFin", ethernet(kMAC2, kMAC1, 0x0800, ipv4(6, kHost1, kHost2, tcp(40000, 7777, FIN | ACK, 1006, 5001, 502)))},
        {"TCPReset", ethernet(kMAC2, kMAC1, 0x0800, ipv4(6, kHost1, kHost2, tcp(40000, 7777, RST, 1006, 0, 0)))},
        {"TCPNoFlags", ethernet(kMAC2, kMAC1, 0x0800, ipv4(6, kHost1, kHost2, tcp(40000, 7777, 0, 1006, 0, 0)))},
        {"TCPSynECN", ethernet(kMAC2, kMAC1, 0x0800, ipv4(6, kHost1, kHost2, tcp(40000, 7777, SYN | ECE | CWR, 1, 0, 0)))},
        {"TCPUrgentWithSACK", ethernet(kMAC2, kMAC1, 0x0800, ipv4(6, kHost1, kHost2, tcp(40000, 7777, ACK | URG, 1, 2, 0, sack, {}, 3)))},
        {"ARPRequest", padded(ethernet(kBroadcast, kMAC1, 0x0806, arp(1, kMAC1, kHost1, bytes(6, 0), kHost2)))},
        {"ARPReply", padded(ethernet(kMAC1, kMAC2, 0x0806, arp(2, kMAC2, kHost2, kMAC1, kHost1)))},
        {"VLANUDP", ethernet(kMAC2, kMAC1, 0x8100, vlan(10, 3, 0x0800, ipv4(17, kHost1, kHost2, udp(5000, 6000, data4))))},
        {"VLANEcho", ethernet(kMAC2, kMAC1, 0x8100, vlan(10, 0, 0x0800, ipv4(1, kOtherNet, kHost2, icmp(8, 0, be16(9) + be16(2), data4))))},
        {"VLANARP", padded(ethernet(kMAC2, kMAC1, 0x8100, vlan(20, 0, 0x0806, arp(1, kMAC1, kHost1, bytes(6, 0), kHost2))))},
        {"IPv6UDP", ethernet(kMAC2, kMAC1, 0x86DD, ipv6(17, kHost6A, kHost6B, udp(5000, 6000, data4)))},
        {"IPv6Echo", ethernet(kMAC2, kMAC1, 0x86DD, ipv6(58, kHost6A, kHost6B, icmp(128, 0, be16(1) + be16(2), data4)))},
        {"IPv6NeighborSolicitation", ethernet(kMAC2, kMAC1, 0x86DD, ipv6(58, kHost6A, kHost6B, icmp(135, 0, be32(0), kHost6B)))},
        {"IPv6TCPSyn", ethernet(kMAC2, kMAC1, 0x86DD, ipv6(6, kHost6A, kHost6B, tcp(40000, 7777, SYN, 1, 0, 8192)))},
        {"IPv6NoNextHeader", ethernet(kMAC2, kMAC1, 0x86DD, ipv6(59, kHost6A, kHost6B, {}))},
        {"IPv6HopByHopMLDv2Report", ethernet6(ipv6(0, kLinkLocal6A, kMLDv2Routers, hopByHopRouterAlert(58) + icmp(143, 0, be16(0) + be16(2), groupRecord(4, kGroup6) + groupRecord(3, kAllNodes))))},
        {"IPv6HopByHopMLDReport", ethernet6(ipv6(0, kLinkLocal6A, kGroup6, hopByHopRouterAlert(58) + icmp(131, 0, be16(0) + be16(0), kGroup6)))},
        {"IPv6HopByHopMLDDone", ethernet6(ipv6(0, kLinkLocal6A, kAllRouters, hopByHopRouterAlert(58) + icmp(132, 0, be16(0) + be16(0), kGroup6)))},
        {"IPv6MLDQuery", ethernet6(ipv6(0, kLinkLocal6B, kAllNodes, hopByHopRouterAlert(58) + icmp(130, 0, be16(10000) + be16(0), kUnspecified6)))},
        {"IPv6MLDv2Query", ethernet6(ipv6(0, kLinkLocal6B, kAllNodes, hopByHopRouterAlert(58) + icmp(130, 0, be16(10000) + be16(0), kUnspecified6 + Frame{2, 125} + be16(0))))},
        {"IPv6MLDv2QueryWithSource", ethernet6(ipv6(0, kLinkLocal6B, kGroup6, hopByHopRouterAlert(58) + icmp(130, 0, be16(1000) + be16(0), kGroup6 + Frame{2, 125} + be16(1) + kHost6A)))},
        {"IPv6RouterSolicitation", ethernet6(ipv6(58, kLinkLocal6A, kAllRouters, icmp(133, 0, be32(0), linkAddressOption(1, kMAC1))))},
        {"IPv6RouterAdvertisement", ethernet6(ipv6(58, kLinkLocal6B, kAllNodes, icmp(134, 0, Frame{64, 0x80} + be16(1800) + be32(0) + be32(0), linkAddressOption(1, kMAC2) + mtuOption(1500) + prefixOption(kHost6A))))},
        {"IPv6NeighborSolicitationWithSource", ethernet6(ipv6(58, kLinkLocal6A, kLinkLocal6B, icmp(135, 0, be32(0), kLinkLocal6B + linkAddressOption(1, kMAC1))))},
        {"IPv6NeighborAdvertisement", ethernet6(ipv6(58, kLinkLocal6B, kLinkLocal6A, icmp(136, 0, be32(0x60000000), kLinkLocal6B + linkAddressOption(2, kMAC2))))},
        {"IPv6Redirect", ethernet6(ipv6(58, kLinkLocal6B, kLinkLocal6A, icmp(137, 0, be32(0), kLinkLocal6B + kHost6C + linkAddressOption(2, kMAC2))))},
        {"IPv6FirstFragment", ethernet6(ipv6(44, kHost6A, kHost6B, fragmentHeader(17, 0, true, 0x1234) + udp(5000, 6000, data4)))},
        {"IPv6LaterFragment", ethernet6(ipv6(44, kHost6A, kHost6B, fragmentHeader(17, 1448, false, 0x1234) + data4))},
        {"IPv6DestinationOptionsUDP", ethernet6(ipv6(60, kHost6A, kHost6B, destinationOptions(17) + udp(5000, 6000, data4)))},
        {"IPv6HopByHopTCP", ethernet6(ipv6(0, kHost6A, kHost6B, hopByHopRouterAlert(6) + tcp(40000, 7777, SYN, 1, 0, 8192)))},
        {"IPv6SourceRoute", ethernet6(ipv6(43, kHost6A, kHost6B, routingHeader(17, 0, 1, kHost6C + kHost6B) + udp(5000, 6000, data4)))},
        {"IPv6MobileRouteEcho", ethernet6(ipv6(43, kHost6A, kHost6B, routingHeader(58, 2, 1, kHost6C) + icmp(128, 0, be16(3) + be16(4), data4)))},
        {"IPv6ChainToUnknown", ethernet6(ipv6(0, kHost6A, kHost6B, hopByHopRouterAlert(60) + destinationOptions(253) + data4))},
        {"IPv6FragmentOfICMPv6", ethernet6(ipv6(0, kHost6A, kHost6B, hopByHopRouterAlert(44) + fragmentHeader(58, 0, true, 7) + icmp(129, 0, be16(5) + be16(6), data4)))},
        {"IPv4UnknownProtocol", padded(ethernet(kMAC2, kMAC1, 0x0800, ipv4(253, kHost1, kHost2, data4)))},
        {"FirstFragment", ethernet(kMAC2, kMAC1, 0x0800, ipv4(17, kHost1, kHost2, udp(5000, 6000, data4), 0x2000))},
        {"LaterFragment", padded(ethernet(kMAC2, kMAC1, 0x0800, ipv4(17, kHost1, kHost2, data4, 185)))},
        {"Ieee8023", padded(ethernet({0x01, 0x80, 0xc2, 0, 0, 0}, kMAC1, 38, Frame{0x42, 0x42, 0x03} + bytes(35, 0))), false},
        {"UnknownEtherType", padded(ethernet(kMAC2, kMAC1, 0x88B5, {0xde, 0xad, 0xbe, 0xef}))},
    };
}

void writeMixedPcap(const std::string& path, const std::vector<MixedFrame>& frames, std::uint64_t timeNs,
                    bool nanoseconds, std::uint64_t stepNs) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // Numbers are written in the byte order of the host. That is valid pcap, because readers learn
    // the order from the magic number at the start.
    auto put32 = [&file](std::uint32_t value) { file.write(reinterpret_cast<const char*>(&value), sizeof value); };
    auto put16 = [&file](std::uint16_t value) { file.write(reinterpret_cast<const char*>(&value), sizeof value); };
    // The magic also tells the unit of the fractions of a second, so it has to agree with the
    // divisor used in the records below.
    put32(nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(262144);
    put32(1);
    for (const MixedFrame& frame : frames) {
        put32(static_cast<std::uint32_t>(timeNs / 1000000000));
        // The remainder is taken before the division: 1500000123 ns is 1 s and 500000123 ns, or
        // 500000 in microseconds. In a microsecond file, steps below 1000 ns can give neighbouring
        // frames the same time.
        put32(static_cast<std::uint32_t>(timeNs % 1000000000 / (nanoseconds ? 1 : 1000)));
        // Captured and original length are equal, so no frame is marked as cut.
        put32(static_cast<std::uint32_t>(frame.bytes.size()));
        put32(static_cast<std::uint32_t>(frame.bytes.size()));
        file.write(reinterpret_cast<const char*>(frame.bytes.data()), static_cast<std::streamsize>(frame.bytes.size()));
        timeNs += stepNs;
    }
    // One check at the end is enough: a failed open or write leaves the stream in its failed
    // state, and flushing brings out errors of data still in the buffer.
    if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// Empty lines inside the text are kept, which tsharkBytes needs to tell frames apart; a newline at
// the very end adds no extra line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// Returns the frames in the order of the file. A frame without bytes leaves no entry, so the
// positions after it would move up by one.
std::vector<Frame> tsharkBytes(const std::string& pcap) {
    using testing_support::Process;
    using testing_support::ProcessResult;
    const ProcessResult result = Process::run({"tshark", "-n", "-r", pcap, "-x"}, testing_support::Tshark::kTimeout);
    if (!result.ok()) throw std::runtime_error(result.describe());
    // Starts with one empty frame so that back() is valid for the first line of hex digits.
    std::vector<Frame> frames(1);
    for (const std::string& line : lines(result.out)) {
        if (line.empty()) {
            // A new frame is begun only after one that has bytes, so leading or repeated empty
            // lines add nothing.
            if (!frames.back().empty()) frames.emplace_back();
            continue;
        }
        // "0010  00 54 00 01 ...   .T..": an offset, then up to 16 pairs of hex digits in three columns each.
        for (std::size_t at = 6; at + 2 <= line.size() && at < 6 + 16 * 3; at += 3) {
            // The last row of a frame may be short: 74 bytes leave 74 - 64 = 10 pairs, and column
            // 6 + 10 * 3 = 36 is blank. Without this stop, stoul would throw on the blanks.
            if (line[at] == ' ') break;
            frames.back().push_back(static_cast<std::uint8_t>(std::stoul(line.substr(at, 2), nullptr, 16)));
        }
    }
    // Removes the frame begun by a final empty line, or the initial one if there was no output, in
    // which case the result is empty.
    if (frames.back().empty()) frames.pop_back();
    return frames;
}

}  // namespace tool_testing
