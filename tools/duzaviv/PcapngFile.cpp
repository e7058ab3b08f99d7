#include "PcapngFile.h"

#include <time.h>

#include <cstring>
#include <vector>

#include "PcapngLayout.h"

namespace duzaviv {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
constexpr std::uint32_t kTailSize = sizeof(pcapng::BlockTail);
const std::uint8_t kPadding[4] = {};

std::uint64_t wallClockNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint32_t high(std::uint64_t value) { return static_cast<std::uint32_t>(value >> 32); }
std::uint32_t low(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

// The options of a block, laid out as they go after its fixed part.
class OptionList {
public:
    void add(std::uint16_t code, const void* value, std::uint16_t length) {
        const pcapng::OptionHead head{code, length};
        append(&head, sizeof head);
        append(value, length);
        append(kPadding, static_cast<std::size_t>(pcapng::padded(length) - length));
    }
    void addText(std::uint16_t code, const std::string& text) {
        add(code, text.data(), static_cast<std::uint16_t>(text.size()));
    }
    void add64(std::uint16_t code, std::uint64_t value) { add(code, &value, sizeof value); }
    // A time stamp as option: its two 32-bit halves, the high one first.
    void addTime(std::uint16_t code, std::uint64_t timeNs) {
        const std::uint32_t halves[2] = {high(timeNs), low(timeNs)};
        add(code, halves, sizeof halves);
    }
    void end() { add(pcapng::kEndOfOptions, nullptr, 0); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void append(const void* bytes, std::size_t size) {
        const std::uint8_t* from = static_cast<const std::uint8_t*>(bytes);
        if (size > 0) bytes_.insert(bytes_.end(), from, from + size);
    }
    std::vector<std::uint8_t> bytes_;
};

// The longest adapter name an option can hold.
constexpr std::size_t kLongestOptionText = 0xFFFF;

}  // namespace

PcapngFile::PcapngFile(const std::string& path, std::uint32_t snapLength, const std::string& adapter,
                       std::uint64_t startNs)
    : output_(path), startNs_(startNs) {
    writeSectionHeader();
    writeInterfaceDescription(snapLength, adapter);
    output_.flush();
}

void PcapngFile::writeSectionHeader() {
    OptionList options;
    options.addText(pcapng::kSectionUserApplication, kApplication);
    options.end();
    const std::uint32_t total =
        static_cast<std::uint32_t>(sizeof(pcapng::SectionHeader) + options.bytes().size() + kTailSize);
    const pcapng::SectionHeader header{{pcapng::kSectionHeaderType, total}, pcapng::kByteOrderMagic,
                                       pcapng::kVersionMajor, pcapng::kVersionMinor, pcapng::kUnknownSectionLength};
    output_.put(&header, sizeof header);
    output_.put(options.bytes().data(), options.bytes().size());
    output_.put(&total, sizeof total);
}

void PcapngFile::writeInterfaceDescription(std::uint32_t snapLength, const std::string& adapter) {
    OptionList options;
    if (!adapter.empty()) options.addText(pcapng::kInterfaceName, adapter.substr(0, kLongestOptionText));
    const std::uint8_t resolution = pcapng::kNanosecondResolution;
    options.add(pcapng::kInterfaceTimeResolution, &resolution, sizeof resolution);
    options.end();
    const std::uint32_t total =
        static_cast<std::uint32_t>(sizeof(pcapng::InterfaceDescription) + options.bytes().size() + kTailSize);
    const pcapng::InterfaceDescription description{{pcapng::kInterfaceDescriptionType, total},
                                                   pcapng::kLinkTypeEthernet, 0, snapLength};
    output_.put(&description, sizeof description);
    output_.put(options.bytes().data(), options.bytes().size());
    output_.put(&total, sizeof total);
}

void PcapngFile::writeFrame(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length,
                            std::uint64_t timeNs, CaptureDirection direction) {
    const std::uint32_t room = static_cast<std::uint32_t>(pcapng::padded(captured));
    const bool directed = direction != CaptureDirection::Unknown;
    const std::uint32_t options = directed ? static_cast<std::uint32_t>(sizeof(pcapng::PacketFlagsOptions)) : 0;
    const std::uint32_t total =
        static_cast<std::uint32_t>(sizeof(pcapng::EnhancedPacket)) + room + options + kTailSize;
    const pcapng::EnhancedPacket packet{{pcapng::kEnhancedPacketType, total}, 0, high(timeNs), low(timeNs),
                                        captured, length};
    output_.put(&packet, sizeof packet);
    output_.put(frame, captured);
    output_.put(kPadding, room - captured);
    if (directed) {
        const pcapng::PacketFlagsOptions flags{{pcapng::kPacketFlags, sizeof(std::uint32_t)},
                                               static_cast<std::uint32_t>(direction),
                                               {pcapng::kEndOfOptions, 0}};
        output_.put(&flags, sizeof flags);
    }
    output_.put(&total, sizeof total);
}

void PcapngFile::writeStatistics(const Statistics& statistics) {
    const std::uint64_t nowNs = wallClockNs();
    OptionList options;
    options.addTime(pcapng::kStatisticsStartTime, startNs_);
    options.addTime(pcapng::kStatisticsEndTime, nowNs);
    if (statistics.known) {
        options.add64(pcapng::kStatisticsReceived, statistics.received);
        options.add64(pcapng::kStatisticsDropped, statistics.dropped);
    }
    options.end();
    const std::uint32_t total =
        static_cast<std::uint32_t>(sizeof(pcapng::InterfaceStatistics) + options.bytes().size() + kTailSize);
    const pcapng::InterfaceStatistics block{{pcapng::kInterfaceStatisticsType, total}, 0, high(nowNs), low(nowNs)};
    output_.put(&block, sizeof block);
    output_.put(options.bytes().data(), options.bytes().size());
    output_.put(&total, sizeof total);
}

void PcapngFile::close(const Statistics& statistics) {
    if (!output_.readerGone()) writeStatistics(statistics);
    output_.close();
}

}  // namespace duzaviv
