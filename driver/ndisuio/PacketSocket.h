#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "driver/ndisuio/CancelEvent.h"
#include "driver/ndisuio/ReceiveRing.h"
#include "driver/ndisuio/SocketFilter.h"
#include "driver/ndisuio/Status.h"

namespace platform {
namespace ndisuio {

// A handle's AF_PACKET raw socket on one interface, with its receive ring. It is opened with protocol 0, so it sees
// nothing until bind(), and it never sees frames sent out of the interface (its own or anyone's).
class PacketSocket {
public:
    // A socket in the calling thread's network namespace whose ring holds frames of this MTU, delivered as geometry's
    // block time-out says, that lets in what filter passes.
    static Status open(const ReceiveRing::Geometry& geometry, const SocketFilter& filter,
                       std::unique_ptr<PacketSocket>* socket);
    ~PacketSocket();
    PacketSocket(const PacketSocket&) = delete;
    PacketSocket& operator=(const PacketSocket&) = delete;

    // Binds to every EtherType on the interface; the socket is bound once in its life.
    Status bind(int interfaceIndex);
    // The interface the socket is bound to, or -1 when it is unbound or its interface was removed.
    int boundIndex() const;

    // Lets in only what filter passes from now on; frames already in the ring stay.
    Status attach(const SocketFilter& filter);
    // Replaces the ring by one of this geometry; the frames in the old one are dropped. No reader may be at work.
    Status rebuildRing(const ReceiveRing::Geometry& geometry);

    // Whether the socket asks the interface to pass up every frame on its link; the kernel forgets the ask when the
    // socket closes, whoever closes it.
    Status setPromiscuous(bool on);
    // Whether the kernel passes this socket the frames the host sends on the bound interface.
    Status setOutgoingFrames(bool on);
    // The bound interface's MAC address now.
    Status macAddress(std::uint8_t (&address)[6]) const;

    // Sends one frame as given; blocks while the socket's send buffer is full.
    Status send(const void* frame, std::size_t size);
    // One frame of a run that sendRun() sends: its bytes, which stay the caller's.
    struct OutgoingFrame {
        const void* bytes;
        std::size_t size;
    };
    // Sends the first frames of count in one system call (at most kMostFramesPerSend), in their order, as send()
    // would each; *sent tells how many went. Fails only when the first did not go: the first that did not go
    // after others is left for the next call, which then tells why.
    Status sendRun(const OutgoingFrame* frames, std::size_t count, std::size_t* sent);
    static constexpr std::size_t kMostFramesPerSend = 64;
    // Sends one frame as send() does, asking the kernel for its software transmit stamp, and waits a short while for
    // that stamp: *stampNs is the time the kernel handed the frame to the interface (real-time nanoseconds), or 0
    // when no stamp came in that time (an interface that does not stamp, or one that stamps later).
    Status sendStamped(const void* frame, std::size_t size, std::uint64_t* stampNs);

    enum class Wake { Readable, ErrorPending, Cancelled, TimedOut, Failed };
    // Waits until the ring may hold a frame, a socket error is pending, cancel is signalled or timeoutMs passes
    // (-1 waits without limit).
    Wake wait(const CancelEvent* cancel, int timeoutMs) const { return waitOn(fd_, cancel, timeoutMs); }
    // The same wait on a packet socket's descriptor, for a thread that holds the number but not the socket.
    static Wake waitOn(int fd, const CancelEvent* cancel, int timeoutMs);
    // The pending socket error (SO_ERROR, cleared by reading it), or 0. Transmit stamps waiting are taken too: while
    // one waits, every wait on the socket would end at once.
    int takeError();
    // The kernel's counts since the last call: frames that passed the filter (those dropped included) and frames
    // dropped for want of room in the ring.
    Status takeStatistics(std::uint64_t* received, std::uint64_t* dropped);

    ReceiveRing& ring() { return ring_; }
    int fd() const { return fd_; }

private:
    explicit PacketSocket(int fd) : fd_(fd) {}
    // Empties the socket's own queue, where frames go while it has no ring, so that a wait is not woken by them.
    void dropQueued();
    // Adds or drops (option) the socket's promiscuous membership of the interface; false with errno set.
    bool changeMembership(int interfaceIndex, int option);
    // The number the kernel gives the next stamped frame; it numbers them afresh after a failed stamped send.
    bool nextStampNumber(std::uint32_t* number);
    // The stamp of the frame of that number, waiting up to kStampWaitMs for it; 0 when none came.
    std::uint64_t awaitStamp(std::uint32_t number);
    // Moves the stamps waiting in the error queue into those remembered, up to the wanted one when one is given,
    // with stampMutex_ held; how many it took.
    int takeStampsLocked(const std::uint32_t* wanted = nullptr);
    // The remembered stamp of that number, or 0; with stampMutex_ held.
    std::uint64_t rememberedStampLocked(std::uint32_t number) const;

    struct TransmitStamp {
        std::uint32_t number = 0;
        std::uint64_t ns = 0;
    };
    // Enough for the frames still on their way when a writer looks for its own.
    static constexpr std::size_t kRememberedStamps = 8;

    int fd_;
    int promiscuousIndex_ = -1;  // the interface the socket holds promiscuous, or -1
    ReceiveRing ring_;
    // Held over a stamped send and its numbering, so that the count numbers the frames as the kernel does.
    std::mutex sendMutex_;
    bool stampsNumbered_ = false;  // the socket numbers its stamps from stampsSent_
    std::uint32_t stampsSent_ = 0;
    std::mutex stampMutex_;
    TransmitStamp stamps_[kRememberedStamps];
    // Whether the interface has stamped in time so far; one that did not is not waited for again until a stamp came.
    bool stampsCome_ = true;
    // Set once stamps were asked for: until then no error queue is looked at.
    std::atomic<bool> stampsAsked_{false};
    // Signalled when a reader took stamps, so that a writer waiting for its own looks again; made with the first
    // stamped send, before stampsAsked_ is set.
    std::unique_ptr<CancelEvent> stampsTaken_;
};

}  // namespace ndisuio
}  // namespace platform
