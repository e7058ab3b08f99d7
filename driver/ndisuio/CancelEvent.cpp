#include "driver/ndisuio/CancelEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {
namespace ndisuio {

CancelEvent::CancelEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelEvent::~CancelEvent() {
    if (fd_ >= 0) close(fd_);
}

void CancelEvent::signal() {
    const std::uint64_t one = 1;
    // A full counter (it cannot be: one write per signal) would fail with EAGAIN and still be readable.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void CancelEvent::reset() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = read(fd_, &count, sizeof count);
}

}  // namespace ndisuio
}  // namespace platform
