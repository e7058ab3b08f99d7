#include "WriteLayers.h"

#include <algorithm>
#include <thread>

#include "BenchFrames.h"
#include "CpuPair.h"
#include "CpuTime.h"
#include "Median.h"

using bench_support::median;

namespace driver_bench {
namespace {

using testing_support::CpuPair;
using testing_support::Netns;

}  // namespace

std::vector<WriteLayers::Cost> WriteLayers::measure(const Netns& netns, std::size_t frameSize,
                                                    std::uint64_t framesPerRound, int rounds,
                                                    const std::vector<Layer>& layers) {
    std::vector<std::vector<double>> perRound(layers.size());
    std::thread([&] {
        const CpuPair::Pin measuredCpu(CpuPair::Role::Measured);
        Netns::Enter inside(netns.local());
        duzAviv::Packet frame = BenchFrames::flood(netns.local().mac, netns.peer().mac, frameSize);
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t i = 0; i < layers.size(); ++i) {
                // Made afresh for each round and gone after it: a plain or pcap socket receives a copy of every
                // frame that the other sockets on the adapter send, so it must not be there while another writes.
                Flood::WriteOne writeOne = layers[i].make();
                if (!writeOne) continue;
                const double before = CpuTime::thread();
                for (std::uint64_t n = 0; n < framesPerRound; ++n) writeOne(frame);
                perRound[i].push_back((CpuTime::thread() - before) / static_cast<double>(framesPerRound));
            }
        }
    }).join();
    std::vector<Cost> costs;
    for (std::size_t i = 0; i < layers.size(); ++i) costs.push_back({layers[i].name, median(perRound[i])});
    return costs;
}

}  // namespace driver_bench
