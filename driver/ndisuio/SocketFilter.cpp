#include "driver/ndisuio/SocketFilter.h"

#include <linux/if_packet.h>
#include <sys/socket.h>

#include <cerrno>

#include "driver/ndisuio/Ethernet.h"

namespace platform {
namespace ndisuio {
namespace {

// The largest snap length a filter can return: the frame is kept whole.
constexpr std::uint32_t kWholeFrame = 0xFFFFFFFFu;
constexpr std::uint32_t kNothing = 0;
constexpr std::uint32_t kEtherTypeOffset = ethernet::kEtherTypeOffset;

sock_filter statement(std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; }

sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t ifTrue, std::uint8_t ifFalse) {
    return sock_filter{code, ifTrue, ifFalse, k};
}

std::vector<sock_filter> keepWhole() { return {statement(BPF_RET | BPF_K, kWholeFrame)}; }

}  // namespace

SocketFilter::SocketFilter(std::vector<sock_filter> test, std::vector<sock_filter> tail) : test_(std::move(test)) {
    program_ = test_;
    program_.insert(program_.end(), tail.begin(), tail.end());
}

SocketFilter SocketFilter::everyEtherType() { return SocketFilter({}, keepWhole()); }

SocketFilter SocketFilter::nothing() { return SocketFilter({}, {statement(BPF_RET | BPF_K, kNothing)}); }

SocketFilter SocketFilter::etherType(std::uint16_t etherType) {
    // Jump offsets count the instructions skipped after the jump.
    return SocketFilter(
        {
            /* 0 */ statement(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_VLAN_TAG_PRESENT)),
            /* 1 */ jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 2, 0),
            /* 2 */ statement(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_VLAN_TPID)),
            /* 3 */ statement(BPF_JMP | BPF_JA, 1),
            /* 4 */ statement(BPF_LD | BPF_H | BPF_ABS, kEtherTypeOffset),
            /* 5 */ jump(BPF_JMP | BPF_JEQ | BPF_K, etherType, 1, 0),
            /* 6 */ statement(BPF_RET | BPF_K, kNothing),
        },
        keepWhole());
}

SocketFilter SocketFilter::followedBy(const std::vector<sock_filter>& program) const {
    return SocketFilter(test_, program);
}

SocketFilter SocketFilter::ownFramesOnly() const {
    std::vector<sock_filter> test = {
        /* 0 */ statement(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)),
        /* 1 */ jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OTHERHOST, 0, 1),
        /* 2 */ statement(BPF_RET | BPF_K, kNothing),
    };
    test.insert(test.end(), test_.begin(), test_.end());
    return SocketFilter(test, std::vector<sock_filter>(program_.begin() + static_cast<std::ptrdiff_t>(test_.size()),
                                                       program_.end()));
}

int SocketFilter::attachTo(int socket) const {
    sock_fprog program = {static_cast<unsigned short>(program_.size()), const_cast<sock_filter*>(program_.data())};
    return setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0 ? 0 : errno;
}

}  // namespace ndisuio
}  // namespace platform
