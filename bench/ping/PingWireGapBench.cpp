// The round trip duzaviv ping and iputils ping print, less the same exchange's request out to reply in as tcpdump
// stamps them on the local adapter, per reply: its median for each, on-link and through a router namespace, taking
// turns in the same run. Arguments: [rounds] [exchanges per run] (defaults 2 and 50), at -i 0.2.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Netns.h"
#include "PingTimes.h"
#include "Process.h"
#include "RoundTrips.h"
#include "RoutedNetns.h"
#include "TempDir.h"
#include "Tshark.h"

namespace {

using ping_bench::printedTimes;
using ping_bench::RoundTrips;
using ping_bench::wireTimes;
using testing_support::Netns;
using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::RoutedNetns;
using testing_support::TempDir;
using testing_support::Tshark;

constexpr std::chrono::milliseconds kRunTimeout{120000};
constexpr double kGapGoalUs = 2.0;  // duzaviv's median printed-minus-wire at most this
const char kInterval[] = "0.2";

// Where the pings go: the local end to capture on and the address to ping.
struct Route {
    const char* name;
    Netns& pair;
    const Netns::End& local;
    std::string target;
};

class PingWireGapBench {
public:
    PingWireGapBench() : tool_{"env", "DUZAVIV_MACHINE=" + machine_.file("root"), DUZAVIV_TOOL} {}

    void compare(const Route& route, int rounds, int exchanges) {
        RoundTrips ours;
        RoundTrips theirs;
        for (int round = 0; round < rounds; ++round) {
            // Taking turns, each round starting with the other one.
            const bool oursFirst = round % 2 == 0;
            measure(route, oursFirst, exchanges, oursFirst ? ours : theirs);
            measure(route, !oursFirst, exchanges, oursFirst ? theirs : ours);
        }
        const double ourGap = ours.median();
        const double theirGap = theirs.median();
        std::printf("%-9s printed minus wire, median: duzaviv %6.1f us (%zu replies), iputils %6.1f us (%zu replies), "
                    "difference %6.1f us, goal duzaviv <= %.0f us %s\n",
                    route.name, ourGap, ours.count(), theirGap, theirs.count(), theirGap - ourGap, kGapGoalUs,
                    ours.count() > 0 && ourGap <= kGapGoalUs ? "met" : "NOT MET");
        std::fflush(stdout);
    }

    Netns& onLink() { return onLink_; }
    RoutedNetns& routed() { return routed_; }

private:
    void measure(const Route& route, bool duzaviv, int exchanges, RoundTrips& gaps) {
        const std::string count = std::to_string(exchanges);
        std::vector<std::string> argv;
        if (duzaviv) {
            argv = tool_;
            argv.insert(argv.end(), {"ping", "-I", route.local.iface, "-c", count, "-i", kInterval, route.target});
        } else {
            argv = {"ping", "-I", route.local.iface, "-c", count, "-i", kInterval, route.target};
        }
        const std::string pcap = scratch_.file("run" + std::to_string(runs_++) + ".pcap");
        const pid_t capture =
            route.pair.startCapture(route.local, pcap, "icmp", {"--time-stamp-precision=nano"});
        const ProcessResult result = route.pair.run(route.local, argv, kRunTimeout);
        if (capture > 0) route.pair.stop(capture);
        if (!result.ok()) std::fprintf(stderr, "a run failed: %s\n", result.describe().c_str());
        if (capture <= 0) return;
        const std::map<int, double> wire = wireTimes(pcap);
        for (const auto& [sequence, us] : printedTimes(result.out)) {
            const auto onWire = wire.find(sequence);
            if (onWire != wire.end()) gaps.add(us - onWire->second);
        }
    }

    TempDir machine_{"duzaviv-ping-wire-gap-bench"};
    TempDir scratch_{"duzaviv-ping-wire-gap-bench-pcap"};
    Netns onLink_;
    RoutedNetns routed_;
    std::vector<std::string> tool_;
    int runs_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string reason;
    if (!Netns::available(&reason) || !Process::isInPath("ping") || !Tshark::available(&reason)) {
        std::printf("ping_wire_gap_bench needs root, network namespaces, iputils ping and tshark: %s\n",
                    reason.c_str());
        return 0;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2;
    const int exchanges = argc > 2 ? std::atoi(argv[2]) : 50;
    PingWireGapBench bench;
    std::printf("duzaviv ping and iputils ping -i %s -c %d, %d rounds each, taking turns\n", kInterval, exchanges,
                rounds);
    Netns& onLink = bench.onLink();
    bench.compare(Route{"on-link", onLink, onLink.local(), onLink.peer().ipv4}, rounds, exchanges);
    RoutedNetns& routed = bench.routed();
    bench.compare(Route{"off-link", routed.nearPair(), routed.local(), routed.far().ipv4}, rounds, exchanges);
    return 0;
}
