#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <vector>

namespace platform {
namespace ndisuio {

// A classic BPF program that the kernel runs on every frame before it reaches a packet socket's ring, so a filter
// change needs no protocol rebind (which would wait for an RCU grace period).
class SocketFilter {
public:
    // Every frame, whatever its EtherType.
    static SocketFilter everyEtherType();
    // Frames whose EtherType (host order) is etherType; for a frame whose VLAN tag the kernel has taken out, the
    // tag's TPID is the EtherType, as on the wire.
    static SocketFilter etherType(std::uint16_t etherType);
    // No frame at all: set while a ring is emptied of what an older filter let in.
    static SocketFilter nothing();

    // This filter's test, then the caller's program on what passed it: a frame must pass both. The program is
    // taken as it is (its jumps are relative, so they need no change); the kernel checks it when it is attached.
    SocketFilter followedBy(const std::vector<sock_filter>& program) const;
    // This filter for the frames addressed to the interface (its own, broadcast and multicast) only: those the
    // kernel marks as another host's are refused first, as an adapter's own filter refuses them.
    SocketFilter ownFramesOnly() const;

    // SO_ATTACH_FILTER, replacing any earlier program; the errno, or 0.
    int attachTo(int socket) const;

private:
    SocketFilter(std::vector<sock_filter> test, std::vector<sock_filter> tail);

    // Instructions that fall through for a wanted frame and return 0 for the rest; empty when all are wanted.
    std::vector<sock_filter> test_;
    std::vector<sock_filter> program_;
};

}  // namespace ndisuio
}  // namespace platform
