// duzaviv ping against iputils ping to the same peer in the same run, taking turns: the round trips each prints at
// three intervals, beside the frames' own times on the wire, and the wall time of a single exchange from start to
// end beside the floor program's, and the wall time of a flood of 2000. Arguments: [rounds] [exchanges at -i 1]
// [flood rounds] [another duzaviv, its library beside it, which then floods in the same turns] (defaults 3, 10, 5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Netns.h"
#include "PingTimes.h"
#include "Process.h"
#include "RoundTrips.h"
#include "TempDir.h"
#include "Tshark.h"

namespace {

using ping_bench::printedTimes;
using ping_bench::RoundTrips;
using ping_bench::wireTimes;
using testing_support::Netns;
using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::TempDir;
using testing_support::Tshark;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRunTimeout{300000};
constexpr double kAverageGoal = 1.2;        // duzaviv's avg at most this many times iputils'
constexpr double kFloorGoal = 1.3;          // -c 1 with --dst-mac at most this many times the floor program's wall time
constexpr double kArpAllowanceMs = 30.0;    // -c 1 with ARP at most this much more than with --dst-mac
constexpr int kWallRounds = 10;
constexpr double kFloodGoal = 1.5;          // ping -f -c 2000 at most this many times iputils' wall time
constexpr int kFloodRounds = 5;
// Where each program's runs are in the flood's turns; another build, when given, comes after them.
constexpr std::size_t kOursKind = 0;
constexpr std::size_t kIputilsKind = 1;
constexpr std::size_t kFloorKind = 2;
const char kFloodCount[] = "2000";

struct Cadence {
    const char* interval;
    int exchanges;
};

struct Figures {
    RoundTrips printed;
    RoundTrips wire;
    int belowWire = 0;  // replies printed shorter than their own frames took on the wire
    double mostBelowUs = 0;
    int runs = 0;
};

class PingToolBench {
public:
    PingToolBench() : tool_{"env", "DUZAVIV_MACHINE=" + machine_.file("root"), DUZAVIV_TOOL} {}

    void roundTrips(const Cadence& cadence, int rounds) {
        Figures ours;
        Figures theirs;
        for (int round = 0; round < rounds; ++round) {
            // Taking turns, and each round starting with the other one, so that neither always runs first.
            const bool oursFirst = round % 2 == 0;
            measure(oursFirst ? ours : theirs, oursFirst, cadence);
            measure(oursFirst ? theirs : ours, !oursFirst, cadence);
        }
        const double ratio = theirs.printed.mean() > 0 ? ours.printed.mean() / theirs.printed.mean() : 0;
        std::printf("-i %-5s %5zu replies  duzaviv avg %7.1f us min %6.1f  |  iputils avg %7.1f us min %6.1f  |  "
                    "wire min %6.1f  |  avg ratio %.2f (goal <= %.1f) %s; below their wire time: %d (by at most %.1f "
                    "us)\n",
                    cadence.interval, ours.printed.count(), ours.printed.mean(), ours.printed.minimum(),
                    theirs.printed.mean(), theirs.printed.minimum(), ours.wire.minimum(), ratio, kAverageGoal,
                    ratio > 0 && ratio <= kAverageGoal ? "met" : "NOT MET", ours.belowWire, ours.mostBelowUs);
        std::fflush(stdout);
    }

    void wallTimes() {
        std::vector<double> iputils;
        std::vector<double> direct;
        std::vector<double> arp;
        std::vector<double> cached;
        std::vector<double> floor;
        Netns::Enter inside(pair_.local());
        for (int round = 0; round < kWallRounds; ++round) {
            iputils.push_back(wall({"ping", "-c", "1", pair_.peer().ipv4}));
            floor.push_back(wall(floorArgv()));
            direct.push_back(wall(ours({"-c", "1", "--dst-mac", pair_.peer().mac})));
            // The kernel's neighbour cache holds the peer after iputils' run; emptied, duzaviv asks by ARP itself.
            cached.push_back(wall(ours({"-c", "1"})));
            Process::run({"ip", "neigh", "flush", "dev", pair_.local().iface});
            arp.push_back(wall(ours({"-c", "1"})));
        }
        const double iputilsMs = medianOf(iputils);
        const double directMs = medianOf(direct);
        const double arpMs = medianOf(arp);
        const double floorMs = medianOf(floor);
        std::printf("-c 1 wall time, median of %d: duzaviv with the peer in the kernel's neighbour cache %.1f ms\n",
                    kWallRounds, medianOf(cached));
        std::printf("-c 1 wall time, median of %d: iputils %.1f ms, the floor (ping_floor) %.1f ms, duzaviv --dst-mac "
                    "%.1f ms (%.2f times the floor, goal <= %.1f) %s, duzaviv with ARP %.1f ms (%.1f ms more, goal "
                    "<= %.0f) %s\n",
                    kWallRounds, iputilsMs, floorMs, directMs, directMs / floorMs, kFloorGoal,
                    directMs <= kFloorGoal * floorMs ? "met" : "NOT MET", arpMs, arpMs - directMs, kArpAllowanceMs,
                    arpMs - directMs <= kArpAllowanceMs ? "met" : "NOT MET");
    }

    // ping -f -c 2000, taking turns: the wall time of the whole run, and the flood itself as each summary's "time";
    // beside them the least program that makes one exchange through a packet socket with a ring (ping_floor), the
    // fixed cost any such connection pays, and another duzaviv build when one is given.
    void flood(int rounds, const std::string& other) {
        std::vector<FloodKind> kinds = {
            FloodKind(ours({"-f", "-c", kFloodCount})),
            FloodKind({"ping", "-I", pair_.local().iface, "-f", "-c", kFloodCount, pair_.peer().ipv4}),
            FloodKind(floorArgv()),
        };
        if (!other.empty()) kinds.emplace_back(ours({"-f", "-c", kFloodCount}, other));
        Netns::Enter inside(pair_.local());
        for (int round = 0; round < rounds; ++round) {
            // Each round starts with another kind, so that none always runs first.
            for (std::size_t turn = 0; turn < kinds.size(); ++turn) {
                FloodKind& kind = kinds[(static_cast<std::size_t>(round) + turn) % kinds.size()];
                std::string output;
                kind.wall.push_back(wall(kind.argv, &output));
                kind.flood.push_back(summaryTime(output));
            }
        }
        const FloodKind& duzaviv = kinds[kOursKind];
        const FloodKind& iputils = kinds[kIputilsKind];
        const double theirWall = medianOf(iputils.wall);
        const double wallRatio = medianOf(duzaviv.wall) / theirWall;
        std::printf("-f -c %s, median of %d: wall time duzaviv %.1f ms, iputils %.1f ms (ratio %.2f, goal <= %.1f) %s; "
                    "the flood itself (the summary's time) duzaviv %.0f ms, iputils %.0f ms (ratio %.2f)\n",
                    kFloodCount, rounds, medianOf(duzaviv.wall), theirWall, wallRatio, kFloodGoal,
                    wallRatio <= kFloodGoal ? "met" : "NOT MET", medianOf(duzaviv.flood), medianOf(iputils.flood),
                    medianOf(duzaviv.flood) / medianOf(iputils.flood));
        const double floorMs = medianOf(kinds[kFloorKind].wall);
        std::printf("  a ring's fixed cost alone (ping_floor: socket, ring, bind, one exchange, close) %.1f ms, %.2f "
                    "times iputils' flood\n",
                    floorMs, floorMs / theirWall);
        if (!other.empty()) {
            const FloodKind& theOther = kinds.back();
            std::printf("  %s: wall time %.1f ms (ratio %.2f), the flood itself %.0f ms\n", other.c_str(),
                        medianOf(theOther.wall), medianOf(theOther.wall) / theirWall, medianOf(theOther.flood));
        }
        std::fflush(stdout);
    }

private:
    // The "time Nms" of ping's summary line.
    static double summaryTime(const std::string& output) {
        const std::size_t at = output.find("% packet loss, time ");
        return at == std::string::npos ? 0 : std::strtod(output.c_str() + at + 20, nullptr);
    }

    // The least program that makes one exchange through a packet socket with a ring, to the peer.
    std::vector<std::string> floorArgv() const {
        return {PING_FLOOR, pair_.local().iface, pair_.local().mac, pair_.peer().mac, pair_.local().ipv4,
                pair_.peer().ipv4};
    }

    // A flood's runs of one program, taking turns with the others.
    struct FloodKind {
        explicit FloodKind(std::vector<std::string> command) : argv(std::move(command)) {}
        std::vector<std::string> argv;
        std::vector<double> wall;
        std::vector<double> flood;  // the summary's time; 0 for a program that prints none
    };

    // This build's tool, or another one with its library beside it.
    std::vector<std::string> ours(const std::vector<std::string>& options, const std::string& other = "") const {
        const std::string folder = other.substr(0, other.rfind('/') + 1);
        std::vector<std::string> argv =
            other.empty() ? tool_
                          : std::vector<std::string>{"env", "LD_LIBRARY_PATH=" + folder,
                                                     "DUZAVIV_MACHINE=" + machine_.file("root"), other};
        argv.insert(argv.end(), {"ping", "-I", pair_.local().iface});
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(pair_.peer().ipv4);
        return argv;
    }

    void measure(Figures& figures, bool duzaviv, const Cadence& cadence) {
        std::vector<std::string> argv;
        if (duzaviv) {
            argv = ours({"-c", std::to_string(cadence.exchanges), "-i", cadence.interval});
        } else {
            argv = {"ping", "-I", pair_.local().iface, "-c", std::to_string(cadence.exchanges), "-i",
                    cadence.interval, pair_.peer().ipv4};
        }
        const std::string pcap = scratch_.file("run" + std::to_string(runs_++) + ".pcap");
        const pid_t capture = pair_.startCapture(pair_.local(), pcap, "icmp");
        const ProcessResult result = pair_.run(pair_.local(), argv, kRunTimeout);
        if (capture > 0) pair_.stop(capture);
        if (!result.ok()) std::fprintf(stderr, "a run failed: %s\n", result.describe().c_str());
        const std::map<int, double> printed = printedTimes(result.out);
        const std::map<int, double> wire = capture > 0 ? wireTimes(pcap) : std::map<int, double>();
        for (const auto& [sequence, us] : printed) {
            figures.printed.add(us);
            const auto onWire = wire.find(sequence);
            if (onWire == wire.end()) continue;
            figures.wire.add(onWire->second);
            // Both are printed to the microsecond.
            if (us + 1.0 < onWire->second) {
                ++figures.belowWire;
                if (onWire->second - us > figures.mostBelowUs) figures.mostBelowUs = onWire->second - us;
            }
        }
        ++figures.runs;
    }

    static double wall(const std::vector<std::string>& argv, std::string* output = nullptr) {
        const Clock::time_point start = Clock::now();
        const ProcessResult result = Process::run(argv, kRunTimeout);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!result.ok()) std::fprintf(stderr, "a run failed: %s\n", result.describe().c_str());
        if (output != nullptr) *output = result.out;
        return ms;
    }

    static double medianOf(std::vector<double> values) {
        RoundTrips sorted;
        for (double value : values) sorted.add(value);
        return sorted.median();
    }

    TempDir machine_{"duzaviv-ping-tool-bench"};
    TempDir scratch_{"duzaviv-ping-tool-bench-pcap"};
    Netns pair_;
    std::vector<std::string> tool_;
    int runs_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string reason;
    if (!Netns::available(&reason) || !Process::isInPath("ping") || !Tshark::available(&reason)) {
        std::printf("ping_tool_bench needs root, network namespaces, iputils ping and tshark: %s\n", reason.c_str());
        return 0;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int slowExchanges = argc > 2 ? std::atoi(argv[2]) : 10;
    const int floodRounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : kFloodRounds;
    const std::string other = argc > 4 ? argv[4] : "";
    PingToolBench bench;
    std::printf("duzaviv ping and iputils ping to the same peer, %d rounds each, taking turns\n", rounds);
    for (const Cadence& cadence : {Cadence{"1", slowExchanges}, Cadence{"0.2", 5 * slowExchanges},
                                   Cadence{"0.01", 20 * slowExchanges}}) {
        bench.roundTrips(cadence, rounds);
    }
    bench.wallTimes();
    bench.flood(floodRounds, other);
    return 0;
}
