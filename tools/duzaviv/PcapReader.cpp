#include "PcapReader.h"

#include <cstring>

#include "PcapFile.h"
#include "PcapngLayout.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

constexpr std::size_t kGlobalHeaderSize = 24;
constexpr std::size_t kSnapLengthOffset = 16;
constexpr std::size_t kLinkTypeOffset = 20;
constexpr std::size_t kRecordHeaderSize = 16;
// Larger than any record libpcap writes (its largest snapshot length), so a larger one means a damaged file.
constexpr std::uint32_t kLargestRecord = 262144;
constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
constexpr std::uint64_t kNanosecondsPerMicrosecond = 1000;

std::uint32_t swap32(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

}  // namespace

PcapReader::PcapReader(const std::string& path) : path_(path), input_(path) {
    std::uint32_t magic = 0;
    if (input_.peek(&magic, sizeof magic) != sizeof magic) damaged("has no pcap file header");
    if (magic == pcapng::kSectionHeaderType) {
        pcapng_.reset(new PcapngReader(input_));
        return;
    }
    readClassicHeader();
}

void PcapReader::readClassicHeader() {
    std::uint8_t header[kGlobalHeaderSize];
    if (input_.read(header, sizeof header) != sizeof header) damaged("has no pcap file header");
    std::uint32_t magic = 0;
    std::memcpy(&magic, header, sizeof magic);
    swapped_ = magic == swap32(PcapFile::kMagicMicro) || magic == swap32(PcapFile::kMagicNano);
    if (swapped_) magic = swap32(magic);
    if (magic != PcapFile::kMagicMicro && magic != PcapFile::kMagicNano) damaged("is not a pcap file");
    nanoseconds_ = magic == PcapFile::kMagicNano;
    snapLength_ = field(header + kSnapLengthOffset);
    const std::uint32_t linkType = field(header + kLinkTypeOffset);
    if (linkType != PcapFile::kLinkTypeEthernet) {
        throw ToolError(kExitFailure, "'" + path_ + "' holds link type " + std::to_string(linkType) +
                                          "; only Ethernet captures (link type 1) can be read");
    }
}

bool PcapReader::next(Record* record) { return pcapng_ ? pcapng_->next(record) : nextClassic(record); }

bool PcapReader::nextClassic(Record* record) {
    std::uint8_t header[kRecordHeaderSize];
    const std::size_t got = input_.read(header, sizeof header);
    if (got == 0 && input_.ended()) return false;
    if (got != sizeof header) damaged("is cut short in the header of record " + std::to_string(records_ + 1));
    const std::uint32_t seconds = field(header);
    const std::uint32_t fraction = field(header + 4);
    record->captured = field(header + 8);
    record->length = field(header + 12);
    if (record->captured > kLargestRecord) {
        damaged("has a record of " + std::to_string(record->captured) + " bytes (record " +
                std::to_string(records_ + 1) + ")");
    }
    data_.resize(record->captured);
    if (record->captured > 0 && input_.read(data_.data(), record->captured) != record->captured) {
        damaged("is cut short in record " + std::to_string(records_ + 1));
    }
    record->data = data_.data();
    record->direction = CaptureDirection::Unknown;
    record->timeNs = seconds * kNanosecondsPerSecond +
                     (nanoseconds_ ? fraction : static_cast<std::uint64_t>(fraction) * kNanosecondsPerMicrosecond);
    ++records_;
    return true;
}

std::uint32_t PcapReader::field(const std::uint8_t* bytes) const {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return swapped_ ? swap32(value) : value;
}

void PcapReader::damaged(const std::string& what) const {
    throw ToolError(kExitFailure, "'" + path_ + "' " + what);
}

}  // namespace duzaviv
