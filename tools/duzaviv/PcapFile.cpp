#include "PcapFile.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "ToolError.h"

namespace duzaviv {

namespace {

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
    std::uint32_t microseconds;
    std::uint32_t capturedLength;
    std::uint32_t originalLength;
};
static_assert(offsetof(RecordHeader, microseconds) == 4, "");
static_assert(offsetof(RecordHeader, capturedLength) == 8, "");
static_assert(offsetof(RecordHeader, originalLength) == 12, "");
static_assert(sizeof(RecordHeader) == 16, "");

}  // namespace

PcapFile::PcapFile(const std::string& path, std::uint32_t snapLength)
    : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) {
        throw ToolError(kExitFailure, "cannot write '" + path + "': " + std::strerror(errno));
    }
    const GlobalHeader header{kMagic, kVersionMajor, kVersionMinor, 0, 0, snapLength, kLinkTypeEthernet};
    put(&header, sizeof header);
    if (std::fflush(file_) != 0) failed_ = true;
}

PcapFile::~PcapFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void PcapFile::write(const std::uint8_t* frame, std::uint32_t length, std::int64_t seconds,
                     std::uint32_t microseconds) {
    // The frame as read is all we have of it, so its captured and original lengths are the same.
    const RecordHeader header{static_cast<std::uint32_t>(seconds), microseconds, length, length};
    put(&header, sizeof header);
    put(frame, length);
    if (std::fflush(file_) != 0) failed_ = true;
}

void PcapFile::close() {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (failed_ || !closed) throw ToolError(kExitFailure, "writing '" + path_ + "' failed: " + std::strerror(errno));
}

void PcapFile::put(const void* bytes, std::size_t size) {
    if (size > 0 && std::fwrite(bytes, 1, size, file_) != size) failed_ = true;
}

}  // namespace duzaviv
