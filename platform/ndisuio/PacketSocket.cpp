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

constexpr int kSocketSlot = 0;
constexpr int kCancelSlot = 1;

}  // namespace

Status PacketSocket::open(std::uint32_t mtu, std::unique_ptr<PacketSocket>* socket) {
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return statusFromErrno(errno);
    std::unique_ptr<PacketSocket> opened(new PacketSocket(fd));
    const Status status = opened->configure(mtu);
    if (status != Status::Ok) return status;
    *socket = std::move(opened);
    return Status::Ok;
}

Status PacketSocket::configure(std::uint32_t mtu) {
    const int on = 1;
    // Kernels before 4.20 lack the option; their outgoing frames reach the ring marked PACKET_OUTGOING, and the
    // reader drops those.
    setsockopt(fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
    const int version = TPACKET_V2;
    if (setsockopt(fd_, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) return statusFromErrno(errno);
    return statusFromErrno(ring_.setUp(fd_, ReceiveRing::Geometry::forMtu(mtu)));
}

PacketSocket::~PacketSocket() { close(fd_); }

Status PacketSocket::bind(int interfaceIndex) {
    sockaddr_ll address = {};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = interfaceIndex;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return statusFromErrno(errno);
    return Status::Ok;
}

int PacketSocket::boundIndex() const {
    sockaddr_ll address = {};
    socklen_t length = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return address.sll_ifindex > 0 ? address.sll_ifindex : -1;
}

Status PacketSocket::attach(const SocketFilter& filter) { return statusFromErrno(filter.attachTo(fd_)); }

Status PacketSocket::detachFilter() {
    const int unused = 0;
    if (setsockopt(fd_, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) == 0 || errno == ENOENT) {
        return Status::Ok;
    }
    return statusFromErrno(errno);
}

PacketSocket::Wake PacketSocket::wait(const CancelEvent* cancel, int timeoutMs) const {
    pollfd waits[2] = {{fd_, POLLIN, 0}, {cancel != nullptr ? cancel->fd() : -1, POLLIN, 0}};
    const int ready = poll(waits, 2, timeoutMs);
    // An interrupted poll is a spurious wake-up: the caller looks at the ring and waits again.
    if (ready < 0) return errno == EINTR ? Wake::Readable : Wake::Failed;
    if (waits[kCancelSlot].revents != 0) return Wake::Cancelled;
    if (ready == 0) return Wake::TimedOut;
    if (waits[kSocketSlot].revents & POLLNVAL) return Wake::Failed;
    return waits[kSocketSlot].revents & POLLERR ? Wake::ErrorPending : Wake::Readable;
}

int PacketSocket::takeError() {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

}  // namespace ndisuio
}  // namespace platform
