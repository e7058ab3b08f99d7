// A whole install and uninstall of the protocol driver on a fresh machine root whose identity has no WOW64, so no
// specified sleep runs: what remains is files, the service database, the INF reader and the write lock.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "duzAviv/NetworkDriverInstaller.h"

namespace {

class MachineRoot {
public:
    MachineRoot() {
        char pattern[] = "/tmp/duzaviv-bench-XXXXXX";
        path_ = mkdtemp(pattern);
        setenv("DUZAVIV_MACHINE", path_.c_str(), 1);
    }
    ~MachineRoot() {
        unsetenv("DUZAVIV_MACHINE");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string path_;
};

void BM_InstallAndUninstall(benchmark::State& state) {
    MachineRoot root;
    duzAviv::NetworkDriverInstaller installer(false, false, "Setup_qbek.exe", "", "-u");
    for (auto _ : state) {
        if (!installer.installAndStartDriver() || !installer.stopAndUninstallDriver()) {
            state.SkipWithError("install or uninstall failed");
            break;
        }
    }
}
BENCHMARK(BM_InstallAndUninstall)->Unit(benchmark::kMillisecond);

void BM_InstallOnly(benchmark::State& state) {
    MachineRoot root;
    duzAviv::NetworkDriverInstaller installer(false, false, "Setup_qbek.exe", "", "-u");
    for (auto _ : state) {
        if (!installer.installAndStartDriver()) {
            state.SkipWithError("install failed");
            break;
        }
        state.PauseTiming();
        installer.stopAndUninstallDriver();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InstallOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
