#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "duzAviv/NdisDriver.h"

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

    // The program for the driver to run in the kernel. The kernel takes a frame's VLAN tag off before the program
    // sees it, where libpcap's offline program expects it in the frame: so a tagged frame is let through there and
    // judged here (secondLook), once the driver has put its tag back; every other frame is judged in the kernel.
    std::vector<duzAviv::FilterInstruction> kernelProgram() const;
    // True for a frame that the kernel let through unjudged, which matches() must judge.
    static bool secondLook(const std::uint8_t* frame, std::uint32_t captured);

private:
    bpf_program* program_ = nullptr;
};

}  // namespace duzaviv
