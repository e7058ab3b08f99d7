/*
 * Measures ICMP echo round trips between the two ends of a namespace pair: through the duzAviv
 * classes, through a raw socket, and as whole ping programs report them. The in-process benchmarks
 * enter the local end, open their sender, run untimed warm-up exchanges and then time each
 * exchange by hand; the program benchmarks parse printed times instead. ready() must succeed
 * before bench is used, since it makes that shared object. report() files each finished series
 * there under a name, and main prints the summary from those names before deleting it.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Netns.h"
#include "Process.h"
#include "RawSocketPing.h"
#include "RoundTrips.h"
#include "TempDir.h"
#include "duzAviv/NdisPing.h"

namespace {

using ping_bench::RawSocketPing;
using ping_bench::RoundTrips;
using testing_support::Netns;
using testing_support::ProcessResult;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int kExchanges = 1000;
constexpr int kWarmUpExchanges = 10;
constexpr unsigned int kReplyTimeoutMs = 1000;
constexpr unsigned short kEtherTypeIPv4 = 0x0800;
constexpr unsigned int kDataSize = RawSocketPing::kDataSize;
// The interval of the two ping programs, in seconds: short enough for 1000 exchanges in a few seconds.
const char kProgramInterval[] = "0.005";
constexpr std::chrono::milliseconds kProgramTimeout{120000};
constexpr double kGoalRatio = 2.0;

// One namespace pair and machine root for the whole run, made at first need.
struct Bench {
    TempDir machine{"duzaviv-ping-bench"};
    Netns pair;
    // Ordered by name, which is also the order of the summary's rows; a second report under one
    // name replaces the first.
    std::map<std::string, RoundTrips> results;
};
Bench* bench = nullptr;

// On false the state already carries the error, so the caller only has to return. Later calls
// reuse the bench made by the first, which lets runProgram call this again after its caller did.
bool ready(benchmark::State& state) {
    std::string reason;
    if (!Netns::available(&reason)) {
        state.SkipWithError(reason.c_str());
        return false;
    }
    if (bench == nullptr) {
        bench = new Bench();
        // The final 1 overwrites a DUZAVIV_MACHINE inherited from the shell, so the run uses its
        // own temporary root. It is set before a benchmark makes its first driver.
        setenv("DUZAVIV_MACHINE", bench->machine.file("root").c_str(), 1);
    }
    return true;
}

// Expects microseconds in trips. A benchmark that fails returns before this call, so it leaves no
// new row in the summary.
void report(benchmark::State& state, const std::string& name, const RoundTrips& trips) {
    state.counters["median_us"] = trips.median();
    state.counters["p99_us"] = trips.percentile(0.99);
    state.counters["exchanges"] = double(trips.count());
    bench->results[name] = trips;
}

void PingSend(benchmark::State& state) {
    if (!ready(state)) return;
    const Netns::End& local = bench->pair.local();
    const Netns::End& peer = bench->pair.peer();
    // Entered before the driver is made, because a socket belongs to the namespace its thread is
    // in at creation. Being declared first, it is also destroyed after the driver and ping.
    Netns::Enter inside(local);
    duzAviv::NdisDriver driver(false, false, true);
    if (!driver.BindToDevice(local.iface.c_str()) || !driver.SetEthType(kEtherTypeIPv4)) {
        state.SkipWithError("cannot bind an NdisDriver to the namespace's adapter");
        return;
    }
    duzAviv::Ping ping{duzAviv::Ping::DriverHandle(&driver)};
    const std::vector<unsigned char> data(kDataSize, 0xA5);
    unsigned short sequence = 0;
    auto exchange = [&] {
        // The sequence is raised before use, so warm-up takes 1 to 10 and the timed exchanges 11
        // to 1010, far below the wrap after 65535.
        ping.Send(local.mac.c_str(), peer.mac.c_str(), local.ipv4.c_str(), peer.ipv4.c_str(), data.data(), kDataSize,
                  kReplyTimeoutMs, 1, ++sequence);
        return ping.ReceivedResponse();
    };
    for (int i = 0; i < kWarmUpExchanges; ++i) exchange();
    RoundTrips trips;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const bool answered = exchange();
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        // The library wants seconds here, while trips wants microseconds: 0.00005 s is added below
        // as 50.
        state.SetIterationTime(elapsed.count());
        if (!answered) {
            state.SkipWithError("an exchange went unanswered");
            return;
        }
        trips.add(elapsed.count() * 1e6);
    }
    report(state, "Ping::Send", trips);
}
BENCHMARK(PingSend)->Iterations(kExchanges)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same exchange through one NdisDriver on one thread, without Ping's receive thread: what the driver's write and
// time-out read cost by themselves.
void DriverWriteThenRead(benchmark::State& state) {
    if (!ready(state)) return;
    const Netns::End& local = bench->pair.local();
    const Netns::End& peer = bench->pair.peer();
    Netns::Enter inside(local);
    duzAviv::NdisDriver driver(false, false, true);
    if (!driver.BindToDevice(local.iface.c_str()) || !driver.SetEthType(kEtherTypeIPv4)) {
        state.SkipWithError("cannot bind an NdisDriver to the namespace's adapter");
        return;
    }
    const std::vector<unsigned char> data(kDataSize, 0xA5);
    unsigned short sequence = 0;
    auto exchange = [&] {
        duzAviv::Packet request;
        request.CreateICMPEchoRequest(local.mac.c_str(), peer.mac.c_str(), local.ipv4.c_str(), peer.ipv4.c_str(), 2,
                                      ++sequence, data.data(), kDataSize);
        duzAviv::Packet reply(request.getSize());
        driver.WritePacket(request, 0);
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
        while (Clock::now() < deadline) {
            // A packet that does not match is dropped and the loop reads again. The type test
            // matters because the request has the same sequence number but type 8. A read begun
            // just before the deadline gets the full time-out again, so an unanswered exchange can
            // last nearly two seconds.
            if (driver.ReadPacket(reply, kReplyTimeoutMs) > 0 && reply.getICMPEchoSequenceNumber() == sequence &&
                reply.getICMPType() == 0) {
                return true;
            }
        }
        return false;
    };
    for (int i = 0; i < kWarmUpExchanges; ++i) exchange();
    RoundTrips trips;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const bool answered = exchange();
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        if (!answered) {
            state.SkipWithError("an exchange went unanswered");
            return;
        }
        trips.add(elapsed.count() * 1e6);
    }
    report(state, "NdisDriver write+read", trips);
}
BENCHMARK(DriverWriteThenRead)->Iterations(kExchanges)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The yardstick for printSummary's ratio: the same steps and timing as PingSend, with the raw
// socket class in place of Ping and its driver.
void HandWrittenRawPing(benchmark::State& state) {
    if (!ready(state)) return;
    const Netns::End& local = bench->pair.local();
    const Netns::End& peer = bench->pair.peer();
    Netns::Enter inside(local);
    RawSocketPing ping({local.iface, local.mac, peer.mac, local.ipv4, peer.ipv4});
    std::uint16_t sequence = 0;
    for (int i = 0; i < kWarmUpExchanges; ++i) ping.exchange(++sequence, kReplyTimeoutMs);
    RoundTrips trips;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const bool answered = ping.exchange(++sequence, kReplyTimeoutMs);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        if (!answered) {
            state.SkipWithError("an exchange went unanswered");
            return;
        }
        trips.add(elapsed.count() * 1e6);
    }
    report(state, "hand-written raw socket", trips);
}
BENCHMARK(HandWrittenRawPing)->Iterations(kExchanges)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A ping program's own reported times over kExchanges exchanges; one iteration is the whole run.
void runProgram(benchmark::State& state, const std::string& name, std::vector<std::string> argv) {
    if (!ready(state)) return;
    RoundTrips trips;
    for (auto _ : state) {
        const ProcessResult result = bench->pair.run(bench->pair.local(), argv, kProgramTimeout);
        trips = RoundTrips::fromPingOutput(result.out);
        // One lost reply leaves 999 times and fails the benchmark, rather than giving a median
        // over fewer samples.
        if (!result.ok() || trips.count() != static_cast<std::size_t>(kExchanges)) {
            state.SkipWithError((name + " did not get every reply: " + result.describe()).c_str());
            return;
        }
    }
    report(state, name, trips);
}

void DuzavivPingReported(benchmark::State& state) {
    // Called here as well as in runProgram because the argument list below already reads
    // bench->pair.
    if (!ready(state)) return;
    const Netns::End& local = bench->pair.local();
    runProgram(state, "duzaviv ping",
               {DUZAVIV_TOOL, "ping", "-I", local.iface, "-c", std::to_string(kExchanges), "-i", kProgramInterval,
                bench->pair.peer().ipv4});
}
BENCHMARK(DuzavivPingReported)->Iterations(1)->Unit(benchmark::kMillisecond);

void IputilsPingReported(benchmark::State& state) {
    if (!testing_support::Process::isInPath("ping")) {
        state.SkipWithError("iputils ping is not installed (apt-get install iputils-ping)");
        return;
    }
    if (!ready(state)) return;
    const Netns::End& local = bench->pair.local();
    runProgram(state, "iputils ping",
               {"ping", "-I", local.iface, "-c", std::to_string(kExchanges), "-i", kProgramInterval,
                bench->pair.peer().ipv4});
}
BENCHMARK(IputilsPingReported)->Iterations(1)->Unit(benchmark::kMillisecond);

void printSummary() {
    if (bench == nullptr) return;
    std::printf("\nRound trips over %d exchanges (microseconds)\n", kExchanges);
    std::printf("%-26s %10s %10s\n", "", "median", "p99");
    for (const auto& [name, trips] : bench->results) {
        std::printf("%-26s %10.1f %10.1f\n", name.c_str(), trips.median(), trips.percentile(0.99));
    }
    // These keys must match the names PingSend and HandWrittenRawPing pass to report(). If either
    // was filtered out or failed, the table stands without a ratio; the median test prevents a
    // division by zero.
    const auto send = bench->results.find("Ping::Send");
    const auto raw = bench->results.find("hand-written raw socket");
    if (send == bench->results.end() || raw == bench->results.end() || raw->second.median() <= 0) return;
    // Medians of 60 and 40 microseconds give 1.50 and meet the goal; 90 and 40 give 2.25 and do
    // not.
    const double ratio = send->second.median() / raw->second.median();
    std::printf("Ping::Send median / hand-written median = %.2f (goal: at most %.1f) %s\n", ratio, kGoalRatio,
                ratio <= kGoalRatio ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize takes the library's own flags out of argv, so whatever is left is unknown and
    // ends the program before a benchmark runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    delete bench;
    return 0;
}
