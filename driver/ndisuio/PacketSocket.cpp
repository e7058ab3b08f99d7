#include "driver/ndisuio/PacketSocket.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/net_tstamp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/ndisuio/CancelEvent.h"

namespace platform {
namespace ndisuio {
namespace {

// Where each descriptor sits in wait()'s poll.
constexpr int kSocketWait = 0;
constexpr int kCancelWait = 1;
constexpr int kWaits = 2;

}  // namespace

Status PacketSocket::open(const ReceiveRing::Geometry& geometry, const SocketFilter& filter,
                          std::unique_ptr<PacketSocket>* socket) {
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return statusFromErrno(errno);
    std::unique_ptr<PacketSocket> opened(new PacketSocket(fd));
    const int on = 1;
    // Kernels before 4.20 lack the option; their outgoing frames reach the ring marked PACKET_OUTGOING, and the
    // reader drops those unless asked for them.
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
    // With a socket asking for receive stamps, the kernel stamps each frame once as it comes in, and every packet
    // socket's copy (ours, tcpdump's) carries that one time; without, each copy is stamped when its socket's handler
    // runs, tens of microseconds apart. The ring takes that software stamp as its frame time.
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    const int softwareStamps = SOF_TIMESTAMPING_SOFTWARE;
    setsockopt(fd, SOL_PACKET, PACKET_TIMESTAMP, &softwareStamps, sizeof softwareStamps);
    Status status = statusFromErrno(opened->ring_.setUp(fd, geometry));
    // The filter goes on before the bind, so no frame it refuses ever reaches the ring.
    if (status == Status::Ok) status = opened->attach(filter);
    if (status != Status::Ok) return status;
    *socket = std::move(opened);
    return Status::Ok;
}

PacketSocket::~PacketSocket() {
    // The kernel forgets the ask only when it frees the socket, which the ring's mapping puts off past the close.
    if (promiscuousIndex_ > 0) changeMembership(promiscuousIndex_, PACKET_DROP_MEMBERSHIP);
    // The mapping keeps the socket after its descriptor goes, until it is unmapped off this thread. Giving the ring
    // back first would wait for the kernel's readers once more, here.
    close(fd_);
    ring_.unmapInBackground();
}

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

Status PacketSocket::setPromiscuous(bool on) {
    const int index = boundIndex();
    if (index < 0) return Status::NoSuchAdapter;
    if (!changeMembership(index, on ? PACKET_ADD_MEMBERSHIP : PACKET_DROP_MEMBERSHIP)) return statusFromErrno(errno);
    promiscuousIndex_ = on ? index : -1;
    return Status::Ok;
}

bool PacketSocket::changeMembership(int interfaceIndex, int option) {
    packet_mreq membership = {};
    membership.mr_ifindex = interfaceIndex;
    membership.mr_type = PACKET_MR_PROMISC;
    return setsockopt(fd_, SOL_PACKET, option, &membership, sizeof membership) == 0;
}

Status PacketSocket::setOutgoingFrames(bool on) {
    const int ignore = on ? 0 : 1;
    if (setsockopt(fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof ignore) == 0) return Status::Ok;
    // A kernel without the option passes every outgoing frame already; the reader then decides.
    return errno == ENOPROTOOPT ? Status::Ok : statusFromErrno(errno);
}

Status PacketSocket::macAddress(std::uint8_t (&address)[6]) const {
    sockaddr_ll bound = {};
    socklen_t length = sizeof bound;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return statusFromErrno(errno);
    if (bound.sll_ifindex <= 0) return Status::NoSuchAdapter;
    if (bound.sll_halen != sizeof address) return Status::SystemError;
    std::memcpy(address, bound.sll_addr, sizeof address);
    return Status::Ok;
}

Status PacketSocket::attach(const SocketFilter& filter) { return statusFromErrno(filter.attachTo(fd_)); }

Status PacketSocket::rebuildRing(const ReceiveRing::Geometry& geometry) {
    ring_.tearDown(fd_);
    const Status built = statusFromErrno(ring_.setUp(fd_, geometry));
    dropQueued();
    return built;
}

void PacketSocket::dropQueued() {
    // Bounded: what came while the socket had no ring is at most its receive buffer's worth.
    constexpr int kMostQueued = 1 << 16;
    unsigned char byte = 0;
    for (int i = 0; i < kMostQueued && recv(fd_, &byte, sizeof byte, MSG_DONTWAIT | MSG_TRUNC) >= 0; ++i) {
    }
}

Status PacketSocket::send(const void* frame, std::size_t size) {
    const ssize_t sent = ::send(fd_, frame, size, 0);
    if (sent < 0) return statusFromErrno(errno);
    return static_cast<std::size_t>(sent) == size ? Status::Ok : Status::SystemError;
}

PacketSocket::Wake PacketSocket::waitOn(int fd, const CancelEvent* cancel, int timeoutMs) {
    pollfd waits[kWaits] = {};
    waits[kSocketWait] = {fd, POLLIN, 0};
    waits[kCancelWait] = {cancel != nullptr ? cancel->fd() : -1, POLLIN, 0};
    const int ready = poll(waits, kWaits, timeoutMs);
    // An interrupted poll is a spurious wake-up: the caller looks at the ring and waits again.
    if (ready < 0) return errno == EINTR ? Wake::Readable : Wake::Failed;
    if (waits[kCancelWait].revents != 0) return Wake::Cancelled;
    if (ready == 0) return Wake::TimedOut;
    const short events = waits[kSocketWait].revents;
    if (events & POLLNVAL) return Wake::Failed;
    return events & POLLERR ? Wake::ErrorPending : Wake::Readable;
}

int PacketSocket::takeError() {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

Status PacketSocket::takeStatistics(std::uint64_t* received, std::uint64_t* dropped) {
    // The V3 counts begin with the V2 ones; the kernel counts the dropped frames among the received.
    tpacket_stats_v3 counts = {};
    socklen_t length = sizeof counts;
    if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &counts, &length) != 0) return statusFromErrno(errno);
    *received = counts.tp_packets;
    *dropped = counts.tp_drops;
    return Status::Ok;
}

}  // namespace ndisuio
}  // namespace platform
