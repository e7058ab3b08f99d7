#include "Latency.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "BenchFrames.h"
#include "CpuPair.h"
#include "CpuTime.h"
#include "RawLink.h"

namespace driver_bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing_support::CpuPair;
using testing_support::Netns;

// The flood's source: an address of its own, so that only the probes come from the peer's.
constexpr char kFloodSource[] = "02:00:5e:10:00:99";
constexpr std::size_t kFrameSize = BenchFrames::kSmallest;
constexpr std::size_t kSourceOffset = 6;
constexpr std::size_t kMacBytes = 6;
constexpr std::chrono::seconds kReaderPatience{3};
constexpr std::chrono::milliseconds kMarkerInterval{20};
constexpr std::chrono::seconds kMarkerLimit{10};
constexpr double kNanosecondsPerMicrosecond = 1000;

std::uint64_t realTimeNs() {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Sleeps, then spins, until the deadline: the senders' pace is the benchmark's, not the library's.
void waitUntil(Clock::time_point deadline) {
    const auto ahead = deadline - Clock::now();
    if (ahead > std::chrono::microseconds(200)) std::this_thread::sleep_for(ahead - std::chrono::microseconds(100));
    while (Clock::now() < deadline) {
    }
}

}  // namespace

double LatencyFigures::quantile(double q) const {
    if (microseconds.empty()) return 0;
    std::vector<double> sorted(microseconds);
    std::sort(sorted.begin(), sorted.end());
    const std::size_t index = std::min(sorted.size() - 1, static_cast<std::size_t>(std::floor(q * sorted.size())));
    return sorted[index];
}

Latency::Latency(const Netns& netns, int probes, bool flood) : netns_(netns), probes_(probes), flood_(flood) {}

LatencyFigures Latency::measure(const MakeReader& make) const {
    LatencyFigures figures;
    std::atomic<bool> readerReady{false};
    std::atomic<bool> readerDone{false};
    std::atomic<bool> probesDone{false};
    std::atomic<double> senderCpu{0};
    double readerCpu = 0;
    const duzAviv::Packet probe = BenchFrames::flood(netns_.peer().mac, netns_.local().mac, kFrameSize);
    const std::vector<unsigned char> probeSource(probe.getData() + kSourceOffset,
                                                 probe.getData() + kSourceOffset + kMacBytes);

    std::thread reader([&] {
        const CpuPair::Pin measuredCpu(CpuPair::Role::Measured);
        Netns::Enter inside(netns_.local());
        ReadOne readOne = make();
        readerReady = true;
        if (readOne) {
            const double cpuBefore = CpuTime::thread();
            Clock::time_point lastFrame = Clock::now();
            for (;;) {
                const unsigned char* frame = nullptr;
                std::uint64_t arrivalNs = 0;
                const long got = readOne(&frame, &arrivalNs);
                const std::uint64_t returnedNs = realTimeNs();
                if (got < 0) break;
                if (got == 0) {
                    if (Clock::now() - lastFrame > kReaderPatience) break;
                    continue;
                }
                lastFrame = Clock::now();
                const std::size_t length = static_cast<std::size_t>(got);
                if (BenchFrames::isMarker(frame, length)) {
                    figures.completed = true;
                    break;
                }
                ++figures.framesRead;
                const bool fromProber =
                    length >= kSourceOffset + kMacBytes &&
                    std::equal(probeSource.begin(), probeSource.end(), frame + kSourceOffset);
                if (fromProber && BenchFrames::isFlood(frame, length) && returnedNs >= arrivalNs) {
                    figures.microseconds.push_back(static_cast<double>(returnedNs - arrivalNs) /
                                                   kNanosecondsPerMicrosecond);
                }
            }
            readerCpu = CpuTime::thread() - cpuBefore;
        }
        readerDone = true;
        readOne = nullptr;
    });
    // Bounded: the reader says it is ready once its make() returned.
    while (!readerReady) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const double processBefore = CpuTime::process();
    std::thread flooder;
    if (flood_) {
        flooder = std::thread([&] {
            Netns::Enter inside(netns_.peer());
            RawLink link(netns_.peer().iface);
            const duzAviv::Packet flood = BenchFrames::flood(kFloodSource, netns_.local().mac, kFrameSize);
            const double cpuBefore = CpuTime::thread();
            Clock::time_point next = Clock::now();
            while (!probesDone) {
                link.send(flood.getData(), flood.getSize());
                next += kFloodInterval;
                waitUntil(next);
            }
            senderCpu = senderCpu + (CpuTime::thread() - cpuBefore);
        });
    }
    std::thread prober([&] {
        const CpuPair::Pin peerCpu(CpuPair::Role::Peer);
        Netns::Enter inside(netns_.peer());
        RawLink link(netns_.peer().iface);
        const duzAviv::Packet marker = BenchFrames::marker(netns_.peer().mac, netns_.local().mac, kFrameSize);
        const double cpuBefore = CpuTime::thread();
        Clock::time_point next = Clock::now() + kProbeInterval;
        for (int i = 0; i < probes_; ++i) {
            waitUntil(next);
            link.send(probe.getData(), probe.getSize());
            next += kProbeInterval;
        }
        probesDone = true;
        senderCpu = senderCpu + (CpuTime::thread() - cpuBefore);
        const Clock::time_point giveUp = Clock::now() + kMarkerLimit;
        while (!readerDone && Clock::now() < giveUp) {
            link.send(marker.getData(), marker.getSize());
            std::this_thread::sleep_for(kMarkerInterval);
        }
    });
    prober.join();
    if (flooder.joinable()) flooder.join();
    reader.join();
    const double processCpu = CpuTime::process() - processBefore - senderCpu;
    if (figures.framesRead > 0) {
        figures.processCpuNsPerFrame = processCpu / figures.framesRead;
        figures.threadCpuNsPerFrame = readerCpu / figures.framesRead;
    }
    return figures;
}

}  // namespace driver_bench
