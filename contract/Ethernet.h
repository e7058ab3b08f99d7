#pragma once

// The Ethernet frame's fixed numbers, from the destination address on, as the library's codec, the driver's engine
// and the tool read and write them: beneath all three, so it includes nothing.
namespace contract {
namespace ethernet {

constexpr unsigned int kMacLength = 6;
constexpr unsigned int kAddresses = 2 * kMacLength;  // destination and source: where an 802.1Q tag goes
constexpr unsigned int kEtherTypeOffset = kAddresses;
constexpr unsigned int kHeader = 14;                 // destination, source, EtherType
constexpr unsigned int kVlanTag = 4;                 // TPID and TCI
constexpr unsigned int kLongestPayload = 1500;       // above it, the length field is an EtherType
constexpr unsigned int kLongestFrame = kHeader + kLongestPayload;  // without the frame check sequence

constexpr unsigned short kEtherTypeIPv4 = 0x0800;
constexpr unsigned short kEtherTypeArp = 0x0806;
constexpr unsigned short kEtherTypeIPv6 = 0x86DD;
constexpr unsigned short kEtherTypeVlan = 0x8100;

static_assert(kHeader == kEtherTypeOffset + 2, "the EtherType is the header's last field");

}  // namespace ethernet
}  // namespace contract
