#include "driver/ndisuio/PacketChannel.h"

#include <linux/if_packet.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Types.h"
// After the types it uses.
#include "contract/NdisuioIoctl.h"
#include "driver/ndisuio/CancelEvent.h"
#include "driver/ndisuio/Ethernet.h"

namespace platform {
namespace ndisuio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kEthernetHeader = ethernet::kHeader;
constexpr std::size_t kMacAddresses = ethernet::kAddresses;
constexpr std::size_t kEtherTypeOffset = ethernet::kEtherTypeOffset;
constexpr std::size_t kVlanTag = ethernet::kVlanTag;
constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
// While the adapter is known to be down, a waiting read looks this often whether it came back or went away,
// since neither wakes the socket.
constexpr int kDownProbeMs = 250;

std::uint16_t loadBigEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

void storeBigEndian16(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value);
}

// The frame as it was on the wire, VLAN tag put back, cut to size.
std::size_t copyFrame(const ReceiveRing::Frame& frame, void* buffer, std::size_t size) {
    std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
    if (!frame.hasVlanTag || frame.length < kMacAddresses) {
        const std::size_t copied = std::min<std::size_t>(size, frame.length);
        std::memcpy(out, frame.data, copied);
        return copied;
    }
    std::uint8_t tag[kVlanTag];
    storeBigEndian16(tag, frame.vlanTpid);
    storeBigEndian16(tag + 2, frame.vlanTci);
    const struct Piece {
        const std::uint8_t* bytes;
        std::size_t length;
    } pieces[] = {{frame.data, kMacAddresses}, {tag, kVlanTag}, {frame.data + kMacAddresses, frame.length - kMacAddresses}};
    std::size_t copied = 0;
    for (const Piece& piece : pieces) {
        const std::size_t part = std::min(size - copied, piece.length);
        std::memcpy(out + copied, piece.bytes, part);
        copied += part;
    }
    return copied;
}

// The frame's length on the wire, its VLAN tag put back.
std::size_t wireLength(const ReceiveRing::Frame& frame) {
    return frame.hasVlanTag && frame.length >= kMacAddresses ? frame.length + kVlanTag : frame.length;
}

// The clock of the ring's arrival times.
std::uint64_t realTimeNs() {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
}

// The record's direction flag from the kernel's packet type: the host's own frames, or those the adapter received
// (for it, broadcast, multicast, or for another station); none for the kinds that are neither.
DWORD directionFlags(std::uint8_t packetType) {
    switch (packetType) {
        case PACKET_OUTGOING: return NDISUIO_FRAME_OUTBOUND;
        case PACKET_HOST:
        case PACKET_BROADCAST:
        case PACKET_MULTICAST:
        case PACKET_OTHERHOST: return NDISUIO_FRAME_INBOUND;
        default: return 0;
    }
}

}  // namespace

PacketChannel::~PacketChannel() { unbind(); }

SocketFilter PacketChannel::kernelFilter() const {
    const int etherType = etherType_.load(std::memory_order_acquire);
    const SocketFilter base = etherType == kAnyEtherType ? SocketFilter::everyEtherType()
                                                         : SocketFilter::etherType(static_cast<std::uint16_t>(etherType));
    const SocketFilter wanted = program_.empty() ? base : base.followedBy(program_);
    return promiscuous_ ? wanted : wanted.ownFramesOnly();
}

Status PacketChannel::bind(const std::string& interfaceName) {
    Adapter adapter;
    const Status found = Adapter::find(interfaceName, &adapter);
    if (found != Status::Ok) return found;
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (socket_) return adapter.sameAs(adapter_) ? Status::Ok : Status::Busy;
    etherType_.store(kAnyEtherType, std::memory_order_relaxed);
    program_.clear();
    promiscuous_ = false;
    outgoing_.store(false, std::memory_order_relaxed);
    lastReadOutgoing_.store(false, std::memory_order_relaxed);
    std::unique_ptr<PacketSocket> socket;
    const Status opened =
        PacketSocket::open(ReceiveRing::Geometry::forMtu(adapter.mtu, blockTimeoutMs_), kernelFilter(), &socket);
    if (opened != Status::Ok) return opened;
    const Status bound = socket->bind(adapter.index);
    if (bound != Status::Ok) return bound;
    adapter_ = adapter;
    mtu_.store(adapter.mtu, std::memory_order_relaxed);
    gone_.store(false, std::memory_order_relaxed);
    // Bound to a down adapter the socket reports ENETDOWN at its first wait, which the reads turn into AdapterDown.
    down_.store(false, std::memory_order_relaxed);
    received_ = 0;
    dropped_ = 0;
    socket_ = std::move(socket);
    live_.store(socket_.get(), std::memory_order_release);
    return Status::Ok;
}

void PacketChannel::unbind() {
    std::lock_guard<std::mutex> lock(bindMutex_);
    live_.store(nullptr, std::memory_order_release);
    socket_.reset();
}

Status PacketChannel::setEtherType(std::uint16_t etherType) {
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (!socket_) return Status::NotBound;
    // The reads check the EtherType too, which drops what the kernel let in before the filter took hold.
    etherType_.store(etherType, std::memory_order_release);
    return socket_->attach(kernelFilter());
}

Status PacketChannel::linkState(bool* up) {
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (!socket_) return Status::NotBound;
    std::uint32_t mtu = 0;
    return Adapter::refresh(socket_->fd(), adapter_.index, &mtu, up);
}

Status PacketChannel::setPromiscuous(bool on) {
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (!socket_) return Status::NotBound;
    // The kernel counts each membership added, so only a change is passed on.
    if (on == promiscuous_) return Status::Ok;
    const Status changed = socket_->setPromiscuous(on);
    if (changed != Status::Ok) return changed;
    promiscuous_ = on;
    const Status filtered = socket_->attach(kernelFilter());
    if (filtered != Status::Ok) {
        promiscuous_ = !on;
        socket_->setPromiscuous(!on);
    }
    return filtered;
}

Status PacketChannel::setOutgoingFrames(bool on) {
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (!socket_) return Status::NotBound;
    const Status changed = socket_->setOutgoingFrames(on);
    if (changed == Status::Ok) outgoing_.store(on, std::memory_order_release);
    return changed;
}

Status PacketChannel::macAddress(std::uint8_t (&address)[6]) {
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (!socket_) return Status::NotBound;
    return socket_->macAddress(address);
}

Status PacketChannel::setFilterProgram(const std::vector<sock_filter>& program) {
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (!socket_) return Status::NotBound;
    const std::vector<sock_filter> before = program_;
    program_ = program;
    if (program_.empty()) return socket_->attach(kernelFilter());
    // Nothing comes in while the ring is emptied of what the old program let in.
    Status attached = socket_->attach(SocketFilter::nothing());
    if (attached == Status::Ok) {
        std::lock_guard<std::mutex> reading(readMutex_);
        dropWaiting(*socket_);
        attached = socket_->attach(kernelFilter());
    }
    if (attached != Status::Ok) {
        // A program the kernel refuses leaves the one before in force.
        program_ = before;
        socket_->attach(kernelFilter());
    }
    return attached == Status::SystemError ? Status::InvalidProgram : attached;
}

int PacketChannel::remainingMs(Clock::time_point deadline, int timeoutMs) {
    if (timeoutMs == kNoTimeout) return kNoTimeout;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

Status PacketChannel::setBatchedDelivery(std::uint32_t blockTimeoutMs) {
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (blockTimeoutMs == blockTimeoutMs_) return Status::Ok;
    blockTimeoutMs_ = blockTimeoutMs;
    if (!socket_) return Status::Ok;
    refreshMtu(*socket_);
    std::lock_guard<std::mutex> reading(readMutex_);
    return socket_->rebuildRing(ReceiveRing::Geometry::forMtu(mtu(), blockTimeoutMs_));
}

template <typename Take>
Status PacketChannel::readWith(Take take) {
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    if (socket == nullptr) return Status::NotBound;
    {
        std::lock_guard<std::mutex> lock(readMutex_);
        const Status taken = take(*socket);
        if (taken != Status::NoFrame) return taken;
    }
    return foundNoFrame(*socket);
}

Status PacketChannel::tryRead(void* buffer, std::size_t size, Received* received, const StillWanted* stillWanted) {
    return readWith([&](PacketSocket& socket) { return takeFrame(socket, buffer, size, received, stillWanted); });
}

Status PacketChannel::foundNoFrame(PacketSocket& socket) {
    if (down_.load(std::memory_order_relaxed)) probeAdapter(socket);
    return gone_.load(std::memory_order_relaxed) ? Status::NoSuchAdapter : Status::NoFrame;
}

Status PacketChannel::takeFrame(PacketSocket& socket, void* buffer, std::size_t size, Received* received,
                                const StillWanted* stillWanted) {
    ReceiveRing& ring = socket.ring();
    ReceiveRing::Frame frame;
    if (!peekWanted(ring, &frame)) return Status::NoFrame;
    if (stillWanted != nullptr && !(*stillWanted)()) return Status::Cancelled;
    received->copied = copyFrame(frame, buffer, size);
    received->arrivalNs = frame.arrivalNs;
    ring.release();
    lastArrivalNs_.store(frame.arrivalNs, std::memory_order_release);
    lastReadOutgoing_.store(frame.packetType == PACKET_OUTGOING, std::memory_order_release);
    return Status::Ok;
}

bool PacketChannel::peekWanted(ReceiveRing& ring, ReceiveRing::Frame* frame) const {
    // Bounded by the ring: the kernel cannot refill a slot before it is released.
    for (std::size_t looked = 0; looked < ring.capacity() && ring.peek(frame); ++looked) {
        if (wanted(*frame)) return true;
        ring.release();
    }
    return false;
}

Status PacketChannel::readWaiting(void* buffer, std::size_t size, std::size_t most, std::size_t* used,
                                  const StillWanted* stillWanted) {
    *used = 0;
    const Status status = readWith([&](PacketSocket& socket) {
        return takeFrames(socket, static_cast<std::uint8_t*>(buffer), size, most, stillWanted, used);
    });
    // None waiting is no failure here: the caller is told by the bytes used.
    return status == Status::NoFrame ? Status::Ok : status;
}

Status PacketChannel::takeFrames(PacketSocket& socket, std::uint8_t* buffer, std::size_t size, std::size_t most,
                                 const StillWanted* stillWanted, std::size_t* used) {
    constexpr std::size_t kRecord = sizeof(NDISUIO_FRAME_RECORD);
    ReceiveRing& ring = socket.ring();
    ReceiveRing::Frame frame;
    std::size_t count = 0;
    std::size_t end = 0;
    // Bounded by the ring, as a single look for a frame is.
    while (count < ring.capacity() && (most == 0 || count < most) && peekWanted(ring, &frame)) {
        const std::size_t start = (end + NDISUIO_FRAME_RECORD_ALIGNMENT - 1) / NDISUIO_FRAME_RECORD_ALIGNMENT *
                                  NDISUIO_FRAME_RECORD_ALIGNMENT;
        if (start + kRecord > size) break;
        const std::size_t space = size - start - kRecord;
        // A frame that does not fit stays for the next call, unless it is the first: then it is cut, as a read cuts.
        if (count != 0 && wireLength(frame) > space) break;
        if (count == 0 && stillWanted != nullptr && !(*stillWanted)()) return Status::Cancelled;
        NDISUIO_FRAME_RECORD record = {};
        record.ArrivalTime = frame.arrivalNs;
        record.Length = static_cast<DWORD>(copyFrame(frame, buffer + start + kRecord, space));
        record.Flags = directionFlags(frame.packetType);
        std::memcpy(buffer + start, &record, kRecord);
        end = start + kRecord + record.Length;
        ring.release();
        lastArrivalNs_.store(frame.arrivalNs, std::memory_order_release);
        lastReadOutgoing_.store(frame.packetType == PACKET_OUTGOING, std::memory_order_release);
        ++count;
    }
    *used = end;
    return count != 0 ? Status::Ok : Status::NoFrame;
}

void PacketChannel::dropWaiting(PacketSocket& socket) {
    ReceiveRing& ring = socket.ring();
    ReceiveRing::Frame frame;
    for (std::size_t dropped = 0; dropped < ring.capacity() && ring.peek(&frame); ++dropped) ring.release();
}

bool PacketChannel::wanted(const ReceiveRing::Frame& frame) const {
    if (frame.packetType == PACKET_OUTGOING && !outgoing_.load(std::memory_order_acquire)) return false;
    const int etherType = etherType_.load(std::memory_order_acquire);
    if (etherType == kAnyEtherType) return true;
    if (frame.hasVlanTag) return frame.vlanTpid == etherType;
    return frame.length >= kEtherTypeOffset + 2 && loadBigEndian16(frame.data + kEtherTypeOffset) == etherType;
}

Status PacketChannel::wait(const CancelEvent* cancel, int timeoutMs) {
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    if (socket == nullptr) return Status::NotBound;
    const bool down = down_.load(std::memory_order_relaxed);
    const int slice = down && (timeoutMs == kNoTimeout || timeoutMs > kDownProbeMs) ? kDownProbeMs : timeoutMs;
    switch (socket->wait(cancel, slice)) {
    case PacketSocket::Wake::Readable:
        return Status::Ok;
    case PacketSocket::Wake::ErrorPending:
        return errorOf(*socket, socket->takeError());
    case PacketSocket::Wake::Cancelled:
        return Status::Cancelled;
    case PacketSocket::Wake::TimedOut:
        if (slice == timeoutMs) return Status::TimedOut;
        probeAdapter(*socket);
        return Status::Ok;
    case PacketSocket::Wake::Failed:
        break;
    }
    return Status::SystemError;
}

Status PacketChannel::takeError() {
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    if (socket == nullptr) return Status::NotBound;
    return errorOf(*socket, socket->takeError());
}

Status PacketChannel::write(const void* frame, std::size_t size) {
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    if (socket == nullptr) return Status::NotBound;
    if (!writable(*socket, size)) return Status::InvalidFrame;
    const std::uint64_t handedOver = realTimeNs();
    std::uint64_t stamped = 0;
    const Status sent = writeStamps_.load(std::memory_order_relaxed) ? socket->sendStamped(frame, size, &stamped)
                                                                     : socket->send(frame, size);
    // A stamp from before the send began is another frame's, left from a numbering that started again.
    const bool kernels = stamped >= handedOver && stamped < kKernelStamp;
    if (sent == Status::Ok) lastWrite_.store(kernels ? stamped | kKernelStamp : handedOver, std::memory_order_release);
    // The kernel checks the MTU again: it may have shrunk since it was read.
    if (sent == Status::InvalidFrame) refreshMtu(*socket);
    return sent;
}

bool PacketChannel::writable(const PacketSocket& socket, std::size_t size) {
    return size >= kEthernetHeader && (size <= mtu() + kEthernetHeader || fitsGrownMtu(socket, size));
}

Status PacketChannel::writeRun(const PacketSocket::OutgoingFrame* frames, std::size_t count, std::size_t* sent) {
    *sent = 0;
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    if (socket == nullptr) return Status::NotBound;
    Status status = Status::Ok;
    if (writeStamps_.load(std::memory_order_relaxed)) {
        // A stamp is matched to its frame by the send that asked for it.
        while (*sent < count && (status = write(frames[*sent].bytes, frames[*sent].size)) == Status::Ok) ++*sent;
    } else {
        std::size_t sendable = 0;
        while (sendable < count && writable(*socket, frames[sendable].size)) ++sendable;
        if (sendable == 0 && count > 0) status = Status::InvalidFrame;
        // Each call sends at least one frame or fails, so the loop ends.
        while (status == Status::Ok && *sent < sendable) {
            const std::uint64_t handedOver = realTimeNs();
            std::size_t went = 0;
            status = socket->sendRun(frames + *sent, sendable - *sent, &went);
            if (went > 0) lastWrite_.store(handedOver, std::memory_order_release);
            *sent += went;
            if (status == Status::Ok && went == 0) status = Status::SystemError;
        }
        if (status == Status::InvalidFrame) refreshMtu(*socket);
    }
    return *sent > 0 ? Status::Ok : status;
}

Status PacketChannel::statistics(std::uint64_t* received, std::uint64_t* dropped) {
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (!socket_) return Status::NotBound;
    // The kernel's counts start again at each reading of them.
    std::uint64_t newlyReceived = 0;
    std::uint64_t newlyDropped = 0;
    if (socket_->takeStatistics(&newlyReceived, &newlyDropped) == Status::Ok) {
        received_ += newlyReceived;
        dropped_ += newlyDropped;
    }
    *received = received_;
    *dropped = dropped_;
    return Status::Ok;
}

Status PacketChannel::errorOf(PacketSocket& socket, int error) {
    if (error == 0) return Status::Ok;
    if (error == ENETDOWN) {
        probeAdapter(socket);
        if (gone_.load(std::memory_order_relaxed)) return Status::NoSuchAdapter;
        down_.store(true, std::memory_order_relaxed);
        return Status::AdapterDown;
    }
    return statusFromErrno(error);
}

void PacketChannel::probeAdapter(PacketSocket& socket) {
    // The kernel forgets a removed interface's index on the socket.
    if (socket.boundIndex() < 0) {
        gone_.store(true, std::memory_order_relaxed);
        return;
    }
    std::uint32_t mtu = 0;
    bool up = false;
    if (Adapter::refresh(socket.fd(), adapter_.index, &mtu, &up) == Status::Ok && up) {
        down_.store(false, std::memory_order_relaxed);
    }
}

bool PacketChannel::fitsGrownMtu(const PacketSocket& socket, std::size_t size) {
    refreshMtu(socket);
    return size <= mtu() + kEthernetHeader;
}

void PacketChannel::refreshMtu(const PacketSocket& socket) {
    std::uint32_t mtu = 0;
    bool up = false;
    if (Adapter::refresh(socket.fd(), adapter_.index, &mtu, &up) == Status::Ok) {
        mtu_.store(mtu, std::memory_order_relaxed);
    }
}

int PacketChannel::waitFd() const {
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    return socket != nullptr ? socket->fd() : -1;
}

}  // namespace ndisuio
}  // namespace platform
