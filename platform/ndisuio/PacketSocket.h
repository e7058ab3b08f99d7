#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/internal/CallDepth.h"
#include "platform/internal/SystemCall.h"
#include "platform/ndisuio/ReceiveRing.h"
#include "platform/ndisuio/SocketFilter.h"
#include "platform/ndisuio/Status.h"

namespace platform {
namespace ndisuio {

class CancelEvent;

// One AF_PACKET raw socket with its receive ring. It is opened with protocol 0, so it sees nothing until bind(),
// and it never sees frames sent out of the interface (its own or anyone's). Closing it costs the caller an RCU grace
// period, so sockets live in the SocketPool between uses.
class PacketSocket {
public:
    // A socket in the calling thread's network namespace with a ring whose slots hold frames of this MTU.
    static Status open(std::uint32_t mtu, std::unique_ptr<PacketSocket>* socket);
    ~PacketSocket();
    PacketSocket(const PacketSocket&) = delete;
    PacketSocket& operator=(const PacketSocket&) = delete;

    // Binds to every EtherType on the interface; a socket is bound once in its life.
    Status bind(int interfaceIndex);
    // The interface the socket is bound to, or -1 when it is unbound or its interface was removed.
    int boundIndex() const;

    Status attach(const SocketFilter& filter);
    Status detachFilter();

    // Sends one frame as given; blocks while the socket's send buffer is full.
    PLATFORM_FLAT Status send(const void* frame, std::size_t size);

    enum class Wake { Readable, ErrorPending, Cancelled, TimedOut, Failed };
    // Waits until the ring may hold a frame, a socket error is pending, cancel is signalled or timeoutMs passes
    // (-1 waits without limit).
    Wake wait(const CancelEvent* cancel, int timeoutMs) const;
    // The pending socket error (SO_ERROR, cleared by reading it), or 0.
    int takeError();

    ReceiveRing& ring() { return ring_; }
    const ReceiveRing& ring() const { return ring_; }
    int fd() const { return fd_; }

private:
    explicit PacketSocket(int fd) : fd_(fd) {}
    Status configure(std::uint32_t mtu);

    int fd_;
    ReceiveRing ring_;
};

Status PacketSocket::send(const void* frame, std::size_t size) {
    const long sent = SystemCall::send(fd_, frame, size);
    if (sent < 0) return statusFromErrno(static_cast<int>(-sent));
    return static_cast<std::size_t>(sent) == size ? Status::Ok : Status::SystemError;
}

}  // namespace ndisuio
}  // namespace platform
