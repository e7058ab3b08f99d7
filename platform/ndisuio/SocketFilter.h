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
    // Frames whose EtherType (host order) is etherType; for a frame whose VLAN tag the kernel has taken out, the
    // tag's TPID is the EtherType, as on the wire.
    static SocketFilter etherType(std::uint16_t etherType);

    // SO_ATTACH_FILTER, replacing any earlier program; the errno, or 0.
    int attachTo(int socket) const;

    const std::vector<sock_filter>& instructions() const { return program_; }

private:
    explicit SocketFilter(std::vector<sock_filter> program) : program_(std::move(program)) {}

    std::vector<sock_filter> program_;
};

}  // namespace ndisuio
}  // namespace platform
