#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/internal/CallDepth.h"
#include "platform/ndisuio/Adapter.h"
#include "platform/ndisuio/FloodPacer.h"
#include "platform/ndisuio/PacketSocket.h"
#include "platform/ndisuio/Status.h"

namespace platform {
namespace ndisuio {

class CancelEvent;

// What one device handle does with its adapter: bind, filter by EtherType, read and write whole frames.
// One thread may read while another writes; bind and unbind run while no read or write is under way.
class PacketChannel {
public:
    static constexpr std::uint32_t kEthernetHeader = 14;
    static constexpr int kNoTimeout = -1;

    PacketChannel() = default;
    ~PacketChannel();
    PacketChannel(const PacketChannel&) = delete;
    PacketChannel& operator=(const PacketChannel&) = delete;

    // Binds to the interface of that name in the calling thread's network namespace; binding again to the same
    // interface changes nothing, to another one is Busy.
    Status bind(const std::string& interfaceName);
    bool bound() const { return live_.load(std::memory_order_acquire) != nullptr; }
    // Gives the socket back to the pool; the channel is unbound afterwards.
    void unbind();

    // From now on only frames of this EtherType (host order) are read, also those already waiting.
    Status setEtherType(std::uint16_t etherType);
    // Whether the bound adapter is up now.
    Status linkState(bool* up);

    // Asked once a frame is at hand, before it is taken: false leaves the frame for the next reader.
    using Claim = std::function<bool()>;

    // One received frame, cut to size when longer; *copied is what was copied. Waits at most timeoutMs
    // (kNoTimeout: without limit) for one, or until cancel is signalled.
    Status read(void* buffer, std::size_t size, std::size_t* copied, const CancelEvent* cancel, int timeoutMs);
    // The oldest waiting frame, without waiting: Ok, NoFrame, Cancelled when claim said no, or the adapter's
    // error (NoSuchAdapter once it is known to be gone).
    Status tryRead(void* buffer, std::size_t size, std::size_t* copied, const Claim& claim);
    // The same for a reader that nothing can cancel while it copies.
    Status tryRead(void* buffer, std::size_t size, std::size_t* copied) {
        return readFrame(buffer, size, copied, nullptr);
    }
    // Whether the ring shows a frame of any kind now; cheap enough to spin on.
    bool frameWaiting();
    // Waits until tryRead may find a frame: Ok, Cancelled, TimedOut, or the adapter's error that woke it.
    Status wait(const CancelEvent* cancel, int timeoutMs);
    // The adapter's error that the socket reported (for an event loop told of one), or Ok.
    Status takeError();
    // Sends one frame, header included; a frame shorter than the header or longer than the MTU plus the header is
    // refused before anything is sent.
    PLATFORM_FLAT Status write(const void* frame, std::size_t size);

    // The pause during a flood, zero otherwise (so a lone reply is delivered at once).
    std::chrono::nanoseconds coalescingPause() const { return pacer_.pause(); }

    // Readable when a frame or an error may be waiting: for an event loop that completes requests. All -1 while
    // unbound.
    using WaitFds = std::array<int, PacketSocket::kSockets>;
    WaitFds waitFds() const;
    std::uint32_t mtu() const { return mtu_.load(std::memory_order_relaxed); }

private:
    static constexpr int kAnyEtherType = -1;

    Status readFrame(void* buffer, std::size_t size, std::size_t* copied, const Claim* claim);
    PLATFORM_FLAT Status takeFrame(PacketSocket& socket, void* buffer, std::size_t size, std::size_t* copied,
                                   const Claim* claim);
    PLATFORM_FLAT bool wanted(const ReceiveRing::Frame& frame) const;
    // What a reader that found no frame reports: NoFrame, or the adapter's end, looked at again when it was down.
    PLATFORM_OUT_OF_LINE Status foundNoFrame(PacketSocket& socket);
    Status waitForFrame(PacketSocket& socket, const CancelEvent* cancel, int timeoutMs);
    Status errorOf(PacketSocket& socket, int error);
    void probeAdapter(PacketSocket& socket);
    void refreshMtu(const PacketSocket& socket);
    // For a frame longer than the MTU last read: whether it fits the MTU as it is now.
    bool fitsGrownMtu(const PacketSocket& socket, std::size_t size);

    std::mutex bindMutex_;
    // Taken for every frame: one atomic exchange and a plain store, half a std::mutex's cost; a second reader on
    // the handle, which is rare, yields while the first copies its frame.
    class ReadLock {
    public:
        void lock() {
            while (held_.exchange(true, std::memory_order_acquire)) {
                while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
            }
        }
        void unlock() { held_.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> held_{false};
    };
    ReadLock readLock_;
    std::unique_ptr<PacketSocket> socket_;
    std::atomic<PacketSocket*> live_{nullptr};
    Adapter adapter_;
    std::atomic<std::uint32_t> mtu_{0};
    std::atomic<int> etherType_{kAnyEtherType};
    std::atomic<bool> gone_{false};
    std::atomic<bool> down_{false};
    FloodPacer pacer_;  // fed under readLock_
};

Status PacketChannel::write(const void* frame, std::size_t size) {
    PacketSocket* const socket = live_.load(std::memory_order_acquire);
    if (socket == nullptr) return Status::NotBound;
    if (size < kEthernetHeader) return Status::InvalidFrame;
    if (size > mtu() + kEthernetHeader && !fitsGrownMtu(*socket, size)) return Status::InvalidFrame;
    const Status sent = socket->send(frame, size);
    // The kernel checks the MTU again: it may have shrunk since it was read.
    if (sent == Status::InvalidFrame) refreshMtu(*socket);
    return sent;
}

}  // namespace ndisuio
}  // namespace platform
