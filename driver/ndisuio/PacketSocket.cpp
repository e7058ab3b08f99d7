#include "driver/ndisuio/PacketSocket.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

// What the socket reports of each stamp: the software time alone (not the frame), numbered by the stamped frames sent
// since the numbering began. Which frames are stamped each send says for itself.
constexpr unsigned int kStampReports = SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
// What one send asks: its software transmit stamp.
constexpr unsigned int kStampThisFrame = SOF_TIMESTAMPING_TX_SOFTWARE;
// Room for a stamp's control messages: its times, the extended error with the sender's address that numbers it, and
// the time the receive stamps' option adds.
constexpr std::size_t kStampControlBytes = 256;
// Bounded: each stamped write takes its own, so the queue holds at most the stamps of frames still on their way.
constexpr int kMostStampsTaken = 64;
// How long a stamped write waits for a stamp the interface gives after the send returned (a veth stamps before).
constexpr int kStampWaitMs = 1;
// Looks at the queue after a wake: each ends by a stamp taken, the reader's signal, or the time.
constexpr int kMostStampLooks = 8;
constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;

std::uint64_t nanosecondsOf(const timespec& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * kNanosecondsPerSecond + static_cast<std::uint64_t>(time.tv_nsec);
}

// The number and time of the stamp one error queue message carries; false for any other message.
bool stampOf(msghdr& message, std::uint32_t* number, std::uint64_t* ns) {
    bool numbered = false;
    *ns = 0;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_TIMESTAMPING &&
            part->cmsg_len >= CMSG_LEN(sizeof(scm_timestamping))) {
            scm_timestamping times;
            std::memcpy(&times, CMSG_DATA(part), sizeof times);
            *ns = nanosecondsOf(times.ts[0]);
        } else if (part->cmsg_level == SOL_PACKET && part->cmsg_type == PACKET_TX_TIMESTAMP &&
                   part->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(part), sizeof error);
            numbered = error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING && error.ee_info == SCM_TSTAMP_SND;
            *number = error.ee_data;
        }
    }
    return numbered && *ns != 0;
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

Status PacketSocket::sendRun(const OutgoingFrame* frames, std::size_t count, std::size_t* sent) {
    *sent = 0;
    const std::size_t taken = count < kMostFramesPerSend ? count : kMostFramesPerSend;
    iovec bytes[kMostFramesPerSend];
    mmsghdr messages[kMostFramesPerSend];
    std::memset(messages, 0, sizeof(mmsghdr) * taken);
    for (std::size_t i = 0; i < taken; ++i) {
        bytes[i] = {const_cast<void*>(frames[i].bytes), frames[i].size};
        messages[i].msg_hdr.msg_iov = &bytes[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int went = sendmmsg(fd_, messages, static_cast<unsigned int>(taken), 0);
    if (went < 0) return statusFromErrno(errno);
    for (int i = 0; i < went; ++i) {
        if (messages[i].msg_len != frames[i].size) return Status::SystemError;
        ++*sent;
    }
    return Status::Ok;
}

Status PacketSocket::sendStamped(const void* frame, std::size_t size, std::uint64_t* stampNs) {
    *stampNs = 0;
    std::uint32_t number = 0;
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        if (!nextStampNumber(&number)) return send(frame, size);
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof kStampThisFrame)] = {};
        iovec bytes = {const_cast<void*>(frame), size};
        msghdr message = {};
        message.msg_iov = &bytes;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* ask = CMSG_FIRSTHDR(&message);
        ask->cmsg_level = SOL_SOCKET;
        ask->cmsg_type = SO_TIMESTAMPING;
        ask->cmsg_len = CMSG_LEN(sizeof kStampThisFrame);
        std::memcpy(CMSG_DATA(ask), &kStampThisFrame, sizeof kStampThisFrame);
        const ssize_t sent = sendmsg(fd_, &message, 0);
        // The kernel may have numbered a frame it then failed to send: the numbering starts again at the next one.
        if (sent < 0 || static_cast<std::size_t>(sent) != size) {
            stampsNumbered_ = false;
            return sent < 0 ? statusFromErrno(errno) : Status::SystemError;
        }
        ++stampsSent_;
    }
    *stampNs = awaitStamp(number);
    return Status::Ok;
}

bool PacketSocket::nextStampNumber(std::uint32_t* number) {
    if (!stampsAsked_.load(std::memory_order_relaxed)) {
        stampsTaken_ = std::make_unique<CancelEvent>();
        if (!stampsTaken_->valid()) return false;
        stampsAsked_.store(true, std::memory_order_release);
    }
    if (!stampsNumbered_) {
        // Setting the numbering option where it was off makes the kernel count from 0 again.
        const unsigned int off = 0;
        if (setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPING, &off, sizeof off) != 0 ||
            setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPING, &kStampReports, sizeof kStampReports) != 0) {
            return false;
        }
        std::lock_guard<std::mutex> lock(stampMutex_);
        takeStampsLocked();
        for (TransmitStamp& stamp : stamps_) stamp = TransmitStamp();
        stampsNumbered_ = true;
        stampsSent_ = 0;
    }
    *number = stampsSent_;
    return true;
}

std::uint64_t PacketSocket::awaitStamp(std::uint32_t number) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStampWaitMs);
    std::unique_lock<std::mutex> lock(stampMutex_);
    // An interface that stamps as it sends has queued the stamp by now.
    takeStampsLocked(&number);
    std::uint64_t ns = rememberedStampLocked(number);
    bool onlyTheSocketWoke = false;
    for (int look = 0; ns == 0 && look < kMostStampLooks; ++look) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (!stampsCome_ || left <= 0) break;
        // Reset before this look, so that a reader who takes the stamp after it ends the wait.
        stampsTaken_->reset();
        const int taken = takeStampsLocked(&number);
        ns = rememberedStampLocked(number);
        // A socket that woke the wait with no stamp to take has an error pending, which its reader reports.
        if (ns != 0 || (onlyTheSocketWoke && taken == 0)) break;
        lock.unlock();
        // No events asked of the socket: only its error queue (or a pending error) ends the wait, or the reader that
        // took the stamps first.
        pollfd waits[kWaits] = {};
        waits[kSocketWait] = {fd_, 0, 0};
        waits[kCancelWait] = {stampsTaken_->fd(), POLLIN, 0};
        const int ready = poll(waits, kWaits, static_cast<int>(left));
        lock.lock();
        if (ready == 0) break;
        onlyTheSocketWoke = waits[kCancelWait].revents == 0;
    }
    // An interface that gave no stamp in time is not waited for again until one comes.
    if (ns == 0) stampsCome_ = false;
    return ns;
}

int PacketSocket::takeStampsLocked(const std::uint32_t* wanted) {
    int taken = 0;
    for (int i = 0; i < kMostStampsTaken; ++i) {
        alignas(cmsghdr) unsigned char control[kStampControlBytes];
        msghdr message = {};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(fd_, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
        TransmitStamp stamp;
        if (!stampOf(message, &stamp.number, &stamp.ns)) continue;
        stamps_[stamp.number % kRememberedStamps] = stamp;
        stampsCome_ = true;
        ++taken;
        // The stamps come in the order of their frames: what follows the wanted one is later writers' to take.
        if (wanted != nullptr && stamp.number == *wanted) break;
    }
    return taken;
}

std::uint64_t PacketSocket::rememberedStampLocked(std::uint32_t number) const {
    const TransmitStamp& stamp = stamps_[number % kRememberedStamps];
    return stamp.ns != 0 && stamp.number == number ? stamp.ns : 0;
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
    if (stampsAsked_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(stampMutex_);
        if (takeStampsLocked() > 0) stampsTaken_->signal();
    }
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
