#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CaptureInput.h"
#include "CaptureRecord.h"

namespace duzaviv {

// A pcapng file read frame by frame: any number of sections, each in either byte order, each with its own
// interfaces (link type, snapshot length, time resolution and offset). Enhanced, simple and the older packet blocks
// give frames; frames of interfaces that are not Ethernet are passed over and counted; every other block is passed
// over. Nothing is allocated beyond one frame's bytes and one record per interface.
class PcapngReader {
public:
    // Larger than any block a capture tool writes for Ethernet frames, so a larger one means a damaged file.
    static constexpr std::uint32_t kLargestBlock = 16 * 1024 * 1024;
    // The largest frame a reader takes, as for classic pcap files.
    static constexpr std::uint32_t kLargestFrame = 262144;
    static constexpr std::size_t kMostInterfaces = 65536;

    // Reads up to the first interface description. Throws ToolError when the input is damaged there.
    explicit PcapngReader(CaptureInput& input);

    // False at the end of the input; throws ToolError naming the damaged block and its place.
    bool next(CaptureRecord* record);

    // Of the first interface of the file (0 when it has none or sets no limit).
    std::uint32_t snapLength() const { return firstSnapLength_; }
    bool nanoseconds() const { return firstNanoseconds_; }
    unsigned long long skippedFrames() const { return skippedFrames_; }

private:
    struct Interface {
        std::uint16_t linkType;
        std::uint32_t snapLength;
        std::uint64_t unitsPerSecond;
        std::int64_t offsetSeconds;
    };
    struct Block {
        std::uint32_t type = 0;
        std::uint32_t totalLength = 0;
        std::uint64_t start = 0;     // where it begins in the input
        std::uint64_t consumed = 0;  // of it, the type and length included
        std::uint8_t opening[sizeof(std::uint32_t) * 3] = {};  // its first bytes, read before its length was checked
    };

    bool beginBlock();
    bool readBody(CaptureRecord* record);
    void endBlock();
    void readSectionHeader();
    void readInterfaceDescription();
    bool readEnhancedPacket(CaptureRecord* record);
    void readPacketFlags(CaptureRecord* record);
    bool readObsoletePacket(CaptureRecord* record);
    bool readSimplePacket(CaptureRecord* record);
    bool takeFrame(std::uint32_t interfaceId, std::uint32_t captured, std::uint32_t length, std::uint64_t units,
                   bool timed, CaptureRecord* record);

    template <class Layout>
    Layout readFixed();
    template <class Use>
    void readOptions(Use use);
    void take(void* bytes, std::uint64_t size);
    std::uint64_t remaining() const;
    std::uint64_t nanosecondsOf(const Interface& interface, std::uint64_t units) const;

    std::uint16_t order(std::uint16_t value) const;
    std::uint32_t order(std::uint32_t value) const;
    std::uint64_t order(std::uint64_t value) const;

    std::string blockName() const;
    [[noreturn]] void damaged(const std::string& what) const;
    [[noreturn]] void cutShort() const;

    CaptureInput& input_;
    bool swapped_ = false;
    std::vector<Interface> interfaces_;
    Block block_;
    std::vector<std::uint8_t> data_;
    bool sawInterface_ = false;
    std::uint32_t firstSnapLength_ = 0;
    bool firstNanoseconds_ = false;
    unsigned long long skippedFrames_ = 0;
};

}  // namespace duzaviv
