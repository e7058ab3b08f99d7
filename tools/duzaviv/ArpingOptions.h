#pragma once

#include <string>
#include <vector>

#include "OptionTable.h"

namespace duzaviv {

// What `duzaviv arping` was asked to do; addresses are in their canonical text, empty when not given.
struct ArpingOptions {
    enum class Mode { Probe, DuplicateDetection, UnsolicitedRequest, UnsolicitedReply };

    static constexpr unsigned int kDefaultIntervalMs = 1000;
    static constexpr unsigned int kLongestWaitMs = 3600 * 1000;
    static constexpr unsigned long kLargestCount = 1000000000;

    bool help = false;
    bool version = false;
    std::string adapter;
    unsigned long count = 0;  // 0: until interrupted
    unsigned int deadlineMs = 0;  // 0: none
    unsigned int intervalMs = kDefaultIntervalMs;
    std::string source;
    Mode mode = Mode::Probe;
    bool keepBroadcasting = false;  // -b
    bool quitOnFirstReply = false;  // -f, and duplicate address detection
    bool quiet = false;
    std::string destination;

    // Throws UsageError on anything it cannot take.
    static ArpingOptions parse(const std::vector<std::string>& arguments);
    static std::string usage();
    static const OptionTable& table();
};

}  // namespace duzaviv
