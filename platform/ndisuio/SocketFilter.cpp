#include "platform/ndisuio/SocketFilter.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform {
namespace ndisuio {
namespace {

// The largest snap length a filter can return: the frame is kept whole.
constexpr std::uint32_t kWholeFrame = 0xFFFFFFFFu;
constexpr std::uint32_t kNothing = 0;
constexpr std::uint32_t kEtherTypeOffset = 12;
// A jump target that assemble() replaces with the distance to the rejecting return; no real jump is this long.
constexpr std::uint8_t kToReject = 0xFF;

sock_filter statement(std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; }

sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t ifTrue, std::uint8_t ifFalse) {
    return sock_filter{code, ifTrue, ifFalse, k};
}

}  // namespace

SocketFilter SocketFilter::everyEtherType(Lengths lengths) { return assemble(lengths, {}); }

SocketFilter SocketFilter::etherType(std::uint16_t etherType, Lengths lengths) {
    // Jump offsets count the instructions skipped after the jump; kToReject is patched to reach the last return.
    return assemble(lengths, {
        /* 0 */ statement(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_VLAN_TAG_PRESENT)),
        /* 1 */ jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 2, 0),
        /* 2 */ statement(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_VLAN_TPID)),
        /* 3 */ statement(BPF_JMP | BPF_JA, 1),
        /* 4 */ statement(BPF_LD | BPF_H | BPF_ABS, kEtherTypeOffset),
        /* 5 */ jump(BPF_JMP | BPF_JEQ | BPF_K, etherType, 0, kToReject),
    });
}

SocketFilter SocketFilter::assemble(Lengths lengths, std::vector<sock_filter> body) {
    std::vector<sock_filter> program;
    program.push_back(statement(BPF_LD | BPF_W | BPF_LEN, 0));
    if (lengths.shortest > 0) program.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, lengths.shortest, 0, kToReject));
    if (lengths.longest != Lengths::kUnlimited) {
        program.push_back(jump(BPF_JMP | BPF_JGT | BPF_K, lengths.longest, kToReject, 0));
    }
    program.insert(program.end(), body.begin(), body.end());
    program.push_back(statement(BPF_RET | BPF_K, kWholeFrame));
    program.push_back(statement(BPF_RET | BPF_K, kNothing));
    const std::size_t reject = program.size() - 1;
    for (std::size_t i = 0; i < reject; ++i) {
        sock_filter& instruction = program[i];
        if (instruction.jt == kToReject) instruction.jt = static_cast<std::uint8_t>(reject - i - 1);
        if (instruction.jf == kToReject) instruction.jf = static_cast<std::uint8_t>(reject - i - 1);
    }
    return SocketFilter(std::move(program));
}

int SocketFilter::attachTo(int socket) const {
    sock_fprog program = {static_cast<unsigned short>(program_.size()), const_cast<sock_filter*>(program_.data())};
    return setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0 ? 0 : errno;
}

}  // namespace ndisuio
}  // namespace platform
