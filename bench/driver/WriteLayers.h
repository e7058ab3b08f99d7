#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Flood.h"
#include "Netns.h"

namespace driver_bench {

// Where a write's CPU goes: each layer of the write path in turn, from send() on a plain socket up to WritePacket,
// beside pcap_inject, on one thread kept on one CPU, in rounds that take turns, so that the difference between two
// rows is what the layers between them cost. Nothing reads the frames: the peer's stack drops them.
class WriteLayers {
public:
    struct Layer {
        std::string name;
        Flood::MakeWriter make;  // called on the writing thread, inside the local namespace, before each round
    };
    struct Cost {
        std::string name;
        double cpuNsPerFrame = 0;  // the writing thread's, median over the rounds
    };

    static std::vector<Cost> measure(const testing_support::Netns& netns, std::size_t frameSize,
                                     std::uint64_t framesPerRound, int rounds, const std::vector<Layer>& layers);
};

}  // namespace driver_bench
