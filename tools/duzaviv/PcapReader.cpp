#include "PcapReader.h"

#include <cerrno>
#include <cstring>

#include "PcapFile.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

constexpr std::size_t kGlobalHeaderSize = 24;
constexpr std::size_t kSnapLengthOffset = 16;
constexpr std::size_t kLinkTypeOffset = 20;
constexpr std::size_t kRecordHeaderSize = 16;
constexpr std::uint32_t kPcapngMagic = 0x0A0D0D0A;
// Larger than any record libpcap writes (its largest snapshot length), so a larger one means a damaged file.
constexpr std::uint32_t kLargestRecord = 262144;
constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
constexpr std::uint64_t kNanosecondsPerMicrosecond = 1000;

std::uint32_t swap32(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

}  // namespace

PcapReader::PcapReader(const std::string& path)
    : path_(path), file_(path == "-" ? stdin : std::fopen(path.c_str(), "rb")) {
    if (file_ == nullptr) throw ToolError(kExitFailure, "cannot read '" + path + "': " + std::strerror(errno));
    std::uint8_t header[kGlobalHeaderSize];
    if (std::fread(header, 1, sizeof header, file_) != sizeof header) damaged("has no pcap file header");
    std::uint32_t magic = 0;
    std::memcpy(&magic, header, sizeof magic);
    if (magic == kPcapngMagic) {
        throw ToolError(kExitFailure, "'" + path + "' is a pcapng file; convert it with 'editcap -F pcap " + path +
                                          " OUT.pcap'");
    }
    swapped_ = magic == swap32(PcapFile::kMagicMicro) || magic == swap32(PcapFile::kMagicNano);
    if (swapped_) magic = swap32(magic);
    if (magic != PcapFile::kMagicMicro && magic != PcapFile::kMagicNano) damaged("is not a pcap file");
    nanoseconds_ = magic == PcapFile::kMagicNano;
    snapLength_ = field(header + kSnapLengthOffset);
    const std::uint32_t linkType = field(header + kLinkTypeOffset);
    if (linkType != PcapFile::kLinkTypeEthernet) {
        throw ToolError(kExitFailure, "'" + path + "' holds link type " + std::to_string(linkType) +
                                          "; only Ethernet captures (link type 1) can be read");
    }
}

PcapReader::~PcapReader() {
    if (file_ != nullptr && file_ != stdin) std::fclose(file_);
}

bool PcapReader::next(Record* record) {
    std::uint8_t header[kRecordHeaderSize];
    const std::size_t got = std::fread(header, 1, sizeof header, file_);
    if (got == 0 && std::feof(file_)) return false;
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
    if (record->captured > 0 && std::fread(data_.data(), 1, record->captured, file_) != record->captured) {
        damaged("is cut short in record " + std::to_string(records_ + 1));
    }
    record->data = data_.data();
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
