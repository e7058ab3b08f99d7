#include "FilterExpression.h"

#include <linux/filter.h>
#if DUZAVIV_TOOL_HAS_LIBPCAP
#include <pcap/pcap.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "SignalFlag.h"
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

// What a compile gave: the instructions, or libpcap's reason when the expression does not compile.
struct Compiled {
    std::vector<bpf_insn> program;
    std::string error;
};

Compiled compileHere(const std::string& text, std::uint32_t snapLength) {
    // A handle that captures nothing: libpcap compiles for its link type and snapshot length.
    std::unique_ptr<pcap_t, DeadHandleCloser> handle(pcap_open_dead(DLT_EN10MB, static_cast<int>(snapLength)));
    if (!handle) throw ToolError(kExitFailure, "libpcap could not set up its filter compiler");
    bpf_program program{};
    Compiled compiled;
    if (pcap_compile(handle.get(), &program, text.c_str(), kOptimize, PCAP_NETMASK_UNKNOWN) != 0) {
        compiled.error = pcap_geterr(handle.get());
        return compiled;
    }
    compiled.program.assign(program.bf_insns, program.bf_insns + program.bf_len);
    pcap_freecode(&program);
    return compiled;
}

bool writeAll(int fd, const void* bytes, std::size_t size) {
    const char* from = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = write(fd, from, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        from += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The child's answer on its pipe: a flag (1: a program, 0: libpcap's reason), then the instructions or the text.
[[noreturn]] void compileInChild(int answer, pid_t parent, const std::string& text, std::uint32_t snapLength) {
    // Nothing outlives the tool: a child whose parent died (SIGKILL) ends too, also when it died before this call.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(EXIT_FAILURE);
    try {
        const Compiled compiled = compileHere(text, snapLength);
        const char flag = compiled.error.empty() ? 1 : 0;
        const bool sent = writeAll(answer, &flag, 1) &&
                          (flag ? writeAll(answer, compiled.program.data(), compiled.program.size() * sizeof(bpf_insn))
                                : writeAll(answer, compiled.error.data(), compiled.error.size()));
        _exit(sent ? EXIT_SUCCESS : EXIT_FAILURE);
    } catch (...) {
        _exit(EXIT_FAILURE);
    }
}

// Reads the child's whole answer, waiting on the pipe and on the stop signals at once; false when a signal came.
bool readAnswer(int answer, std::string* bytes) {
    char piece[4096];
    for (;;) {
        if (!SignalFlag::waitForDescriptor(answer, POLLIN)) return false;
        const ssize_t got = read(answer, piece, sizeof piece);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        bytes->append(piece, static_cast<std::size_t>(got));
    }
}

// libpcap's compiler cannot be interrupted, and an expression may keep its optimiser busy for seconds: so it runs in
// a child, which a stop signal ends at once. Where no child can be started, the compile runs here.
Compiled compileApart(const std::string& text, std::uint32_t snapLength) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return compileHere(text, snapLength);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return compileHere(text, snapLength);
    }
    if (child == 0) {
        close(pipeEnds[0]);
        compileInChild(pipeEnds[1], parent, text, snapLength);
    }
    close(pipeEnds[1]);
    std::string answer;
    const bool whole = readAnswer(pipeEnds[0], &answer);
    close(pipeEnds[0]);
    if (!whole) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!whole) throw StopSignalled();
    const bool answered = WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS && !answer.empty();
    if (!answered) throw ToolError(kExitFailure, "libpcap's filter compiler failed");
    Compiled compiled;
    if (answer[0] == 0) {
        compiled.error = answer.substr(1);
        return compiled;
    }
    if ((answer.size() - 1) % sizeof(bpf_insn) != 0) throw ToolError(kExitFailure, "libpcap's filter compiler failed");
    compiled.program.resize((answer.size() - 1) / sizeof(bpf_insn));
    std::memcpy(compiled.program.data(), answer.data() + 1, answer.size() - 1);
    return compiled;
}
#endif

}  // namespace

FilterExpression::FilterExpression(const std::string& text, std::uint32_t snapLength) {
    if (text.find_first_not_of(" \t") == std::string::npos) return;
#if DUZAVIV_TOOL_HAS_LIBPCAP
    const Compiled compiled = compileApart(text, snapLength);
    if (!compiled.error.empty()) throw ToolError(kExitFailure, "bad filter expression '" + text + "': " + compiled.error);
    // Kept in the form libpcap frees, so that the program is released as libpcap's own.
    std::unique_ptr<bpf_program> program(new bpf_program{});
    const std::size_t size = compiled.program.size() * sizeof(bpf_insn);
    program->bf_insns = static_cast<bpf_insn*>(std::malloc(size > 0 ? size : 1));
    if (program->bf_insns == nullptr) throw std::bad_alloc();
    if (size > 0) std::memcpy(program->bf_insns, compiled.program.data(), size);
    program->bf_len = static_cast<unsigned int>(compiled.program.size());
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
