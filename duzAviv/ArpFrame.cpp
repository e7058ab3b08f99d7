#include "duzAviv/ArpFrame.h"

#include <cstddef>
#include <cstring>

#include "contract/Ethernet.h"
#include "duzAviv/ByteOrder.h"
#include "duzAviv/internal/IpConfiguration.h"

namespace duzAviv {

namespace {

constexpr unsigned short kHardwareEthernet = 1;
constexpr unsigned short kProtocolIPv4 = contract::ethernet::kEtherTypeIPv4;
constexpr unsigned char kMACLength = contract::ethernet::kMacLength;
constexpr unsigned char kIPv4Length = 4;
static_assert(ArpFrame::EtherType == contract::ethernet::kEtherTypeArp, "");

// The addresses that follow the fixed header, for hlen 6 and plen 4.
constexpr std::size_t kSenderMACOffset = sizeof(_ARP_HEADER);
constexpr std::size_t kSenderIPv4Offset = kSenderMACOffset + kMACLength;
constexpr std::size_t kTargetMACOffset = kSenderIPv4Offset + kIPv4Length;
constexpr std::size_t kTargetIPv4Offset = kTargetMACOffset + kMACLength;
constexpr std::size_t kPayloadSize = kTargetIPv4Offset + kIPv4Length;
static_assert(kPayloadSize == 28, "");

const char kUnknownMAC[] = "00:00:00:00:00:00";

bool putIPv4(unsigned char* field, const zol::String& text) {
    DWORD address = 0;
    if (!IpConfiguration::parseAddress(text, &address)) return false;
    std::memcpy(field, &address, kIPv4Length);
    return true;
}

}  // namespace

bool ArpFrame::Build(Packet& frame, unsigned short opcode, const zol::String& ethernetDestination,
                     const zol::String& senderMAC, const zol::String& senderIPv4, const zol::String& targetMAC,
                     const zol::String& targetIPv4) {
    if (!Packet::isMACText(ethernetDestination) || !Packet::isMACText(senderMAC) || !Packet::isMACText(targetMAC)) {
        return false;
    }
    unsigned char payload[kPayloadSize] = {};
    _ARP_HEADER header{};
    storeBigEndian16(header.HardwareType, kHardwareEthernet);
    storeBigEndian16(header.ProtocolType, kProtocolIPv4);
    header.HardwareAddressLength = kMACLength;
    header.ProtocolAddressLength = kIPv4Length;
    storeBigEndian16(header.Opcode, opcode);
    std::memcpy(payload, &header, sizeof header);
    Packet::MACToArray(senderMAC, payload + kSenderMACOffset);
    Packet::MACToArray(targetMAC, payload + kTargetMACOffset);
    if (!putIPv4(payload + kSenderIPv4Offset, senderIPv4) || !putIPv4(payload + kTargetIPv4Offset, targetIPv4)) {
        return false;
    }
    return frame.CreateEthFrame(senderMAC, ethernetDestination, EtherType, payload, sizeof payload);
}

bool ArpFrame::BuildRequest(Packet& frame, const zol::String& senderMAC, const zol::String& senderIPv4,
                            const zol::String& targetIPv4) {
    return Build(frame, Request, BroadcastMAC, senderMAC, senderIPv4, kUnknownMAC, targetIPv4);
}

bool ArpFrame::BuildReply(Packet& frame, const zol::String& senderMAC, const zol::String& senderIPv4,
                          const zol::String& targetMAC, const zol::String& targetIPv4) {
    return Build(frame, Reply, targetMAC, senderMAC, senderIPv4, targetMAC, targetIPv4);
}

bool ArpFrame::IsIPv4OverEthernet(const Packet& frame) {
    return frame.getEthType() == EtherType && frame.getARPHardwareType() == kHardwareEthernet &&
           frame.getARPProtocolType() == kProtocolIPv4;
}

bool ArpFrame::IsRequestFor(const Packet& frame, const zol::String& ipv4) {
    return IsIPv4OverEthernet(frame) && frame.getARPOpcode() == Request && frame.getARPDstProtAddress() == ipv4;
}

bool ArpFrame::IsReplyFrom(const Packet& frame, const zol::String& ipv4) {
    return IsIPv4OverEthernet(frame) && frame.getARPOpcode() == Reply && frame.getARPSrcProtAddress() == ipv4;
}

bool ArpFrame::IsReplyTo(const Packet& frame, const zol::String& ipv4, const zol::String& mac) {
    return IsReplyFrom(frame, ipv4) && frame.getARPDstHardAddress().compareNoCase(mac) == 0;
}

}  // namespace duzAviv
