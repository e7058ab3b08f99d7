#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace duzaviv {

// What `duzaviv capture` was asked to do.
struct CaptureOptions {
    static constexpr unsigned long kLargestCount = 1000000000;

    bool help = false;
    std::string adapter;
    bool filtered = false;
    std::uint16_t etherType = 0;
    unsigned long count = 0;  // 0: until interrupted
    std::string file;         // empty: one line per frame on standard output

    static CaptureOptions parse(const std::vector<std::string>& arguments);
    static const char* usage();
};

}  // namespace duzaviv
