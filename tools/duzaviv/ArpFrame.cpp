#include "ArpFrame.h"

#include <arpa/inet.h>

#include <cstring>

#include "contract/Ethernet.h"
#include "duzAviv/ByteOrder.h"

namespace duzaviv {

namespace {

constexpr unsigned short kHardwareEthernet = 1;
constexpr unsigned short kProtocolIPv4 = contract::ethernet::kEtherTypeIPv4;
constexpr unsigned char kMACLength = contract::ethernet::kMacLength;
constexpr unsigned char kIPv4Length = 4;

// The addresses that follow the fixed header, for hlen 6 and plen 4.
constexpr std::size_t kSenderMACOffset = sizeof(duzAviv::_ARP_HEADER);
constexpr std::size_t kSenderIPv4Offset = kSenderMACOffset + kMACLength;
constexpr std::size_t kTargetMACOffset = kSenderIPv4Offset + kIPv4Length;
constexpr std::size_t kTargetIPv4Offset = kTargetMACOffset + kMACLength;
constexpr std::size_t kPayloadSize = kTargetIPv4Offset + kIPv4Length;
static_assert(kPayloadSize == 28, "");

const char kUnknownMAC[] = "00:00:00:00:00:00";

void putMAC(unsigned char* field, const std::string& text) {
    duzAviv::Packet::MACToArray(zol::String(text.c_str()), field);
}

bool putIPv4(unsigned char* field, const std::string& text) { return inet_pton(AF_INET, text.c_str(), field) == 1; }

}  // namespace

bool ArpFrame::build(duzAviv::Packet& frame, unsigned short opcode, const std::string& ethernetDestination,
                     const std::string& senderMAC, const std::string& senderIPv4, const std::string& targetMAC,
                     const std::string& targetIPv4) {
    unsigned char payload[kPayloadSize] = {};
    duzAviv::_ARP_HEADER header{};
    duzAviv::storeBigEndian16(header.HardwareType, kHardwareEthernet);
    duzAviv::storeBigEndian16(header.ProtocolType, kProtocolIPv4);
    header.HardwareAddressLength = kMACLength;
    header.ProtocolAddressLength = kIPv4Length;
    duzAviv::storeBigEndian16(header.Opcode, opcode);
    std::memcpy(payload, &header, sizeof header);
    putMAC(payload + kSenderMACOffset, senderMAC);
    putMAC(payload + kTargetMACOffset, targetMAC);
    if (!putIPv4(payload + kSenderIPv4Offset, senderIPv4) || !putIPv4(payload + kTargetIPv4Offset, targetIPv4)) {
        return false;
    }
    return frame.CreateEthFrame(zol::String(senderMAC.c_str()), zol::String(ethernetDestination.c_str()), kEtherType,
                                payload, sizeof payload);
}

bool ArpFrame::buildRequest(duzAviv::Packet& frame, const std::string& senderMAC, const std::string& senderIPv4,
                            const std::string& targetIPv4) {
    return build(frame, kRequest, kBroadcastMAC, senderMAC, senderIPv4, kUnknownMAC, targetIPv4);
}

bool ArpFrame::buildReply(duzAviv::Packet& frame, const std::string& senderMAC, const std::string& senderIPv4,
                          const std::string& targetMAC, const std::string& targetIPv4) {
    return build(frame, kReply, targetMAC, senderMAC, senderIPv4, targetMAC, targetIPv4);
}

bool ArpFrame::isIPv4OverEthernet(const duzAviv::Packet& frame) {
    return frame.getEthType() == kEtherType && frame.getARPHardwareType() == kHardwareEthernet &&
           frame.getARPProtocolType() == kProtocolIPv4;
}

bool ArpFrame::isRequestFor(const duzAviv::Packet& frame, const std::string& ipv4) {
    return isIPv4OverEthernet(frame) && frame.getARPOpcode() == kRequest &&
           frame.getARPDstProtAddress() == zol::String(ipv4.c_str());
}

bool ArpFrame::isReplyFrom(const duzAviv::Packet& frame, const std::string& ipv4) {
    return isIPv4OverEthernet(frame) && frame.getARPOpcode() == kReply &&
           frame.getARPSrcProtAddress() == zol::String(ipv4.c_str());
}

}  // namespace duzaviv
