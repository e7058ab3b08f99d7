#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "TestDevice.h"
#include "platform/Win32.h"

namespace {

using platform_testing::Frame;
using platform_testing::ScopedTestDevice;

constexpr DWORD kTimeout = 10000;
constexpr std::size_t kFrameSize = 60;
constexpr double kGoalRatio = 3.0;
constexpr const char* kTimeoutRead = "TimeoutReadOfReadyData";
constexpr const char* kBlockingRead = "BlockingReadOfReadyData";

Frame readyFrame() {
    Frame frame(kFrameSize);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i);
    return frame;
}

// A device whose every read finds a frame waiting, opened once for overlapped and once for blocking reads.
struct ReadyDevice {
    ScopedTestDevice device{u"BenchReady"};
    HANDLE overlapped = INVALID_HANDLE_VALUE;
    HANDLE blocking = INVALID_HANDLE_VALUE;

    ReadyDevice() {
        device->alwaysReady(readyFrame());
        overlapped = open(FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED);
        blocking = open(FILE_ATTRIBUTE_NORMAL);
    }
    ~ReadyDevice() {
        CloseHandle(overlapped);
        CloseHandle(blocking);
    }
    HANDLE open(DWORD flags) {
        return CreateFileW(device.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags,
                           INVALID_HANDLE_VALUE);
    }
};

ReadyDevice& readyDevice() {
    static ReadyDevice* device = new ReadyDevice;
    return *device;
}

// The library's time-out read: its own event and OVERLAPPED, the request, the wait, the result, the event closed.
bool timeoutRead(HANDLE device, unsigned char* buffer, DWORD size, DWORD* count) {
    OVERLAPPED overlapped;
    std::memset(&overlapped, 0, sizeof overlapped);
    overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ReadFile(device, buffer, size, count, &overlapped);
    bool done = false;
    if (WaitForSingleObject(overlapped.hEvent, kTimeout) == static_cast<DWORD>(WAIT_TIMEOUT)) {
        CancelIo(device);
    } else {
        done = GetOverlappedResult(device, &overlapped, count, FALSE) != FALSE;
    }
    CloseHandle(overlapped.hEvent);
    return done;
}

void TimeoutReadOfReadyData(benchmark::State& state) {
    HANDLE device = readyDevice().overlapped;
    unsigned char buffer[kFrameSize];
    for (auto _ : state) {
        DWORD count = 0;
        if (!timeoutRead(device, buffer, sizeof buffer, &count) || count != kFrameSize) {
            state.SkipWithError("the time-out read failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
}

void BlockingReadOfReadyData(benchmark::State& state) {
    HANDLE device = readyDevice().blocking;
    unsigned char buffer[kFrameSize];
    for (auto _ : state) {
        DWORD count = 0;
        if (!ReadFile(device, buffer, sizeof buffer, &count, nullptr) || count != kFrameSize) {
            state.SkipWithError("the blocking read failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
}

BENCHMARK(TimeoutReadOfReadyData);
BENCHMARK(BlockingReadOfReadyData);

// Keeps the time per iteration of each benchmark for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the benchmark; otherwise its one run does.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times_[name] = run.GetAdjustedRealTime();
                fromMedian_[name] = true;
            } else if (run.run_type == Run::RT_Iteration && !fromMedian_[name]) {
                times_[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> fromMedian_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double timeout = reporter.time(kTimeoutRead);
    const double blocking = reporter.time(kBlockingRead);
    if (timeout > 0 && blocking > 0) {
        const double ratio = timeout / blocking;
        std::printf("time-out read / blocking read of ready data: %.2f (goal <= %.1f): %s\n", ratio, kGoalRatio,
                    ratio <= kGoalRatio ? "met" : "MISSED");
    }
    benchmark::Shutdown();
    return 0;
}
