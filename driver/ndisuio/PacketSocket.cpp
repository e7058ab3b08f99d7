#include "driver/ndisuio/PacketSocket.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/net_tstamp.h>
#include <linux/errqueue.h>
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

// The kernel stamps each frame in software as it hands it to the interface, numbers the stamps by the frames sent
// since the option was set, and queues only the stamp, not the frame, on the socket's error queue.
constexpr unsigned int kTransmitStamping = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                                           SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
// Room for the stamp's control messages: the time the receive stamps' option adds, the times, and the extended error
// that carries the frame's number.
constexpr std::size_t kStampControlBytes = CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(scm_timestamping)) +
                                           CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_ll));
// Bounded: each write drains the queue, so it holds at most the stamps of the frames still on their way.
constexpr int kMostStampsTaken = 64;

std::uint64_t nanosecondsOf(const timespec& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(time.tv_nsec);
}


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
    // A kernel without transmit stamps leaves the writer's own time before the send as the frame's.
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &kTransmitStamping, sizeof kTransmitStamping);
    Status status = statusFromErrno(opened->ring_.setUp(fd, geometry));
    // The filter goes on before the bind, so no frame it refuses ever reaches the ring.
    if (status == Status::Ok) status = opened->attach(filter);
    if (status != Status::Ok) return status;
    *socket = std::move(opened);
    return Status::Ok;
}

PacketSocket::~PacketSocket() {
    // Giving the ring back first would wait for the kernel's readers once more before the close waits again.
    ring_.unmap();
    close(fd_);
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
    packet_mreq membership = {};
    membership.mr_ifindex = boundIndex();
    membership.mr_type = PACKET_MR_PROMISC;
    if (membership.mr_ifindex < 0) return Status::NoSuchAdapter;
    const int option = on ? PACKET_ADD_MEMBERSHIP : PACKET_DROP_MEMBERSHIP;
    if (setsockopt(fd_, SOL_PACKET, option, &membership, sizeof membership) != 0) return statusFromErrno(errno);
    return Status::Ok;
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

Status PacketSocket::send(const void* frame, std::size_t size, std::uint64_t* stampNs) {
    *stampNs = 0;
    std::uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        const ssize_t sent = ::send(fd_, frame, size, 0);
        if (sent < 0) return statusFromErrno(errno);
        // The kernel numbers every frame it took, whole or not.
        id = sent_++;
        if (static_cast<std::size_t>(sent) != size) return Status::SystemError;
    }
    // An interface that stamps as it sends (a veth does) has queued the stamp by now.
    takeTransmitStamps();
    *stampNs = stampOf(id);
    return Status::Ok;
}

void PacketSocket::takeTransmitStamps() {
    std::lock_guard<std::mutex> lock(stampMutex_);
    for (int i = 0; i < kMostStampsTaken; ++i) {
        alignas(cmsghdr) unsigned char control[kStampControlBytes];
        msghdr message = {};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(fd_, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
        std::uint64_t ns = 0;
        const sock_extended_err* numbered = nullptr;
        for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_TIMESTAMPING &&
                part->cmsg_len >= CMSG_LEN(sizeof(scm_timestamping))) {
                scm_timestamping times;
                std::memcpy(&times, CMSG_DATA(part), sizeof times);
                ns = nanosecondsOf(times.ts[0]);
            } else if (part->cmsg_level == SOL_PACKET && part->cmsg_type == PACKET_TX_TIMESTAMP &&
                       part->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
                numbered = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(part));
            }
        }
        if (ns == 0 || numbered == nullptr || numbered->ee_origin != SO_EE_ORIGIN_TIMESTAMPING ||
            numbered->ee_info != SCM_TSTAMP_SND) {
            continue;
        }
        stamps_[numbered->ee_data % kRememberedStamps] = {numbered->ee_data, ns};
    }
}

std::uint64_t PacketSocket::stampOf(std::uint32_t id) {
    std::lock_guard<std::mutex> lock(stampMutex_);
    const TransmitStamp& remembered = stamps_[id % kRememberedStamps];
    return remembered.ns != 0 && remembered.id == id ? remembered.ns : 0;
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
    takeTransmitStamps();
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
