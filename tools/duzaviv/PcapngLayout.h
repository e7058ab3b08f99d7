#pragma once

#include <cstddef>
#include <cstdint>

namespace duzaviv {

// The blocks of a pcapng file as they lie in it. Every block is a type, its total length, a body and the total
// length once more; lengths count bytes and are multiples of 4. Fields are in the byte order of the section the
// block belongs to, which its section header's byte-order magic tells; a block's options follow its fixed part.
namespace pcapng {

constexpr std::uint32_t kSectionHeaderType = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescriptionType = 0x00000001;
constexpr std::uint32_t kObsoletePacketType = 0x00000002;
constexpr std::uint32_t kSimplePacketType = 0x00000003;
constexpr std::uint32_t kInterfaceStatisticsType = 0x00000005;
constexpr std::uint32_t kEnhancedPacketType = 0x00000006;

constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kVersionMajor = 1;
constexpr std::uint16_t kVersionMinor = 0;
constexpr std::uint64_t kUnknownSectionLength = 0xFFFFFFFFFFFFFFFFull;
constexpr std::uint16_t kLinkTypeEthernet = 1;

// Every block starts with these two fields.
struct BlockHead {
    std::uint32_t type;
    std::uint32_t totalLength;
};
static_assert(offsetof(BlockHead, totalLength) == 4, "");
static_assert(sizeof(BlockHead) == 8, "");

// Ends every block: the total length again.
struct BlockTail {
    std::uint32_t totalLength;
};
static_assert(sizeof(BlockTail) == 4, "");

struct SectionHeader {
    BlockHead head;
    std::uint32_t byteOrderMagic;
    std::uint16_t versionMajor;
    std::uint16_t versionMinor;
    std::uint64_t sectionLength;  // kUnknownSectionLength when not told
};
static_assert(offsetof(SectionHeader, byteOrderMagic) == 8, "");
static_assert(offsetof(SectionHeader, versionMajor) == 12, "");
static_assert(offsetof(SectionHeader, versionMinor) == 14, "");
static_assert(offsetof(SectionHeader, sectionLength) == 16, "");
static_assert(sizeof(SectionHeader) == 24, "");

struct InterfaceDescription {
    BlockHead head;
    std::uint16_t linkType;
    std::uint16_t reserved;
    std::uint32_t snapLength;  // 0: no limit
};
static_assert(offsetof(InterfaceDescription, linkType) == 8, "");
static_assert(offsetof(InterfaceDescription, reserved) == 10, "");
static_assert(offsetof(InterfaceDescription, snapLength) == 12, "");
static_assert(sizeof(InterfaceDescription) == 16, "");

// The frame's bytes follow, padded to 4.
struct EnhancedPacket {
    BlockHead head;
    std::uint32_t interfaceId;
    std::uint32_t timestampHigh;  // in the interface's time units since 1970
    std::uint32_t timestampLow;
    std::uint32_t capturedLength;
    std::uint32_t originalLength;
};
static_assert(offsetof(EnhancedPacket, interfaceId) == 8, "");
static_assert(offsetof(EnhancedPacket, timestampHigh) == 12, "");
static_assert(offsetof(EnhancedPacket, timestampLow) == 16, "");
static_assert(offsetof(EnhancedPacket, capturedLength) == 20, "");
static_assert(offsetof(EnhancedPacket, originalLength) == 24, "");
static_assert(sizeof(EnhancedPacket) == 28, "");

// The predecessor of the enhanced packet block, still read by every reader.
struct ObsoletePacket {
    BlockHead head;
    std::uint16_t interfaceId;
    std::uint16_t dropsCount;
    std::uint32_t timestampHigh;
    std::uint32_t timestampLow;
    std::uint32_t capturedLength;
    std::uint32_t originalLength;
};
static_assert(offsetof(ObsoletePacket, interfaceId) == 8, "");
static_assert(offsetof(ObsoletePacket, dropsCount) == 10, "");
static_assert(offsetof(ObsoletePacket, timestampHigh) == 12, "");
static_assert(offsetof(ObsoletePacket, timestampLow) == 16, "");
static_assert(offsetof(ObsoletePacket, capturedLength) == 20, "");
static_assert(offsetof(ObsoletePacket, originalLength) == 24, "");
static_assert(sizeof(ObsoletePacket) == 28, "");

// A frame of the section's first interface, without a time; as many of its bytes as that interface's snapshot
// length keeps follow.
struct SimplePacket {
    BlockHead head;
    std::uint32_t originalLength;
};
static_assert(offsetof(SimplePacket, originalLength) == 8, "");
static_assert(sizeof(SimplePacket) == 12, "");

struct InterfaceStatistics {
    BlockHead head;
    std::uint32_t interfaceId;
    std::uint32_t timestampHigh;
    std::uint32_t timestampLow;
};
static_assert(offsetof(InterfaceStatistics, interfaceId) == 8, "");
static_assert(offsetof(InterfaceStatistics, timestampHigh) == 12, "");
static_assert(offsetof(InterfaceStatistics, timestampLow) == 16, "");
static_assert(sizeof(InterfaceStatistics) == 20, "");

// Each option: a code, the length of its value, and the value padded to 4. Code 0 ends the list.
struct OptionHead {
    std::uint16_t code;
    std::uint16_t length;
};
static_assert(offsetof(OptionHead, length) == 2, "");
static_assert(sizeof(OptionHead) == 4, "");

constexpr std::uint16_t kEndOfOptions = 0;
constexpr std::uint16_t kSectionUserApplication = 4;  // UTF-8 text
constexpr std::uint16_t kInterfaceName = 2;           // UTF-8 text
constexpr std::uint16_t kInterfaceTimeResolution = 9;  // one byte: 10^-n s, or 2^-n s with the top bit set
constexpr std::uint16_t kInterfaceTimeOffset = 14;     // signed 64 bits: seconds added to every time stamp
constexpr std::uint16_t kStatisticsStartTime = 2;      // two 32-bit halves, high first, as a packet's time stamp
constexpr std::uint16_t kStatisticsEndTime = 3;
constexpr std::uint16_t kStatisticsReceived = 4;  // 64 bits
constexpr std::uint16_t kStatisticsDropped = 5;   // 64 bits

// An enhanced packet block's flags, 32 bits; their two low bits tell the direction, CaptureDirection's values.
constexpr std::uint16_t kPacketFlags = 2;
constexpr std::uint32_t kPacketDirectionMask = 0x3;

// An enhanced packet block's options when they are its flags alone.
struct PacketFlagsOptions {
    OptionHead flagsHead;
    std::uint32_t flags;
    OptionHead end;
};
static_assert(offsetof(PacketFlagsOptions, flags) == 4, "");
static_assert(offsetof(PacketFlagsOptions, end) == 8, "");
static_assert(sizeof(PacketFlagsOptions) == 12, "");

constexpr std::uint8_t kResolutionPowerOfTwo = 0x80;
constexpr std::uint8_t kMicrosecondResolution = 6;
constexpr std::uint8_t kNanosecondResolution = 9;

constexpr std::uint64_t padded(std::uint64_t length) { return (length + 3) & ~std::uint64_t{3}; }

}  // namespace pcapng
}  // namespace duzaviv
