#include "CaptureFileOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "SignalFlag.h"
#include "StandardStreams.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

const char kStandardOutput[] = "-";

std::string displayName(const std::string& path) { return path == kStandardOutput ? "standard output" : "'" + path + "'"; }

}  // namespace

CaptureFileOutput::CaptureFileOutput(const std::string& path)
    : path_(path),
      fd_(path == kStandardOutput ? STDOUT_FILENO : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
      ownsFd_(path != kStandardOutput),
      buffer_(kBufferSize) {
    if (fd_ < 0) throw ToolError(kExitFailure, "cannot write '" + path + "': " + std::strerror(errno));
    waitsForReader_ = !ownsFd_ && StandardStreams::mayWait(fd_);
}

CaptureFileOutput::~CaptureFileOutput() {
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

void CaptureFileOutput::makeRoom(std::size_t size) {
    flush();
    if (size > buffer_.size()) buffer_.resize(size);
}

void CaptureFileOutput::flush() {
    std::size_t done = 0;
    while (done < used_ && !readerGone_) {
        std::size_t piece = used_ - done;
        if (waitsForReader_) {
            // After a stop signal, a reader that does not take the rest within the grace loses it.
            if (!SignalFlag::waitToWrite(fd_)) {
                readerGone_ = true;
                break;
            }
            if (piece > StandardStreams::kReadyWrite) piece = StandardStreams::kReadyWrite;
        }
        const ssize_t written = ::write(fd_, buffer_.data() + done, piece);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(written > 0 ? written : 0);
    }
    used_ = 0;
}

void CaptureFileOutput::fail(int error) {
    // A reader that closed its end of the pipe ends the capture as tcpdump's would end, without an error.
    if (error == EPIPE && !ownsFd_) {
        readerGone_ = true;
        return;
    }
    throw ToolError(kExitFailure, "writing " + displayName(path_) + " failed: " + std::strerror(error));
}

void CaptureFileOutput::close() {
    flush();
    if (!ownsFd_ || fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
}

}  // namespace duzaviv
