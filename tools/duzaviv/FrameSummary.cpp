#include "FrameSummary.h"

#include <cstdio>

namespace duzaviv {

namespace {

constexpr unsigned short kEtherTypeIPv4 = 0x0800;
constexpr unsigned short kEtherTypeARP = 0x0806;
constexpr unsigned short kEtherTypeVLAN = 0x8100;
constexpr unsigned short kEtherTypeIPv6 = 0x86DD;
constexpr unsigned int kEthernetHeaderSize = sizeof(duzAviv::_ETH_HEADER);

constexpr unsigned char kProtocolICMP = 1;
constexpr unsigned char kProtocolTCP = 6;
constexpr unsigned char kProtocolUDP = 17;
constexpr unsigned char kEchoReply = 0;
constexpr unsigned char kEchoRequest = 8;

constexpr unsigned short kARPRequest = 1;
constexpr unsigned short kARPReply = 2;

std::string narrow(const zol::String& text) { return text.getUTF8String().c_str(); }

std::string hex16(unsigned short value) {
    char text[sizeof "0xFFFF"];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

std::string FrameSummary::describe(const duzAviv::Packet& frame) {
    const std::string length = ", length " + std::to_string(frame.getSize());
    if (frame.getSize() < kEthernetHeaderSize) return "truncated Ethernet header" + length;
    const unsigned short etherType = frame.getEthType();
    std::string line = narrow(frame.getSourceAddressString()) + " > " + narrow(frame.getDestAddressString()) + ", " +
                       etherTypeName(etherType);
    if (etherType == kEtherTypeIPv4) line += describeIPv4(frame);
    if (etherType == kEtherTypeARP) line += describeARP(frame);
    return line + length;
}

std::string FrameSummary::etherTypeName(unsigned short etherType) {
    switch (etherType) {
        case kEtherTypeIPv4: return "IPv4";
        case kEtherTypeARP: return "ARP";
        case kEtherTypeVLAN: return "802.1Q";
        case kEtherTypeIPv6: return "IPv6";
        default: return "ethertype " + hex16(etherType);
    }
}

std::string FrameSummary::describeIPv4(const duzAviv::Packet& frame) {
    const unsigned char protocol = frame.getIPv4Protocol();
    const std::string source = narrow(frame.getIPv4SrcAddr());
    const std::string destination = narrow(frame.getIPv4DestAddr());
    if (source.empty()) return " (truncated)";
    switch (protocol) {
        case kProtocolTCP:
        case kProtocolUDP:
            return ", " + source + "." + std::to_string(frame.getIPv4SrcPort()) + " > " + destination + "." +
                   std::to_string(frame.getIPv4DestPort()) + ": " + (protocol == kProtocolTCP ? "TCP" : "UDP");
        case kProtocolICMP: return ", " + source + " > " + destination + ": " + describeICMP(frame);
        default: return ", " + source + " > " + destination + ": protocol " + std::to_string(protocol);
    }
}

std::string FrameSummary::describeICMP(const duzAviv::Packet& frame) {
    const unsigned char type = frame.getICMPType();
    const std::string echo = " id " + std::to_string(frame.getICMPEchoIdentifier()) + " seq " +
                             std::to_string(frame.getICMPEchoSequenceNumber());
    if (type == kEchoRequest) return "ICMP echo request" + echo;
    if (type == kEchoReply) return "ICMP echo reply" + echo;
    return "ICMP type " + std::to_string(type) + " code " + std::to_string(frame.getICMPCode());
}

std::string FrameSummary::describeARP(const duzAviv::Packet& frame) {
    const unsigned short opcode = frame.getARPOpcode();
    const std::string sender = narrow(frame.getARPSrcProtAddress());
    const std::string target = narrow(frame.getARPDstProtAddress());
    if (sender.empty() || target.empty()) return ", opcode " + std::to_string(opcode);
    if (opcode == kARPRequest) return ", Request who-has " + target + " tell " + sender;
    if (opcode == kARPReply) return ", Reply " + sender + " is-at " + narrow(frame.getARPSrcHardAddress());
    return ", opcode " + std::to_string(opcode);
}

}  // namespace duzaviv
