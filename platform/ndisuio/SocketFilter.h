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
    // Frame lengths as the kernel counts them, from the destination address on, a VLAN tag it took out not counted.
    struct Lengths {
        static constexpr std::uint32_t kUnlimited = 0xFFFFFFFFu;
        std::uint32_t shortest = 0;
        std::uint32_t longest = kUnlimited;
    };

    // Frames of these lengths, whatever their EtherType.
    static SocketFilter everyEtherType(Lengths lengths);
    // Frames of these lengths whose EtherType (host order) is etherType; for a frame whose VLAN tag the kernel has
    // taken out, the tag's TPID is the EtherType, as on the wire.
    static SocketFilter etherType(std::uint16_t etherType, Lengths lengths);

    // SO_ATTACH_FILTER, replacing any earlier program; the errno, or 0.
    int attachTo(int socket) const;

    const std::vector<sock_filter>& instructions() const { return program_; }

private:
    explicit SocketFilter(std::vector<sock_filter> program) : program_(std::move(program)) {}
    // The length checks, then the body, then the two returns; a body's jumps count from the start of the body.
    static SocketFilter assemble(Lengths lengths, std::vector<sock_filter> body);

    std::vector<sock_filter> program_;
};

}  // namespace ndisuio
}  // namespace platform
