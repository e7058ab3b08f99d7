#include "PcapFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ToolError.h"

namespace duzaviv {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
constexpr std::uint64_t kNanosecondsPerMicrosecond = 1000;
const char kStandardOutput[] = "-";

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

std::string displayName(const std::string& path) { return path == kStandardOutput ? "standard output" : "'" + path + "'"; }

}  // namespace

PcapFile::PcapFile(const std::string& path, std::uint32_t snapLength, Precision precision)
    : path_(path),
      fd_(path == kStandardOutput ? STDOUT_FILENO : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
      ownsFd_(path != kStandardOutput),
      precision_(precision),
      buffer_(kBufferSize) {
    if (fd_ < 0) throw ToolError(kExitFailure, "cannot write '" + path + "': " + std::strerror(errno));
    const GlobalHeader header{precision == Precision::Nano ? kMagicNano : kMagicMicro,
                              kVersionMajor, kVersionMinor, 0, 0, snapLength, kLinkTypeEthernet};
    put(&header, sizeof header);
    flush();
}

PcapFile::~PcapFile() {
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

void PcapFile::write(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length, std::uint64_t timeNs) {
    const std::uint64_t fraction = timeNs % kNanosecondsPerSecond;
    const RecordHeader header{static_cast<std::uint32_t>(timeNs / kNanosecondsPerSecond),
                              static_cast<std::uint32_t>(precision_ == Precision::Nano
                                                             ? fraction
                                                             : fraction / kNanosecondsPerMicrosecond),
                              captured, length};
    put(&header, sizeof header);
    put(frame, captured);
}

void PcapFile::put(const void* bytes, std::size_t size) {
    if (used_ + size > buffer_.size()) flush();
    if (size > buffer_.size()) buffer_.resize(size);
    std::memcpy(buffer_.data() + used_, bytes, size);
    used_ += size;
}

void PcapFile::flush() {
    std::size_t done = 0;
    while (done < used_ && !readerGone_) {
        const ssize_t written = ::write(fd_, buffer_.data() + done, used_ - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(written > 0 ? written : 0);
    }
    used_ = 0;
}

void PcapFile::fail(int error) {
    // A reader that closed its end of the pipe ends the capture as tcpdump's would end, without an error.
    if (error == EPIPE && !ownsFd_) {
        readerGone_ = true;
        return;
    }
    throw ToolError(kExitFailure, "writing " + displayName(path_) + " failed: " + std::strerror(error));
}

void PcapFile::close() {
    flush();
    if (!ownsFd_) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
}

}  // namespace duzaviv
