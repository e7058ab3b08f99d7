#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/internal/CallDepth.h"
#include "platform/internal/SystemCall.h"
#include "platform/ndisuio/FrameRings.h"
#include "platform/ndisuio/SocketFilter.h"
#include "platform/ndisuio/Status.h"

namespace platform {
namespace ndisuio {

class CancelEvent;

// A handle's two AF_PACKET raw sockets on one interface, each with its receive ring: one takes the frames that fit a
// short slot, the other the longer ones and the writes. Each one's socket filter lets in only its own lengths, so every
// frame reaches exactly one ring. They are opened with protocol 0, so they see nothing until bind(), and they never see
// frames sent out of the interface (their own or anyone's). Closing a socket costs the caller an RCU grace period, so
// they live in the SocketPool between uses.
class PacketSocket {
public:
    static constexpr std::size_t kSockets = 2;

    // Sockets in the calling thread's network namespace whose rings hold frames of this MTU.
    static Status open(std::uint32_t mtu, std::unique_ptr<PacketSocket>* socket);
    ~PacketSocket();
    PacketSocket(const PacketSocket&) = delete;
    PacketSocket& operator=(const PacketSocket&) = delete;

    // Binds to every EtherType on the interface; the sockets are bound once in their life.
    Status bind(int interfaceIndex);
    // The interface the sockets are bound to, or -1 when they are unbound or their interface was removed.
    int boundIndex() const;

    // Only frames of this EtherType (host order) from now on; frames already in the rings stay.
    Status filterEtherType(std::uint16_t etherType);
    // Frames of every EtherType from now on.
    Status acceptEveryEtherType();

    // Sends one frame as given; blocks while the socket's send buffer is full.
    PLATFORM_FLAT Status send(const void* frame, std::size_t size);

    enum class Wake { Readable, ErrorPending, Cancelled, TimedOut, Failed };
    // Waits until a ring may hold a frame, a socket error is pending, cancel is signalled or timeoutMs passes
    // (-1 waits without limit).
    Wake wait(const CancelEvent* cancel, int timeoutMs) const;
    // The pending socket error (SO_ERROR, cleared by reading it) of either socket, or 0.
    int takeError();

    FrameRings& rings() { return rings_; }
    const FrameRings& rings() const { return rings_; }
    // The socket that sends, for the interface's ioctls.
    int fd() const { return fd_; }
    // Both sockets, for a wait elsewhere: readable when their ring may hold a frame.
    std::array<int, kSockets> fds() const { return {fd_, shortFd_}; }

private:
    PacketSocket(int fd, int shortFd) : fd_(fd), shortFd_(shortFd) {}
    static Status configure(int fd, ReceiveRing& ring, const ReceiveRing::Geometry& geometry);
    // The lengths each socket lets in, and the filters for them.
    SocketFilter::Lengths longLengths() const;
    SocketFilter::Lengths shortLengths() const;
    Status attach(const SocketFilter& longFilter, const SocketFilter& shortFilter);

    int fd_;
    int shortFd_;
    FrameRings rings_;
};

Status PacketSocket::send(const void* frame, std::size_t size) {
    const long sent = SystemCall::send(fd_, frame, size);
    if (sent < 0) return statusFromErrno(static_cast<int>(-sent));
    return static_cast<std::size_t>(sent) == size ? Status::Ok : Status::SystemError;
}

}  // namespace ndisuio
}  // namespace platform
