#include "FilterExpression.h"

#include <linux/filter.h>
#if DUZAVIV_TOOL_HAS_LIBPCAP
#include <pcap/pcap.h>
#endif

#include <memory>

#include "ToolError.h"
#include "contract/Ethernet.h"

namespace duzaviv {

namespace {

#if DUZAVIV_TOOL_HAS_LIBPCAP
constexpr int kOptimize = 1;
constexpr std::uint32_t kKeepWhole = 0xFFFFFFFF;
#endif
constexpr std::size_t kEtherTypeOffset = 12;
// The tag protocol identifiers of 802.1Q, 802.1ad and the older QinQ.
constexpr std::uint16_t kTagProtocols[] = {contract::ethernet::kEtherTypeVlan, 0x88A8, 0x9100};

#if DUZAVIV_TOOL_HAS_LIBPCAP
struct DeadHandleCloser {
    void operator()(pcap_t* handle) const { pcap_close(handle); }
};
#endif

}  // namespace

FilterExpression::FilterExpression(const std::string& text, std::uint32_t snapLength) {
    if (text.find_first_not_of(" \t") == std::string::npos) return;
#if DUZAVIV_TOOL_HAS_LIBPCAP
    // A handle that captures nothing: libpcap compiles for its link type and snapshot length.
    std::unique_ptr<pcap_t, DeadHandleCloser> handle(pcap_open_dead(DLT_EN10MB, static_cast<int>(snapLength)));
    if (!handle) throw ToolError(kExitFailure, "libpcap could not set up its filter compiler");
    std::unique_ptr<bpf_program> program(new bpf_program{});
    if (pcap_compile(handle.get(), program.get(), text.c_str(), kOptimize, PCAP_NETMASK_UNKNOWN) != 0) {
        throw ToolError(kExitFailure, "bad filter expression '" + text + "': " + pcap_geterr(handle.get()));
    }
    program_ = program.release();
#else
    (void)snapLength;
    throw ToolError(kExitFailure, "filter expressions are compiled by libpcap, and this duzaviv was built without it; "
                                  "build it with libpcap-dev installed");
#endif
}

FilterExpression::~FilterExpression() {
#if DUZAVIV_TOOL_HAS_LIBPCAP
    if (program_ == nullptr) return;
    pcap_freecode(program_);
    delete program_;
#endif
}

bool FilterExpression::matches(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length) const {
    if (program_ == nullptr) return true;
#if DUZAVIV_TOOL_HAS_LIBPCAP
    return bpf_filter(program_->bf_insns, frame, length, captured) != 0;
#else
    (void)frame;
    (void)captured;
    (void)length;
    return true;
#endif
}

std::vector<duzAviv::FilterInstruction> FilterExpression::kernelProgram() const {
    if (program_ == nullptr) return {};
#if DUZAVIV_TOOL_HAS_LIBPCAP
    // Jump offsets count the instructions skipped after the jump: a frame without a tag goes on to the program.
    std::vector<duzAviv::FilterInstruction> program = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<unsigned int>(SKF_AD_OFF + SKF_AD_VLAN_TAG_PRESENT)},
        {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 0},
        {BPF_RET | BPF_K, 0, 0, kKeepWhole},
    };
    for (unsigned int i = 0; i < program_->bf_len; ++i) {
        const bpf_insn& instruction = program_->bf_insns[i];
        program.push_back({instruction.code, instruction.jt, instruction.jf, instruction.k});
    }
    return program;
#else
    return {};
#endif
}

bool FilterExpression::secondLook(const std::uint8_t* frame, std::uint32_t captured) {
    if (captured < kEtherTypeOffset + 2) return false;
    const std::uint16_t type = static_cast<std::uint16_t>((frame[kEtherTypeOffset] << 8) | frame[kEtherTypeOffset + 1]);
    for (std::uint16_t tagProtocol : kTagProtocols) {
        if (type == tagProtocol) return true;
    }
    return false;
}

}  // namespace duzaviv
