#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "Netns.h"

namespace driver_bench {

// One reader's account of probe frames sent one at a time from the peer, alone or beside a flood.
struct LatencyFigures {
    std::vector<double> microseconds;  // from each probe's arrival (the kernel's time) to the return of its read
    std::uint64_t framesRead = 0;      // probes and flood frames
    double processCpuNsPerFrame = 0;   // every thread but the senders'
    double threadCpuNsPerFrame = 0;    // the reading thread's own
    bool completed = false;            // the reader saw the end marker

    double median() const { return quantile(0.5); }
    double p99() const { return quantile(0.99); }
    double quantile(double q) const;
};

// Probes from the peer's address at a steady pace to a reader on the local end, which must read everything that
// comes; with a flood, 60-byte frames of the same EtherType come at the same time from another address, at a pace
// a reader keeps up with. The reader reports each frame's arrival time as the kernel stamped it.
class Latency {
public:
    // One read: the frame's length with *frame at its first byte and *arrivalNs the kernel's time of it (real-time
    // clock), 0 when none came in the reader's own time-out, -1 when the reader cannot go on.
    using ReadOne = std::function<long(const unsigned char** frame, std::uint64_t* arrivalNs)>;
    using MakeReader = std::function<ReadOne()>;

    static constexpr int kDefaultProbes = 1000;
    static constexpr std::chrono::microseconds kProbeInterval{1000};
    static constexpr std::chrono::microseconds kFloodInterval{20};

    Latency(const testing_support::Netns& netns, int probes, bool flood);
    LatencyFigures measure(const MakeReader& make) const;

private:
    const testing_support::Netns& netns_;
    int probes_;
    bool flood_;
};

}  // namespace driver_bench
