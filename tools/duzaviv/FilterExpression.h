#pragma once

#include <cstdint>
#include <string>

struct bpf_program;
struct bpf_insn;

namespace duzaviv {

// A filter expression as tcpdump takes it ("icmp and host 198.18.0.2"), compiled by libpcap into a classic BPF
// program for Ethernet frames. An empty expression lets every frame through and has no program.
class FilterExpression {
public:
    // Throws ToolError (exit status 2) with libpcap's reason when the expression does not compile.
    FilterExpression(const std::string& text, std::uint32_t snapLength);
    ~FilterExpression();
    FilterExpression(const FilterExpression&) = delete;
    FilterExpression& operator=(const FilterExpression&) = delete;

    bool empty() const { return program_ == nullptr; }
    // Runs the program here, on a frame of length bytes of which captured are at frame.
    bool matches(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length) const;

    // The program's instructions, in the layout the kernel's socket filters take.
    const bpf_insn* instructions() const;
    unsigned int count() const;

private:
    bpf_program* program_ = nullptr;
};

}  // namespace duzaviv
