#include "FilterExpression.h"

#include <pcap/pcap.h>

#include <memory>

#include "ToolError.h"

namespace duzaviv {

namespace {

constexpr int kOptimize = 1;

struct DeadHandleCloser {
    void operator()(pcap_t* handle) const { pcap_close(handle); }
};

}  // namespace

FilterExpression::FilterExpression(const std::string& text, std::uint32_t snapLength) {
    if (text.find_first_not_of(" \t") == std::string::npos) return;
    // A handle that captures nothing: libpcap compiles for its link type and snapshot length.
    std::unique_ptr<pcap_t, DeadHandleCloser> handle(pcap_open_dead(DLT_EN10MB, static_cast<int>(snapLength)));
    if (!handle) throw ToolError(kExitFailure, "libpcap could not set up its filter compiler");
    std::unique_ptr<bpf_program> program(new bpf_program{});
    if (pcap_compile(handle.get(), program.get(), text.c_str(), kOptimize, PCAP_NETMASK_UNKNOWN) != 0) {
        throw ToolError(kExitFailure, "bad filter expression '" + text + "': " + pcap_geterr(handle.get()));
    }
    program_ = program.release();
}

FilterExpression::~FilterExpression() {
    if (program_ == nullptr) return;
    pcap_freecode(program_);
    delete program_;
}

bool FilterExpression::matches(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length) const {
    if (program_ == nullptr) return true;
    return bpf_filter(program_->bf_insns, frame, length, captured) != 0;
}

const bpf_insn* FilterExpression::instructions() const { return program_ == nullptr ? nullptr : program_->bf_insns; }

unsigned int FilterExpression::count() const { return program_ == nullptr ? 0 : program_->bf_len; }

}  // namespace duzaviv
