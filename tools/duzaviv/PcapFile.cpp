#include "PcapFile.h"

namespace duzaviv {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
constexpr std::uint64_t kNanosecondsPerMicrosecond = 1000;

// The file header, written in the machine's byte order: readers tell it from the magic number.
struct GlobalHeader {
    std::uint32_t magic;
    std::uint16_t versionMajor;
    std::uint16_t versionMinor;
    std::int32_t thisZone;
    std::uint32_t sigFigs;
    std::uint32_t snapLength;
    std::uint32_t linkType;
};
static_assert(offsetof(GlobalHeader, versionMajor) == 4, "");
static_assert(offsetof(GlobalHeader, thisZone) == 8, "");
static_assert(offsetof(GlobalHeader, snapLength) == 16, "");
static_assert(offsetof(GlobalHeader, linkType) == 20, "");
static_assert(sizeof(GlobalHeader) == 24, "");

struct RecordHeader {
    std::uint32_t seconds;
    std::uint32_t fraction;  // microseconds or nanoseconds, as the magic says
    std::uint32_t capturedLength;
    std::uint32_t originalLength;
};
static_assert(offsetof(RecordHeader, fraction) == 4, "");
static_assert(offsetof(RecordHeader, capturedLength) == 8, "");
static_assert(offsetof(RecordHeader, originalLength) == 12, "");
static_assert(sizeof(RecordHeader) == 16, "");

}  // namespace

PcapFile::PcapFile(const std::string& path, std::uint32_t snapLength, Precision precision)
    : output_(path), precision_(precision) {
    const GlobalHeader header{precision == Precision::Nano ? kMagicNano : kMagicMicro,
                              kVersionMajor, kVersionMinor, 0, 0, snapLength, kLinkTypeEthernet};
    output_.put(&header, sizeof header);
    output_.flush();
}

void PcapFile::writeFrame(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length,
                          std::uint64_t timeNs, CaptureDirection) {
    const std::uint64_t fraction = timeNs % kNanosecondsPerSecond;
    const RecordHeader header{static_cast<std::uint32_t>(timeNs / kNanosecondsPerSecond),
                              static_cast<std::uint32_t>(precision_ == Precision::Nano
                                                             ? fraction
                                                             : fraction / kNanosecondsPerMicrosecond),
                              captured, length};
    output_.put(&header, sizeof header);
    output_.put(frame, captured);
}

}  // namespace duzaviv
