#include "AdapterState.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace duzaviv {

AdapterState::AdapterState(const std::string& name)
    : name_(name), fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

AdapterState::~AdapterState() {
    if (fd_ >= 0) close(fd_);
}

AdapterState::State AdapterState::now() const {
    if (fd_ < 0 || name_.size() >= IFNAMSIZ) return State::Unknown;
    ifreq request{};
    std::memcpy(request.ifr_name, name_.data(), name_.size());
    if (ioctl(fd_, SIOCGIFFLAGS, &request) != 0) return errno == ENODEV || errno == ENXIO ? State::Missing
                                                                                           : State::Unknown;
    return (request.ifr_flags & IFF_UP) != 0 ? State::Up : State::Down;
}

}  // namespace duzaviv
