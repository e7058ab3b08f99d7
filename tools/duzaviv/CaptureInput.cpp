#include "CaptureInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SignalFlag.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

const char kStandardInput[] = "-";
constexpr std::size_t kSkipPiece = 4096;
// Large enough that a big file costs few system calls, small enough that a piece is read in well under a
// millisecond, so that a stop signal is looked at often.
constexpr std::size_t kPieceSize = 256 * 1024;

std::string displayName(const std::string& path) { return path == kStandardInput ? "standard input" : "'" + path + "'"; }

}  // namespace

CaptureInput::CaptureInput(const std::string& path)
    : path_(path),
      // Our own descriptor may be non-blocking (a FIFO then opens without waiting for its writer); standard input's
      // file description is shared with other processes, so its flags stay as they are and a poll comes first.
      fd_(path == kStandardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)),
      ownsFd_(path != kStandardInput),
      piece_(kPieceSize) {
    if (fd_ < 0) throw ToolError(kExitFailure, "cannot read '" + path + "': " + std::strerror(errno));
    struct stat status{};
    regularFile_ = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
}

CaptureInput::~CaptureInput() {
    if (ownsFd_) close(fd_);
}

std::size_t CaptureInput::peek(void* bytes, std::size_t size) {
    if (size > kLongestPeek) size = kLongestPeek;
    if (heldCount_ < size) heldCount_ += fromFile(held_ + heldCount_, size - heldCount_);
    const std::size_t shown = heldCount_ < size ? heldCount_ : size;
    std::memcpy(bytes, held_, shown);
    return shown;
}

std::size_t CaptureInput::read(void* bytes, std::size_t size) {
    std::uint8_t* to = static_cast<std::uint8_t*>(bytes);
    const std::size_t fromHeld = heldCount_ < size ? heldCount_ : size;
    if (fromHeld > 0) {
        std::memcpy(to, held_, fromHeld);
        std::memmove(held_, held_ + fromHeld, heldCount_ - fromHeld);
        heldCount_ -= fromHeld;
    }
    const std::size_t got = fromHeld + fromFile(to + fromHeld, size - fromHeld);
    offset_ += got;
    return got;
}

std::size_t CaptureInput::fromFile(std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        if (pieceBegin_ == pieceEnd_) {
            if (ended_) break;
            refill();
            continue;
        }
        const std::size_t part = pieceEnd_ - pieceBegin_ < size - done ? pieceEnd_ - pieceBegin_ : size - done;
        std::memcpy(bytes + done, piece_.data() + pieceBegin_, part);
        pieceBegin_ += part;
        done += part;
    }
    return done;
}

bool CaptureInput::readyNow() const {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

void CaptureInput::refill() {
    pieceBegin_ = pieceEnd_ = 0;
    for (;;) {
        if (SignalFlag::raised()) throw StopSignalled();
        // A regular file is always ready; anything else may keep us waiting for as long as its writer likes.
        if (!regularFile_ && beforeWaiting_ && !readyNow()) beforeWaiting_();
        if (!regularFile_ && !SignalFlag::waitForDescriptor(fd_, POLLIN)) throw StopSignalled();
        const ssize_t got = ::read(fd_, piece_.data(), piece_.size());
        if (got > 0) {
            pieceEnd_ = static_cast<std::size_t>(got);
            return;
        }
        if (got == 0) {
            ended_ = true;
            return;
        }
        if (errno != EINTR && errno != EAGAIN) {
            throw ToolError(kExitFailure, "reading " + displayName(path_) + " failed: " + std::strerror(errno));
        }
    }
}

std::uint64_t CaptureInput::skip(std::uint64_t size) {
    std::uint8_t piece[kSkipPiece];
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t want = size - done < sizeof piece ? static_cast<std::size_t>(size - done) : sizeof piece;
        const std::size_t got = read(piece, want);
        done += got;
        if (got < want) break;
    }
    return done;
}

}  // namespace duzaviv
