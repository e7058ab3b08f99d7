#include "PcapngReader.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "PcapngLayout.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

__extension__ typedef unsigned __int128 WideUnsigned;
__extension__ typedef __int128 WideSigned;

constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
constexpr std::uint64_t kMicrosecondsPerSecond = 1000000;
constexpr std::uint64_t kTailSize = sizeof(pcapng::BlockTail);
// The largest powers of ten and of two that a 64-bit count of time units can have.
constexpr unsigned int kLargestDecimalExponent = 19;
constexpr unsigned int kLargestBinaryExponent = 63;
constexpr std::size_t kLongestOptionRead = 8;

std::uint16_t swap16(std::uint16_t value) { return static_cast<std::uint16_t>((value >> 8) | (value << 8)); }

std::uint32_t swap32(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

std::uint64_t swap64(std::uint64_t value) {
    return (static_cast<std::uint64_t>(swap32(static_cast<std::uint32_t>(value))) << 32) | swap32(value >> 32);
}

std::string hex32(std::uint32_t value) {
    char text[sizeof "0x00000000"];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The smallest block of each type: its fixed part and its closing length.
std::uint64_t smallestBlock(std::uint32_t type) {
    switch (type) {
        case pcapng::kSectionHeaderType: return sizeof(pcapng::SectionHeader) + kTailSize;
        case pcapng::kInterfaceDescriptionType: return sizeof(pcapng::InterfaceDescription) + kTailSize;
        case pcapng::kEnhancedPacketType: return sizeof(pcapng::EnhancedPacket) + kTailSize;
        case pcapng::kObsoletePacketType: return sizeof(pcapng::ObsoletePacket) + kTailSize;
        case pcapng::kSimplePacketType: return sizeof(pcapng::SimplePacket) + kTailSize;
        case pcapng::kInterfaceStatisticsType: return sizeof(pcapng::InterfaceStatistics) + kTailSize;
        default: return sizeof(pcapng::BlockHead) + kTailSize;
    }
}

}  // namespace

PcapngReader::PcapngReader(CaptureInput& input) : input_(input) {
    CaptureRecord ignored;
    // No frame can come before the first interface: a packet block there names an interface nobody described.
    while (!sawInterface_ && beginBlock()) {
        readBody(&ignored);
        endBlock();
    }
}

bool PcapngReader::next(CaptureRecord* record) {
    while (beginBlock()) {
        const bool frame = readBody(record);
        endBlock();
        if (frame) return true;
    }
    return false;
}

bool PcapngReader::beginBlock() {
    block_ = Block();
    block_.start = input_.offset();
    pcapng::BlockHead head{};
    const std::size_t got = input_.read(&head, sizeof head);
    if (got == 0 && input_.ended()) return false;
    block_.type = head.type;  // the section header's type reads the same in both byte orders
    block_.consumed = got;
    if (got != sizeof head) cutShort();
    std::memcpy(block_.opening, &head, sizeof head);
    if (head.type == pcapng::kSectionHeaderType) {
        std::uint32_t magic = 0;
        if (input_.read(&magic, sizeof magic) != sizeof magic) cutShort();
        block_.consumed += sizeof magic;
        std::memcpy(block_.opening + sizeof head, &magic, sizeof magic);
        if (magic != pcapng::kByteOrderMagic && magic != swap32(pcapng::kByteOrderMagic)) {
            damaged("its byte-order magic " + hex32(magic) + " is neither " + hex32(pcapng::kByteOrderMagic) +
                    " nor that turned around");
        }
        swapped_ = magic != pcapng::kByteOrderMagic;
    } else {
        block_.type = order(head.type);
    }
    block_.totalLength = order(head.totalLength);
    if (block_.totalLength % 4 != 0) {
        damaged("its length " + std::to_string(block_.totalLength) + " is not a multiple of 4");
    }
    if (block_.totalLength < smallestBlock(block_.type)) {
        damaged("its length " + std::to_string(block_.totalLength) + " is less than the " +
                std::to_string(smallestBlock(block_.type)) + " bytes of its fixed part");
    }
    if (block_.totalLength > kLargestBlock) {
        damaged("its length " + std::to_string(block_.totalLength) + " is more than the " +
                std::to_string(kLargestBlock) + " bytes a block may have");
    }
    return true;
}

bool PcapngReader::readBody(CaptureRecord* record) {
    switch (block_.type) {
        case pcapng::kSectionHeaderType: readSectionHeader(); return false;
        case pcapng::kInterfaceDescriptionType: readInterfaceDescription(); return false;
        case pcapng::kEnhancedPacketType: return readEnhancedPacket(record);
        case pcapng::kObsoletePacketType: return readObsoletePacket(record);
        case pcapng::kSimplePacketType: return readSimplePacket(record);
        default: return false;
    }
}

void PcapngReader::endBlock() {
    const std::uint64_t rest = remaining();
    if (input_.skip(rest) != rest) cutShort();
    block_.consumed += rest;
    std::uint32_t closing = 0;
    if (input_.read(&closing, sizeof closing) != sizeof closing) cutShort();
    closing = order(closing);
    if (closing != block_.totalLength) {
        damaged("its closing length " + std::to_string(closing) + " differs from its opening length " +
                std::to_string(block_.totalLength));
    }
}

void PcapngReader::readSectionHeader() {
    const pcapng::SectionHeader header = readFixed<pcapng::SectionHeader>();
    const std::uint16_t major = order(header.versionMajor);
    if (major != pcapng::kVersionMajor) {
        damaged("it is of version " + std::to_string(major) + "." + std::to_string(order(header.versionMinor)) +
                "; only version 1 can be read");
    }
    // A new section describes its interfaces anew.
    interfaces_.clear();
}

void PcapngReader::readInterfaceDescription() {
    const pcapng::InterfaceDescription description = readFixed<pcapng::InterfaceDescription>();
    if (interfaces_.size() >= kMostInterfaces) {
        damaged("its section describes more than " + std::to_string(kMostInterfaces) + " interfaces");
    }
    Interface interface{order(description.linkType), order(description.snapLength), kMicrosecondsPerSecond, 0};
    readOptions([this, &interface](std::uint16_t code, const std::uint8_t* value, std::uint16_t length) {
        if (code == pcapng::kInterfaceTimeResolution && length >= 1) {
            const unsigned int exponent = value[0] & ~pcapng::kResolutionPowerOfTwo;
            if ((value[0] & pcapng::kResolutionPowerOfTwo) != 0) {
                if (exponent > kLargestBinaryExponent) damaged("its time resolution is 2^-" + std::to_string(exponent));
                interface.unitsPerSecond = std::uint64_t{1} << exponent;
            } else {
                if (exponent > kLargestDecimalExponent) damaged("its time resolution is 10^-" + std::to_string(exponent));
                interface.unitsPerSecond = 1;
                for (unsigned int i = 0; i < exponent; ++i) interface.unitsPerSecond *= 10;
            }
        } else if (code == pcapng::kInterfaceTimeOffset && length == sizeof(std::uint64_t)) {
            std::uint64_t offset = 0;
            std::memcpy(&offset, value, sizeof offset);
            interface.offsetSeconds = static_cast<std::int64_t>(order(offset));
        }
    });
    interfaces_.push_back(interface);
    if (!sawInterface_) {
        sawInterface_ = true;
        firstSnapLength_ = interface.snapLength;
        firstNanoseconds_ = interface.unitsPerSecond > kMicrosecondsPerSecond;
    }
}

bool PcapngReader::readEnhancedPacket(CaptureRecord* record) {
    const pcapng::EnhancedPacket packet = readFixed<pcapng::EnhancedPacket>();
    const std::uint64_t units =
        (static_cast<std::uint64_t>(order(packet.timestampHigh)) << 32) | order(packet.timestampLow);
    if (!takeFrame(order(packet.interfaceId), order(packet.capturedLength), order(packet.originalLength), units, true,
                   record)) {
        return false;
    }
    readPacketFlags(record);
    return true;
}

// The options after the frame's padding: the direction in the packet's flags.
void PcapngReader::readPacketFlags(CaptureRecord* record) {
    const std::uint64_t padding = pcapng::padded(record->captured) - record->captured;
    if (padding > remaining()) return;
    std::uint8_t skipped[sizeof(std::uint32_t)];
    take(skipped, padding);
    readOptions([this, record](std::uint16_t code, const std::uint8_t* value, std::uint16_t length) {
        if (code != pcapng::kPacketFlags || length != sizeof(std::uint32_t)) return;
        std::uint32_t flags = 0;
        std::memcpy(&flags, value, sizeof flags);
        const CaptureDirection direction = static_cast<CaptureDirection>(order(flags) & pcapng::kPacketDirectionMask);
        // Both bits set is no direction.
        const bool told = direction == CaptureDirection::Inbound || direction == CaptureDirection::Outbound;
        record->direction = told ? direction : CaptureDirection::Unknown;
    });
}

bool PcapngReader::readObsoletePacket(CaptureRecord* record) {
    const pcapng::ObsoletePacket packet = readFixed<pcapng::ObsoletePacket>();
    const std::uint64_t units =
        (static_cast<std::uint64_t>(order(packet.timestampHigh)) << 32) | order(packet.timestampLow);
    return takeFrame(order(packet.interfaceId), order(packet.capturedLength), order(packet.originalLength), units,
                     true, record);
}

// Its frame belongs to the section's first interface and keeps what that interface's snapshot length keeps.
bool PcapngReader::readSimplePacket(CaptureRecord* record) {
    const pcapng::SimplePacket packet = readFixed<pcapng::SimplePacket>();
    const std::uint32_t length = order(packet.originalLength);
    std::uint32_t captured = length;
    if (!interfaces_.empty() && interfaces_[0].snapLength != 0 && captured > interfaces_[0].snapLength) {
        captured = interfaces_[0].snapLength;
    }
    return takeFrame(0, captured, length, 0, false, record);
}

bool PcapngReader::takeFrame(std::uint32_t interfaceId, std::uint32_t captured, std::uint32_t length,
                             std::uint64_t units, bool timed, CaptureRecord* record) {
    if (interfaceId >= interfaces_.size()) {
        damaged("it names interface " + std::to_string(interfaceId) + ", but its section describes " +
                std::to_string(interfaces_.size()));
    }
    if (captured > remaining()) {
        damaged("its frame of " + std::to_string(captured) + " bytes is longer than the block");
    }
    const Interface& interface = interfaces_[interfaceId];
    if (interface.linkType != pcapng::kLinkTypeEthernet) {
        ++skippedFrames_;
        return false;
    }
    if (captured > kLargestFrame) {
        damaged("its frame of " + std::to_string(captured) + " bytes is longer than the " +
                std::to_string(kLargestFrame) + " an Ethernet capture may keep");
    }
    data_.resize(captured);
    take(data_.data(), captured);
    record->data = data_.data();
    record->captured = captured;
    record->length = length;
    record->timeNs = timed ? nanosecondsOf(interface, units) : 0;
    record->direction = CaptureDirection::Unknown;
    return true;
}

std::uint64_t PcapngReader::nanosecondsOf(const Interface& interface, std::uint64_t units) const {
    const WideSigned seconds = static_cast<WideSigned>(units / interface.unitsPerSecond) + interface.offsetSeconds;
    const WideUnsigned fraction = static_cast<WideUnsigned>(units % interface.unitsPerSecond) * kNanosecondsPerSecond /
                                  interface.unitsPerSecond;
    const WideSigned total = seconds * static_cast<WideSigned>(kNanosecondsPerSecond) + static_cast<WideSigned>(fraction);
    if (total < 0 || total > static_cast<WideSigned>(std::numeric_limits<std::uint64_t>::max())) {
        damaged("its time stamp lies before 1970 or after 2554");
    }
    return static_cast<std::uint64_t>(total);
}

// The fixed part of the block, whose opening bytes were read already; its length was checked to hold it.
template <class Layout>
Layout PcapngReader::readFixed() {
    std::uint8_t bytes[sizeof(Layout)];
    std::memcpy(bytes, block_.opening, block_.consumed);
    take(bytes + block_.consumed, sizeof bytes - block_.consumed);
    Layout layout;
    std::memcpy(&layout, bytes, sizeof layout);
    return layout;
}

// Calls use(code, value, length) for each option up to the end of the list or of the block; values longer than any
// this reader looks at are passed over.
template <class Use>
void PcapngReader::readOptions(Use use) {
    while (remaining() >= sizeof(pcapng::OptionHead)) {
        pcapng::OptionHead head{};
        take(&head, sizeof head);
        const std::uint16_t code = order(head.code);
        const std::uint16_t length = order(head.length);
        if (code == pcapng::kEndOfOptions) return;
        const std::uint64_t room = pcapng::padded(length);
        if (room > remaining()) {
            damaged("its option " + std::to_string(code) + " of " + std::to_string(length) +
                    " bytes runs past its end");
        }
        if (room <= kLongestOptionRead) {
            std::uint8_t value[kLongestOptionRead];
            take(value, room);
            use(code, value, length);
        } else {
            if (input_.skip(room) != room) cutShort();
            block_.consumed += room;
        }
    }
}

void PcapngReader::take(void* bytes, std::uint64_t size) {
    if (size > remaining()) damaged("it is too short for what it holds");
    if (input_.read(bytes, static_cast<std::size_t>(size)) != size) cutShort();
    block_.consumed += size;
}

std::uint64_t PcapngReader::remaining() const { return block_.totalLength - kTailSize - block_.consumed; }

std::uint16_t PcapngReader::order(std::uint16_t value) const { return swapped_ ? swap16(value) : value; }
std::uint32_t PcapngReader::order(std::uint32_t value) const { return swapped_ ? swap32(value) : value; }
std::uint64_t PcapngReader::order(std::uint64_t value) const { return swapped_ ? swap64(value) : value; }

std::string PcapngReader::blockName() const {
    std::string name;
    switch (block_.type) {
        case pcapng::kSectionHeaderType: name = "section header block"; break;
        case pcapng::kInterfaceDescriptionType: name = "interface description block"; break;
        case pcapng::kEnhancedPacketType: name = "enhanced packet block"; break;
        case pcapng::kObsoletePacketType: name = "packet block"; break;
        case pcapng::kSimplePacketType: name = "simple packet block"; break;
        case pcapng::kInterfaceStatisticsType: name = "interface statistics block"; break;
        default: name = "block of type " + hex32(block_.type);
    }
    return name + " at byte " + std::to_string(block_.start);
}

void PcapngReader::damaged(const std::string& what) const {
    throw ToolError(kExitFailure, "'" + input_.path() + "' has a damaged " + blockName() + ": " + what);
}

void PcapngReader::cutShort() const {
    throw ToolError(kExitFailure, "'" + input_.path() + "' is cut short in the " + blockName());
}

}  // namespace duzaviv
