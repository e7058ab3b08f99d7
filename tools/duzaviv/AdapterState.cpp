#include "AdapterState.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace duzaviv {
namespace {

using Clock = std::chrono::steady_clock;

// How long a Down is given to turn into a removal. The kernel removes the adapter within the same locked
// operation that took it down, so its link message comes well inside this.
constexpr auto kRemovalGrace = std::chrono::milliseconds(300);
constexpr std::size_t kLinkMessageBuffer = 16384;

// A socket that receives this namespace's link messages, opened before the command needs it so that a removal
// announced while the command was busy is still waiting there.
int openLinkEvents() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool announcesRemoval(const nlmsghdr* message, unsigned int index) {
    if (message->nlmsg_type != RTM_DELLINK || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
    const ifinfomsg* link = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
    return link->ifi_index > 0 && static_cast<unsigned int>(link->ifi_index) == index;
}

}  // namespace

AdapterState::AdapterState(const std::string& name)
    : name_(name),
      index_(if_nametoindex(name.c_str())),
      fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
      linkEvents_(openLinkEvents()) {}

AdapterState::~AdapterState() {
    if (fd_ >= 0) close(fd_);
    if (linkEvents_ >= 0) close(linkEvents_);
}

AdapterState::State AdapterState::now() const {
    if (fd_ < 0 || name_.size() >= IFNAMSIZ) return State::Unknown;
    ifreq request{};
    std::memcpy(request.ifr_name, name_.data(), name_.size());
    if (ioctl(fd_, SIOCGIFFLAGS, &request) != 0) return errno == ENODEV || errno == ENXIO ? State::Missing
                                                                                           : State::Unknown;
    return (request.ifr_flags & IFF_UP) != 0 ? State::Up : State::Down;
}

AdapterState::State AdapterState::settled() const { return settledWhile(false); }

AdapterState::State AdapterState::settledAfterFailure() const { return settledWhile(true); }

// Looks again while the adapter is Down (or Up, when upToo) until its removal message comes or the grace ends.
AdapterState::State AdapterState::settledWhile(bool upToo) const {
    const Clock::time_point until = Clock::now() + kRemovalGrace;
    for (;;) {
        const State state = now();
        const bool mayBeRemoval = state == State::Down || (upToo && state == State::Up);
        if (!mayBeRemoval || linkEvents_ < 0) return state;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return state;
        if (removalAnnounced(static_cast<int>(left))) return State::Missing;
    }
}

bool AdapterState::removalAnnounced(int timeoutMs) const {
    pollfd watched{linkEvents_, POLLIN, 0};
    if (poll(&watched, 1, timeoutMs) <= 0) return false;
    alignas(nlmsghdr) char buffer[kLinkMessageBuffer];
    for (;;) {
        const ssize_t received = recv(linkEvents_, buffer, sizeof buffer, 0);
        // Messages lost to a full buffer leave the answer to the caller's next look at the adapter.
        if (received <= 0) return false;
        int unread = static_cast<int>(received);
        for (const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, unread);
             message = NLMSG_NEXT(message, unread)) {
            if (announcesRemoval(message, index_)) return true;
        }
    }
}

}  // namespace duzaviv
