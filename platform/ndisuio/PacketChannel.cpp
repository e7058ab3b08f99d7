#include "platform/ndisuio/PacketChannel.h"

#include <linux/if_packet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/ndisuio/CancelEvent.h"
#include "platform/ndisuio/SocketFilter.h"
#include "platform/ndisuio/SocketPool.h"

namespace platform {
namespace ndisuio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMacAddresses = 12;  // destination and source: where a VLAN tag goes
constexpr std::size_t kEtherTypeOffset = 12;
constexpr std::size_t kVlanTag = 4;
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

int remainingMs(Clock::time_point deadline, int timeoutMs) {
    if (timeoutMs == PacketChannel::kNoTimeout) return PacketChannel::kNoTimeout;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

PacketChannel::~PacketChannel() { unbind(); }

Status PacketChannel::bind(const std::string& interfaceName) {
    Adapter adapter;
    const Status found = Adapter::find(interfaceName, &adapter);
    if (found != Status::Ok) return found;
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (socket_) return adapter.sameAs(adapter_) ? Status::Ok : Status::Busy;
    std::unique_ptr<PacketSocket> socket;
    const Status acquired = SocketPool::instance().acquire(adapter, &socket);
    if (acquired != Status::Ok) return acquired;
    adapter_ = adapter;
    mtu_.store(adapter.mtu, std::memory_order_relaxed);
    etherType_.store(kAnyEtherType, std::memory_order_relaxed);
    gone_.store(false, std::memory_order_relaxed);
    // Bound to a down adapter the socket reports ENETDOWN at its first wait, which the reads turn into AdapterDown.
    down_.store(false, std::memory_order_relaxed);
    {
        std::lock_guard<ReadLock> reading(readLock_);
        pacer_.reset(socket->rings().pacingSlots());
    }
    socket_ = std::move(socket);
    live_.store(socket_.get(), std::memory_order_release);
    return Status::Ok;
}

void PacketChannel::unbind() {
    std::lock_guard<std::mutex> lock(bindMutex_);
    if (!socket_) return;
    live_.store(nullptr, std::memory_order_release);
    SocketPool::instance().release(adapter_, std::move(socket_));
}

Status PacketChannel::setEtherType(std::uint16_t etherType) {
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    if (socket == nullptr) return Status::NotBound;
    // The reads check the EtherType too, which drops what the kernel let in before the filter took hold.
    etherType_.store(etherType, std::memory_order_release);
    return socket->filterEtherType(etherType);
}

Status PacketChannel::linkState(bool* up) {
    std::lock_guard<std::mutex> bind(bindMutex_);
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    if (socket == nullptr) return Status::NotBound;
    std::uint32_t mtu = 0;
    return Adapter::refresh(socket->fd(), adapter_.index, &mtu, up);
}

Status PacketChannel::read(void* buffer, std::size_t size, std::size_t* copied, const CancelEvent* cancel,
                           int timeoutMs) {
    const Status first = tryRead(buffer, size, copied);
    if (first != Status::NoFrame) return first;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const Status waited = wait(cancel, remainingMs(deadline, timeoutMs));
        if (waited != Status::Ok) return waited;
        const Status taken = tryRead(buffer, size, copied);
        if (taken != Status::NoFrame) return taken;
    }
}

Status PacketChannel::tryRead(void* buffer, std::size_t size, std::size_t* copied, const Claim& claim) {
    return readFrame(buffer, size, copied, &claim);
}

Status PacketChannel::readFrame(void* buffer, std::size_t size, std::size_t* copied, const Claim* claim) {
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    if (socket == nullptr) return Status::NotBound;
    {
        std::lock_guard<ReadLock> lock(readLock_);
        const Status taken = takeFrame(*socket, buffer, size, copied, claim);
        if (taken != Status::NoFrame) return taken;
        pacer_.ringEmpty();
    }
    return foundNoFrame(*socket);
}

Status PacketChannel::foundNoFrame(PacketSocket& socket) {
    if (down_.load(std::memory_order_relaxed)) probeAdapter(socket);
    return gone_.load(std::memory_order_relaxed) ? Status::NoSuchAdapter : Status::NoFrame;
}

bool PacketChannel::frameWaiting() {
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    return socket != nullptr && socket->rings().ready();
}

Status PacketChannel::wait(const CancelEvent* cancel, int timeoutMs) {
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    if (socket == nullptr) return Status::NotBound;
    return waitForFrame(*socket, cancel, timeoutMs);
}

Status PacketChannel::takeError() {
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    if (socket == nullptr) return Status::NotBound;
    return errorOf(*socket, socket->takeError());
}

Status PacketChannel::takeFrame(PacketSocket& socket, void* buffer, std::size_t size, std::size_t* copied,
                                const Claim* claim) {
    FrameRings& rings = socket.rings();
    ReceiveRing::Frame frame;
    // Bounded by the rings: the kernel cannot refill a slot before it is released.
    for (std::uint32_t looked = 0; looked < rings.slotCount() && rings.peek(&frame); ++looked) {
        if (!wanted(frame)) {
            rings.release();
            continue;
        }
        if (claim != nullptr && !(*claim)()) return Status::Cancelled;
        *copied = copyFrame(frame, buffer, size);
        rings.release();
        pacer_.delivered();
        return Status::Ok;
    }
    return Status::NoFrame;
}

bool PacketChannel::wanted(const ReceiveRing::Frame& frame) const {
    if (frame.packetType == PACKET_OUTGOING) return false;
    const int etherType = etherType_.load(std::memory_order_acquire);
    if (etherType == kAnyEtherType) return true;
    if (frame.hasVlanTag) return frame.vlanTpid == etherType;
    return frame.length >= kEtherTypeOffset + 2 && loadBigEndian16(frame.data + kEtherTypeOffset) == etherType;
}

Status PacketChannel::waitForFrame(PacketSocket& socket, const CancelEvent* cancel, int timeoutMs) {
    std::chrono::nanoseconds pause = coalescingPause();
    if (timeoutMs != kNoTimeout) pause = std::min<std::chrono::nanoseconds>(pause, std::chrono::milliseconds(timeoutMs));
    if (pause.count() > 0) {
        if (cancel != nullptr) return cancel->pause(pause) ? Status::Cancelled : Status::Ok;
        std::this_thread::sleep_for(pause);
        return Status::Ok;
    }
    const bool down = down_.load(std::memory_order_relaxed);
    const int slice = down && (timeoutMs == kNoTimeout || timeoutMs > kDownProbeMs) ? kDownProbeMs : timeoutMs;
    switch (socket.wait(cancel, slice)) {
    case PacketSocket::Wake::Readable:
        return Status::Ok;
    case PacketSocket::Wake::ErrorPending:
        return errorOf(socket, socket.takeError());
    case PacketSocket::Wake::Cancelled:
        return Status::Cancelled;
    case PacketSocket::Wake::TimedOut:
        if (slice == timeoutMs) return Status::TimedOut;
        probeAdapter(socket);
        return Status::Ok;
    case PacketSocket::Wake::Failed:
        break;
    }
    return Status::SystemError;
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
    if (Adapter::refresh(socket.fd(), adapter_.index, &mtu, &up) == Status::Ok && up) down_.store(false, std::memory_order_relaxed);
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

PacketChannel::WaitFds PacketChannel::waitFds() const {
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    if (socket != nullptr) return socket->fds();
    WaitFds none;
    none.fill(-1);
    return none;
}

}  // namespace ndisuio
}  // namespace platform
