#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/ndisuio/Adapter.h"
#include "driver/ndisuio/PacketSocket.h"
#include "driver/ndisuio/Status.h"

namespace platform {
namespace ndisuio {

class CancelEvent;

// What one device handle does with its adapter: bind, filter, read and write whole frames, and tell when they came
// and went. One thread may read while another writes; bind and unbind run while no read or write is under way.
class PacketChannel {
public:
    static constexpr int kNoTimeout = -1;

    // What is left before deadline of a wait of timeoutMs (kNoTimeout: without limit), for a wait loop's next pass.
    static int remainingMs(std::chrono::steady_clock::time_point deadline, int timeoutMs);

    PacketChannel() = default;
    ~PacketChannel();
    PacketChannel(const PacketChannel&) = delete;
    PacketChannel& operator=(const PacketChannel&) = delete;

    // Binds to the interface of that name in the calling thread's network namespace; binding again to the same
    // interface changes nothing, to another one is Busy.
    Status bind(const std::string& interfaceName);
    bool bound() const { return live_.load(std::memory_order_acquire) != nullptr; }
    // Closes the socket; the channel is unbound afterwards.
    void unbind();

    // From now on only frames of this EtherType (host order) are read, also those already waiting.
    Status setEtherType(std::uint16_t etherType);
    // Whether the bound adapter is up now.
    Status linkState(bool* up);
    // Whether the adapter passes up every frame on its link for this channel, until it says otherwise or unbinds.
    Status setPromiscuous(bool on);
    // Whether the reads take also the frames the host itself sends on the adapter (never this channel's own writes),
    // until it says otherwise or unbinds.
    Status setOutgoingFrames(bool on);
    // The bound adapter's MAC address now.
    Status macAddress(std::uint8_t (&address)[6]);
    // A classic BPF program every frame must pass as well from now on (empty: none); frames already waiting are
    // dropped, so none that it refuses is read.
    Status setFilterProgram(const std::vector<sock_filter>& program);
    // 0: each frame is readable as soon as it is in; otherwise frames come in blocks, handed over when full or this
    // long after their first frame. Before the bind it is kept for it; after it, frames waiting are dropped.
    Status setBatchedDelivery(std::uint32_t blockTimeoutMs);

    // Asked once a frame is at hand, before it is taken: false leaves the frame for the next reader.
    using StillWanted = std::function<bool()>;

    struct Received {
        std::size_t copied = 0;       // bytes copied: the frame, cut to the buffer's size
        std::uint64_t arrivalNs = 0;  // the kernel's arrival time, real-time clock
    };

    // The oldest waiting frame, without waiting: Ok, NoFrame, Cancelled when stillWanted said no, or the adapter's
    // error (NoSuchAdapter once it is known to be gone). A null stillWanted: nothing can cancel the reader.
    Status tryRead(void* buffer, std::size_t size, Received* received, const StillWanted* stillWanted = nullptr);
    // The frames waiting now, without waiting, at most most of them (0: no limit), into buffer as the device's frame
    // records: Ok with *used the bytes filled (0 when none is waiting), Cancelled when stillWanted said no to the first,
    // or the adapter's error.
    Status readWaiting(void* buffer, std::size_t size, std::size_t most, std::size_t* used,
                       const StillWanted* stillWanted = nullptr);
    // Waits until tryRead may find a frame: Ok, Cancelled, TimedOut, or the adapter's error that woke it.
    Status wait(const CancelEvent* cancel, int timeoutMs);
    // The adapter's error that the socket reported (for an event loop told of one), or Ok.
    Status takeError();
    // Sends one frame, header included; a frame shorter than the header or longer than the MTU plus the header is
    // refused before anything is sent.
    Status write(const void* frame, std::size_t size);
    // Sends frames in their order, each as write() would, as few system calls as the kernel allows where no write
    // stamps are asked (each frame stamped on its own where they are); *sent tells how many went, from the first.
    // Fails only when the first cannot go; it stops before one that cannot, for a later call to report.
    Status writeRun(const PacketSocket::OutgoingFrame* frames, std::size_t count, std::size_t* sent);
    // Whether each later write asks the kernel for its transmit stamp; off until asked, bound or not.
    void setWriteStamps(bool on) { writeStamps_.store(on, std::memory_order_relaxed); }

    // The arrival time of the frame last read, and the time of the last successful write: the kernel's transmit
    // stamp where write stamps were on and one came, else the time taken just before the write handed its frame to
    // the kernel. Real-time nanoseconds, 0 for none yet.
    std::uint64_t lastArrivalNs() const { return lastArrivalNs_.load(std::memory_order_acquire); }
    std::uint64_t lastWriteNs() const { return lastWrite_.load(std::memory_order_acquire) & ~kKernelStamp; }
    // Whether lastWriteNs() is the kernel's transmit stamp.
    bool lastWriteStamped() const { return (lastWrite_.load(std::memory_order_acquire) & kKernelStamp) != 0; }
    // Whether the frame last read was one the host sent (false for none yet).
    bool lastReadOutgoing() const { return lastReadOutgoing_.load(std::memory_order_acquire); }
    // Frames that passed the filters since the bind (those dropped included), and those the kernel dropped for want
    // of room in the ring.
    Status statistics(std::uint64_t* received, std::uint64_t* dropped);

    // Readable when a frame or an error may be waiting, for an event loop that completes requests; -1 while unbound.
    int waitFd() const;
    std::uint32_t mtu() const { return mtu_.load(std::memory_order_relaxed); }

private:
    static constexpr int kAnyEtherType = -1;
    // Marks a write time as the kernel's stamp in lastWrite_, so that time and source change as one; real-time
    // nanoseconds stay below it until 2262.
    static constexpr std::uint64_t kKernelStamp = std::uint64_t{1} << 63;

    // The filter the kernel runs: the EtherType's, then the caller's program.
    SocketFilter kernelFilter() const;
    // What take(socket) found in the ring of the bound socket, with readMutex_ held; when it found no frame, what
    // foundNoFrame() reports.
    template <typename Take>
    Status readWith(Take take);
    Status takeFrame(PacketSocket& socket, void* buffer, std::size_t size, Received* received, const StillWanted* stillWanted);
    // The frames that readWaiting() returns, with readMutex_ held: Ok with *used the bytes they fill, NoFrame, or
    // Cancelled when stillWanted said no to the first.
    Status takeFrames(PacketSocket& socket, std::uint8_t* buffer, std::size_t size, std::size_t most,
                      const StillWanted* stillWanted, std::size_t* used);
    // The oldest waiting frame that the reads want; those before it that they do not are released.
    bool peekWanted(ReceiveRing& ring, ReceiveRing::Frame* frame) const;
    bool wanted(const ReceiveRing::Frame& frame) const;
    // Releases every frame waiting in the ring; with readMutex_ held.
    void dropWaiting(PacketSocket& socket);
    // What a reader that found no frame reports: NoFrame, or the adapter's end, looked at again when it was down.
    Status foundNoFrame(PacketSocket& socket);
    Status errorOf(PacketSocket& socket, int error);
    void probeAdapter(PacketSocket& socket);
    void refreshMtu(const PacketSocket& socket);
    // For a frame longer than the MTU last read: whether it fits the MTU as it is now.
    bool fitsGrownMtu(const PacketSocket& socket, std::size_t size);
    // Whether write() would hand a frame of size bytes to the kernel.
    bool writable(const PacketSocket& socket, std::size_t size);


    std::mutex bindMutex_;  // bind, unbind, the filters, the delivery mode and the statistics
    std::mutex readMutex_;  // one reader of the ring at a time
    std::unique_ptr<PacketSocket> socket_;
    std::atomic<PacketSocket*> live_{nullptr};
    Adapter adapter_;
    std::atomic<std::uint32_t> mtu_{0};
    std::atomic<int> etherType_{kAnyEtherType};
    std::vector<sock_filter> program_;  // under bindMutex_
    std::uint32_t blockTimeoutMs_ = 0;  // under bindMutex_
    bool promiscuous_ = false;  // under bindMutex_: the socket holds its promiscuous membership
    std::atomic<bool> outgoing_{false};  // the reads take the host's own frames too
    std::atomic<bool> lastReadOutgoing_{false};
    std::atomic<bool> gone_{false};
    std::atomic<bool> down_{false};
    std::atomic<std::uint64_t> lastArrivalNs_{0};
    std::atomic<std::uint64_t> lastWrite_{0};
    std::atomic<bool> writeStamps_{false};
    std::uint64_t received_ = 0;  // under bindMutex_
    std::uint64_t dropped_ = 0;
};

}  // namespace ndisuio
}  // namespace platform
