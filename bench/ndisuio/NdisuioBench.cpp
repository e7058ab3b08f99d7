#include <net/if.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ChannelRead.h"
#include "DeviceClient.h"
#include "DriverService.h"
#include "EthernetFrames.h"
#include "FrameFlood.h"
#include "Netns.h"
#include "contract/NdisuioIoctl.h"
#include "driver/ndisuio/PacketChannel.h"
#include "driver/ndisuio/PacketSocket.h"

namespace {

using ndisuio_bench::FloodResult;
using ndisuio_bench::FrameFlood;
using ndisuio_bench::RawSocket;
using ndisuio_tests::Bytes;
using ndisuio_tests::DeviceClient;
using ndisuio_tests::DriverService;
using testing_support::Netns;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFloodFrames60 = 300000;
constexpr std::uint64_t kFloodFrames1514 = 100000;
constexpr DWORD kReadTimeoutMs = 1000;
constexpr int kPcapTimeoutMs = 10;
constexpr int kBoundHandles = 64;
// Each read figure is the median of this many floods: one flood's figure moves by half between runs here.
constexpr int kReadRepetitions = 5;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::uint16_t kFilterType = ndisuio_tests::kExperimentalA;

// A value from one run of a benchmark, with that run's iteration count: where Google Benchmark chooses the count, it
// first makes a few short runs to size the run that it reports, and only the reported runs count.
struct RunValue {
    benchmark::IterationCount iterations;
    double value;
};

// One namespace pair and running driver service for the whole run.
struct Bench {
    Netns pair;
    DriverService service;
    std::map<std::string, std::vector<RunValue>> figures;  // every run's value, by figure
    std::map<std::size_t, int> pairedRuns;  // by frame size, so that each size's pairs take turns
};
Bench* bench = nullptr;

std::uint64_t floodFrames(std::size_t size) { return size <= ndisuio_tests::kMinimumFrame ? kFloodFrames60 : kFloodFrames1514; }

std::string key(const std::string& what, std::size_t size) { return what + "/" + std::to_string(size); }

DWORD bindLocal(DeviceClient& client) {
    Netns::Enter inside(bench->pair.local());
    const DWORD bound = client.bind(ndisuio_tests::utf16(bench->pair.local().iface));
    return bound != ERROR_SUCCESS ? bound : client.setEtherType(kFilterType);
}

pcap_t* openPcap(const Netns::End& end, bool immediate) {
    Netns::Enter inside(end);
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* pcap = pcap_create(end.iface.c_str(), error);
    if (pcap == nullptr) return nullptr;
    pcap_set_immediate_mode(pcap, immediate ? 1 : 0);
    pcap_set_timeout(pcap, kPcapTimeoutMs);
    if (pcap_activate(pcap) < 0) {
        pcap_close(pcap);
        return nullptr;
    }
    return pcap;
}

// Writes --------------------------------------------------------------------------------------------------------

void record(const benchmark::State& state, const std::string& figure, double value) {
    bench->figures[figure].push_back({state.max_iterations, value});
}

// The values of a figure's reported runs: those with the most iterations.
std::vector<double> reportedValues(const std::string& figure) {
    const std::vector<RunValue>& runs = bench->figures[figure];
    benchmark::IterationCount most = 0;
    for (const RunValue& run : runs) most = std::max(most, run.iterations);
    std::vector<double> values;
    for (const RunValue& run : runs) {
        if (run.iterations == most) values.push_back(run.value);
    }
    return values;
}

double median(const std::string& figure) {
    std::vector<double> values = reportedValues(figure);
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Write>
void writeLoop(benchmark::State& state, const std::string& name, Write write) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const Bytes frame = FrameFlood::floodFrame(bench->pair, size);
    std::uint64_t failed = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (!write(frame)) ++failed;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds > 0) record(state, key(name, size), static_cast<double>(state.iterations()) / seconds);
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Write_Device_Blocking(benchmark::State& state) {
    DeviceClient client(false);
    bindLocal(client);
    writeLoop(state, "write.device.blocking", [&client](const Bytes& frame) {
        DWORD written = 0;
        return WriteFile(client.handle(), frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr) != FALSE;
    });
}

// As the library's time-out write: the connection's one event for every write, the wait, the result.
void BM_Write_Device_Overlapped(benchmark::State& state) {
    DeviceClient client(true);
    bindLocal(client);
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    writeLoop(state, "write.device.overlapped", [&client, event](const Bytes& frame) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event;
        DWORD written = 0;
        WriteFile(client.handle(), frame.data(), static_cast<DWORD>(frame.size()), &written, &overlapped);
        return WaitForSingleObject(event, kReadTimeoutMs) == WAIT_OBJECT_0 &&
               GetOverlappedResult(client.handle(), &overlapped, &written, FALSE);
    });
    CloseHandle(event);
}

void BM_Write_PcapInject(benchmark::State& state) {
    pcap_t* pcap = openPcap(bench->pair.local(), true);
    if (pcap == nullptr) return state.SkipWithError("pcap_activate failed");
    writeLoop(state, "write.pcap_inject", [pcap](const Bytes& frame) {
        return pcap_inject(pcap, frame.data(), frame.size()) == static_cast<int>(frame.size());
    });
    pcap_close(pcap);
}

void BM_Write_Send(benchmark::State& state) {
    RawSocket socket(bench->pair.local());
    writeLoop(state, "write.send", [&socket](const Bytes& frame) {
        return send(socket.fd(), frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
    });
}

// Reads ---------------------------------------------------------------------------------------------------------

void report(benchmark::State& state, const std::string& name, const FloodResult& result) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    state.counters["sent"] = static_cast<double>(result.sent);
    state.counters["received"] = static_cast<double>(result.received);
    state.counters["lost"] = static_cast<double>(result.sent - std::min(result.sent, result.received));
    state.counters["cpu_ns_per_frame"] = result.readerCpuNsPerFrame;
    const double sleepsPer1k = result.received > 0 ? 1000.0 * static_cast<double>(result.readerSleeps) /
                                                         static_cast<double>(result.received)
                                                   : 0;
    state.counters["sleeps_per_1k_frames"] = sleepsPer1k;
    record(state, key(name + ".sleeps_per_1k", size), sleepsPer1k);
    record(state, key(name + ".lost", size), static_cast<double>(result.sent - std::min(result.sent, result.received)));
    record(state, key(name + ".cpu_ns", size), result.readerCpuNsPerFrame);
}

// One flood of frames of that size, read one by one with readOne until its end marker.
template <typename ReadOne>
FloodResult readFlood(std::size_t size, ReadOne readOne) {
    return FrameFlood::run(bench->pair, size, floodFrames(size), [&readOne] {
        std::uint64_t received = 0;
        const std::uint8_t* frame = nullptr;
        std::size_t length = 0;
        while (readOne(&frame, &length)) {
            if (FrameFlood::isMarker(frame, length)) break;
            ++received;
        }
        return received;
    });
}

template <typename ReadOne>
void floodRead(benchmark::State& state, const std::string& name, ReadOne readOne) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) report(state, name, readFlood(size, readOne));
}

// A blocking ReadFile for each frame.
auto blockingReads(const DeviceClient& client, Bytes& buffer) {
    return [&client, &buffer](const std::uint8_t** frame, std::size_t* length) {
        DWORD count = 0;
        if (!ReadFile(client.handle(), buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) return false;
        *frame = buffer.data();
        *length = count;
        return true;
    };
}

// As the library's time-out read: the connection's one event for every read, the wait, the result.
auto overlappedReads(const DeviceClient& client, Bytes& buffer, HANDLE event) {
    return [&client, &buffer, event](const std::uint8_t** frame, std::size_t* length) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event;
        DWORD count = 0;
        if (!ReadFile(client.handle(), buffer.data(), static_cast<DWORD>(buffer.size()), &count, &overlapped) &&
            GetLastError() == ERROR_IO_PENDING) {
            if (WaitForSingleObject(event, kReadTimeoutMs) == WAIT_TIMEOUT) CancelIo(client.handle());
            if (!GetOverlappedResult(client.handle(), &overlapped, &count, TRUE)) return false;
        }
        *frame = buffer.data();
        *length = count;
        return true;
    };
}

void BM_Read_Device_Blocking(benchmark::State& state) {
    DeviceClient client(false);
    bindLocal(client);
    Bytes buffer(2048);
    floodRead(state, "read.device.blocking", blockingReads(client, buffer));
}

// The driver's engine alone, without the Win32 layer's handle and request around each read.
void BM_Read_Engine(benchmark::State& state) {
    platform::ndisuio::PacketChannel channel;
    {
        Netns::Enter inside(bench->pair.local());
        channel.bind(bench->pair.local().iface);
        channel.setEtherType(kFilterType);
    }
    Bytes buffer(2048);
    floodRead(state, "read.engine", [&](const std::uint8_t** frame, std::size_t* length) {
        platform::ndisuio::PacketChannel::Received received;
        if (testing_support::readFrame(channel, buffer.data(), buffer.size(), &received, nullptr, kReadTimeoutMs) !=
            platform::ndisuio::Status::Ok) {
            return false;
        }
        *length = received.copied;
        *frame = buffer.data();
        return true;
    });
}

void BM_Read_Device_Overlapped(benchmark::State& state) {
    DeviceClient client(true);
    bindLocal(client);
    Bytes buffer(2048);
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    floodRead(state, "read.device.overlapped", overlappedReads(client, buffer, event));
    CloseHandle(event);
}

// A blocking and an overlapped flood back to back, in turn first: the host's load drifts over seconds, so a ratio of
// two figures measured apart moves with it, and one of two floods a second apart much less.
void BM_Read_OverlappedBesideBlocking(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    Bytes buffer(2048);
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state) {
        double cpuNs[2] = {};  // blocking, overlapped
        const bool overlappedFirst = bench->pairedRuns[size]++ % 2 == 1;
        for (const bool overlapped : {overlappedFirst, !overlappedFirst}) {
            DeviceClient client(overlapped);
            bindLocal(client);
            const FloodResult result = overlapped ? readFlood(size, overlappedReads(client, buffer, event))
                                                  : readFlood(size, blockingReads(client, buffer));
            cpuNs[overlapped ? 1 : 0] = result.readerCpuNsPerFrame;
        }
        const double ratio = cpuNs[0] > 0 ? cpuNs[1] / cpuNs[0] : 0;
        state.counters["overlapped_over_blocking"] = ratio;
        record(state, key("read.paired.overlapped_over_blocking", size), ratio);
    }
    CloseHandle(event);
}

// The same with an event made and closed for each read, as a caller without a kept event does.
void BM_Read_Device_OverlappedEventPerRead(benchmark::State& state) {
    DeviceClient client(true);
    bindLocal(client);
    Bytes buffer(2048);
    floodRead(state, "read.device.overlapped_event_per_read", [&](const std::uint8_t** frame, std::size_t* length) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        DWORD count = 0;
        ReadFile(client.handle(), buffer.data(), static_cast<DWORD>(buffer.size()), &count, &overlapped);
        bool ok = true;
        if (WaitForSingleObject(overlapped.hEvent, kReadTimeoutMs) == WAIT_TIMEOUT) {
            CancelIo(client.handle());
            ok = false;
        }
        ok = GetOverlappedResult(client.handle(), &overlapped, &count, TRUE) && ok;
        CloseHandle(overlapped.hEvent);
        *frame = buffer.data();
        *length = count;
        return ok;
    });
}

void pcapRead(benchmark::State& state, const std::string& name, bool immediate) {
    pcap_t* pcap = openPcap(bench->pair.local(), immediate);
    if (pcap == nullptr) return state.SkipWithError("pcap_activate failed");
    pcap_setdirection(pcap, PCAP_D_IN);
    floodRead(state, name, [pcap](const std::uint8_t** frame, std::size_t* length) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        // Bounded: the markers keep coming until the reader has seen one.
        for (;;) {
            const int got = pcap_next_ex(pcap, &header, &data);
            if (got < 0) return false;
            if (got == 0) continue;
            *frame = data;
            *length = header->caplen;
            return true;
        }
    });
    pcap_close(pcap);
}

void BM_Read_PcapNextEx_Immediate(benchmark::State& state) { pcapRead(state, "read.pcap_next_ex.immediate", true); }
void BM_Read_PcapNextEx_Buffered(benchmark::State& state) { pcapRead(state, "read.pcap_next_ex.buffered", false); }

void BM_Read_Recv(benchmark::State& state) {
    RawSocket socket(bench->pair.local());
    Bytes buffer(2048);
    floodRead(state, "read.recv", [&](const std::uint8_t** frame, std::size_t* length) {
        const ssize_t got = recv(socket.fd(), buffer.data(), buffer.size(), 0);
        if (got < 0) return false;
        *frame = buffer.data();
        *length = static_cast<std::size_t>(got);
        return true;
    });
}

// Handles and memory ---------------------------------------------------------------------------------------------

bool cycleHandle() {
    DeviceClient client(true);
    return client.valid() && bindLocal(client) == ERROR_SUCCESS;
}

void BM_HandleCycle_Warm(benchmark::State& state) {
    cycleHandle();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (!cycleHandle()) return state.SkipWithError("open, bind or filter failed");
    }
    record(state, "cycle.warm_us",
           std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
               static_cast<double>(state.iterations()));
    state.counters["us_per_cycle"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HandleCycle_Cold(benchmark::State& state) {
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (!cycleHandle()) return state.SkipWithError("open, bind or filter failed");
        record(state, "cycle.cold_us", std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    double resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / kMiB;
}

void BM_Resident_64BoundHandles(benchmark::State& state) {
    for (auto _ : state) {
        const double before = residentMiB();
        std::vector<std::unique_ptr<DeviceClient>> handles;
        for (int i = 0; i < kBoundHandles; ++i) {
            handles.push_back(std::make_unique<DeviceClient>(true));
            if (bindLocal(*handles.back()) != ERROR_SUCCESS) return state.SkipWithError("bind failed");
        }
        const double after = residentMiB();
        state.counters["rss_none_mib"] = before;
        state.counters["rss_64_mib"] = after;
        state.counters["mib_per_handle"] = (after - before) / kBoundHandles;
        record(state, "rss.per_handle_mib", (after - before) / kBoundHandles);
    }
}

// A read benchmark: one flood a run, at both frame sizes.
void readFloods(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(60)->Arg(1514)->Iterations(1)->Repetitions(kReadRepetitions)->UseRealTime();
}

BENCHMARK(BM_Write_Device_Blocking)->Arg(60)->Arg(1514);
BENCHMARK(BM_Write_Device_Overlapped)->Arg(60)->Arg(1514);
BENCHMARK(BM_Write_PcapInject)->Arg(60)->Arg(1514);
BENCHMARK(BM_Write_Send)->Arg(60)->Arg(1514);
BENCHMARK(BM_Read_Device_Blocking)->Apply(readFloods);
BENCHMARK(BM_Read_Engine)->Apply(readFloods);
BENCHMARK(BM_Read_Device_Overlapped)->Apply(readFloods);
BENCHMARK(BM_Read_OverlappedBesideBlocking)->Apply(readFloods);
BENCHMARK(BM_Read_Device_OverlappedEventPerRead)->Apply(readFloods);
BENCHMARK(BM_Read_PcapNextEx_Immediate)->Apply(readFloods);
BENCHMARK(BM_Read_PcapNextEx_Buffered)->Apply(readFloods);
BENCHMARK(BM_Read_Recv)->Apply(readFloods);
BENCHMARK(BM_HandleCycle_Warm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleCycle_Cold)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resident_64BoundHandles)->Iterations(1)->Unit(benchmark::kMillisecond);

void printRatio(const char* what, double value, double base, const char* goal) {
    std::printf("  %-58s %10.1f vs %10.1f  ratio %5.2f  (goal: %s)\n", what, value, base, base > 0 ? value / base : 0,
                goal);
}

// Each figure against the goals, medians over the repetitions.
void printGoals() {
    std::printf("\nGoals (medians):\n");
    for (const char* size : {"60", "1514"}) {
        const std::string s = std::string("/") + size;
        std::printf(" %s-byte frames\n", size);
        printRatio("writes/s: device (blocking) vs pcap_inject", median("write.device.blocking" + s),
                   median("write.pcap_inject" + s), "ratio >= 1");
        printRatio("writes/s: device (blocking) vs plain send", median("write.device.blocking" + s),
                   median("write.send" + s), "none");
        printRatio("writes/s: device overlapped vs blocking", median("write.device.overlapped" + s),
                   median("write.device.blocking" + s), "ratio >= 0.8");
        for (const char* reader : {"read.engine", "read.device.blocking", "read.device.overlapped",
                                   "read.device.overlapped_event_per_read", "read.pcap_next_ex.immediate",
                                   "read.pcap_next_ex.buffered", "read.recv"}) {
            std::printf("  %-32s lost %8.0f   reader CPU %8.1f ns/frame   sleeps %7.2f per 1000 frames\n", reader,
                        median(std::string(reader) + ".lost" + s), median(std::string(reader) + ".cpu_ns" + s),
                        median(std::string(reader) + ".sleeps_per_1k" + s));
        }
        printRatio("reader CPU ns/frame: engine vs pcap_next_ex (buffered)", median("read.engine.cpu_ns" + s),
                   median("read.pcap_next_ex.buffered.cpu_ns" + s), "none");
        printRatio("reader CPU ns/frame: device blocking vs pcap_next_ex (buffered)",
                   median("read.device.blocking.cpu_ns" + s), median("read.pcap_next_ex.buffered.cpu_ns" + s),
                   "ratio <= 2");
        printRatio("reader CPU ns/frame: device blocking vs pcap_next_ex (immediate)",
                   median("read.device.blocking.cpu_ns" + s), median("read.pcap_next_ex.immediate.cpu_ns" + s),
                   "ratio <= 2");
        printRatio("reader CPU ns/frame: device overlapped vs blocking", median("read.device.overlapped.cpu_ns" + s),
                   median("read.device.blocking.cpu_ns" + s), "the paired figure's");
        std::printf("  %-58s %27s  ratio %5.2f  (goal: ratio <= 1.2)\n",
                    "reader CPU: overlapped vs blocking, floods in pairs", "",
                    median("read.paired.overlapped_over_blocking" + s));
        printRatio("reader CPU ns/frame: overlapped, an event per read, vs blocking",
                   median("read.device.overlapped_event_per_read.cpu_ns" + s), median("read.device.blocking.cpu_ns" + s),
                   "none");
    }
    std::printf("  open+bind+filter+close, warm: %.1f us (goal < 1000 us); five cycles alone: %.1f us\n",
                median("cycle.warm_us"), median("cycle.cold_us"));
    std::printf("  resident memory per bound handle (64 handles): %.2f MiB (goal <= 4 MiB)\n",
                median("rss.per_handle_mib"));
}

}  // namespace

int main(int argc, char** argv) {
    // Repetitions run in a shuffled order: the host's load drifts over seconds, and figures compared with each other
    // should see the same drift, not one of them its slow stretch.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    const bool chosen = std::any_of(arguments.begin(), arguments.end(), [](const char* argument) {
        return std::string(argument).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    });
    if (!chosen) arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    std::string reason;
    if (!Netns::available(&reason)) {
        std::printf("ndisuio_bench skipped: %s\n", reason.c_str());
        return 0;
    }
    bench = new Bench();
    benchmark::RunSpecifiedBenchmarks();
    printGoals();
    benchmark::Shutdown();
    delete bench;
    return 0;
}
