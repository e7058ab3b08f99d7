#include "platform/ndisuio/PacketSocket.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ndisuio/CancelEvent.h"

namespace platform {
namespace ndisuio {
namespace {

// Where each descriptor sits in wait()'s poll.
constexpr int kLongWait = 0;
constexpr int kShortWait = 1;
constexpr int kCancelWait = 2;
constexpr int kWaits = 3;

int takeErrorOf(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

}  // namespace

Status PacketSocket::open(std::uint32_t mtu, std::unique_ptr<PacketSocket>* socket) {
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return statusFromErrno(errno);
    const int shortFd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (shortFd < 0) {
        const int error = errno;
        close(fd);
        return statusFromErrno(error);
    }
    std::unique_ptr<PacketSocket> opened(new PacketSocket(fd, shortFd));
    Status status = configure(fd, opened->rings_.longFrames(), ReceiveRing::Geometry::forMtu(mtu));
    if (status == Status::Ok) {
        status = configure(shortFd, opened->rings_.shortFrames(), ReceiveRing::Geometry::forShortFrames());
    }
    // Split before the bind, so that no frame ever reaches both rings.
    if (status == Status::Ok) status = opened->acceptEveryEtherType();
    if (status != Status::Ok) return status;
    *socket = std::move(opened);
    return Status::Ok;
}

Status PacketSocket::configure(int fd, ReceiveRing& ring, const ReceiveRing::Geometry& geometry) {
    const int on = 1;
    // Kernels before 4.20 lack the option; their outgoing frames reach the ring marked PACKET_OUTGOING, and the
    // reader drops those.
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
    const int version = TPACKET_V2;
    if (setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) return statusFromErrno(errno);
    return statusFromErrno(ring.setUp(fd, geometry));
}

PacketSocket::~PacketSocket() {
    close(shortFd_);
    close(fd_);
}

Status PacketSocket::bind(int interfaceIndex) {
    sockaddr_ll address = {};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = interfaceIndex;
    for (const int fd : fds()) {
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return statusFromErrno(errno);
    }
    return Status::Ok;
}

int PacketSocket::boundIndex() const {
    sockaddr_ll address = {};
    socklen_t length = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return address.sll_ifindex > 0 ? address.sll_ifindex : -1;
}

SocketFilter::Lengths PacketSocket::longLengths() const {
    SocketFilter::Lengths lengths;
    lengths.shortest = rings_.longestShortFrame() + 1;
    return lengths;
}

SocketFilter::Lengths PacketSocket::shortLengths() const {
    SocketFilter::Lengths lengths;
    lengths.longest = rings_.longestShortFrame();
    return lengths;
}

Status PacketSocket::filterEtherType(std::uint16_t etherType) {
    return attach(SocketFilter::etherType(etherType, longLengths()), SocketFilter::etherType(etherType, shortLengths()));
}

Status PacketSocket::acceptEveryEtherType() {
    return attach(SocketFilter::everyEtherType(longLengths()), SocketFilter::everyEtherType(shortLengths()));
}

Status PacketSocket::attach(const SocketFilter& longFilter, const SocketFilter& shortFilter) {
    const Status attached = statusFromErrno(longFilter.attachTo(fd_));
    if (attached != Status::Ok) return attached;
    return statusFromErrno(shortFilter.attachTo(shortFd_));
}

PacketSocket::Wake PacketSocket::wait(const CancelEvent* cancel, int timeoutMs) const {
    pollfd waits[kWaits] = {};
    waits[kLongWait] = {fd_, POLLIN, 0};
    waits[kShortWait] = {shortFd_, POLLIN, 0};
    waits[kCancelWait] = {cancel != nullptr ? cancel->fd() : -1, POLLIN, 0};
    const int ready = poll(waits, kWaits, timeoutMs);
    // An interrupted poll is a spurious wake-up: the caller looks at the rings and waits again.
    if (ready < 0) return errno == EINTR ? Wake::Readable : Wake::Failed;
    if (waits[kCancelWait].revents != 0) return Wake::Cancelled;
    if (ready == 0) return Wake::TimedOut;
    const short events = waits[kLongWait].revents | waits[kShortWait].revents;
    if (events & POLLNVAL) return Wake::Failed;
    return events & POLLERR ? Wake::ErrorPending : Wake::Readable;
}

int PacketSocket::takeError() {
    // The interface's errors reach both sockets; both are cleared, or the quiet one would keep a wait awake.
    const int longError = takeErrorOf(fd_);
    const int shortError = takeErrorOf(shortFd_);
    return longError != 0 ? longError : shortError;
}

}  // namespace ndisuio
}  // namespace platform
