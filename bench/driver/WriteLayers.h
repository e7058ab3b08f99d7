#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Netns.h"

namespace driver_bench {

// Where a write's CPU goes: each layer of the write path in turn, from send() on a plain socket up to WritePacket,
// beside pcap_inject, on one thread kept on one CPU, in rounds that take turns, so that the difference between two
// rows is what the layers between them cost. Nothing reads the frames: the peer's stack drops them.
class WriteLayers {
public:
    struct Layer {
        std::string name;
        double cpuNsPerFrame = 0;  // the writing thread's, median over the rounds
    };

    static std::vector<Layer> measure(const testing_support::Netns& netns, std::size_t frameSize,
                                      std::uint64_t framesPerRound, int rounds);
};

}  // namespace driver_bench
