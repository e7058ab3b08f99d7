#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/Win32.h"

namespace {

constexpr const char* kRootVariable = "DUZAVIV_MACHINE";
const std::u16string kName = u"BenchNamedMutex";

// A fresh machine root for one benchmark, the previous choice restored afterwards.
class BenchMachine {
public:
    BenchMachine() {
        char pattern[] = "/tmp/duzaviv-bench-XXXXXX";
        folder_ = mkdtemp(pattern) ? pattern : "";
        const char* previous = getenv(kRootVariable);
        hadPrevious_ = previous != nullptr;
        if (previous) previous_ = previous;
        setenv(kRootVariable, (folder_ + "/root").c_str(), 1);
    }
    ~BenchMachine() {
        if (hadPrevious_) setenv(kRootVariable, previous_.c_str(), 1);
        else unsetenv(kRootVariable);
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    bool ok() const { return !folder_.empty(); }

private:
    std::string folder_;
    bool hadPrevious_ = false;
    std::string previous_;
};

// Create with ownership, release, close: the whole life of an uncontended named mutex, the name new every time.
void NamedMutexCreateReleaseClose(benchmark::State& state) {
    BenchMachine machine;
    if (!machine.ok()) state.SkipWithError("no temporary machine root");
    for (auto _ : state) {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, kName.c_str());
        if (!mutex || GetLastError() != ERROR_SUCCESS) {
            state.SkipWithError("the name was not created afresh");
            break;
        }
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
}

// The same while another handle of the process keeps the name alive, so each creation opens the existing object.
void NamedMutexOpenReleaseCloseOfExisting(benchmark::State& state) {
    BenchMachine machine;
    HANDLE keeper = CreateMutexW(nullptr, FALSE, kName.c_str());
    for (auto _ : state) {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, kName.c_str());
        if (!mutex || GetLastError() != ERROR_ALREADY_EXISTS) {
            state.SkipWithError("the name did not exist");
            break;
        }
        WaitForSingleObject(mutex, 0);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    CloseHandle(keeper);
}

BENCHMARK(NamedMutexCreateReleaseClose)->Unit(benchmark::kMicrosecond);
BENCHMARK(NamedMutexOpenReleaseCloseOfExisting)->Unit(benchmark::kMicrosecond);

}  // namespace
