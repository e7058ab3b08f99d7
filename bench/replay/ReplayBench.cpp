// duzaviv send -r beside tcpreplay, in the same run and taking turns: each replays the same file of 60-byte and of
// 1514-byte frames as fast as it can (--topspeed) on one veth end, pinned to the same CPU. Each turn reports the
// frames and seconds the tool itself reports (its "Actual:" line), the rate they make, and the whole process's CPU
// (user and system, from wait4), start-up included.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "CpuPair.h"
#include "MeasuredChild.h"
#include "Median.h"
#include "Netns.h"
#include "Process.h"
#include "TempDir.h"

using bench_support::median;

namespace {

using testing_support::CpuPair;
using testing_support::Netns;
using testing_support::Process;
using testing_support::TempDir;

constexpr std::uint16_t kFloodEtherType = 0x88B5;  // set aside for local experiments: the stack ignores it

struct Turn {
    unsigned long long frames = 0;
    double seconds = 0;  // as the tool reports them
    double cpuSeconds = 0;
    double rate() const { return seconds > 0 ? frames / seconds : 0; }
};

// A pcap file of count frames of size bytes, each a microsecond after the one before.
void writeFile(const std::string& path, std::size_t size, unsigned long long count) {
    const std::uint32_t header[] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 1};
    std::vector<unsigned char> frame(size, 0x5A);
    const unsigned char addresses[] = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
    std::memcpy(frame.data(), addresses, sizeof addresses);
    frame[12] = kFloodEtherType >> 8;
    frame[13] = kFloodEtherType & 0xFF;
    std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
    for (unsigned long long i = 0; i < count; ++i) {
        const std::uint32_t record[] = {1700000000u + static_cast<std::uint32_t>(i / 1000000),
                                        static_cast<std::uint32_t>(i % 1000000), static_cast<std::uint32_t>(size),
                                        static_cast<std::uint32_t>(size)};
        bytes.append(reinterpret_cast<const char*>(record), sizeof record);
        bytes.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs argv in the local end's namespace on the measured CPU, its output in log; its CPU seconds.
double runMeasured(const Netns& pair, const std::vector<std::string>& argv, const std::string& log) {
    const pid_t pid = bench_support::startMeasured(pair.local().ns, argv, log);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the replay failed: see " + log);
    }
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Turn turn(const Netns& pair, const TempDir& directory, bool ours, const std::string& file) {
    const std::string log = directory.file(ours ? "duzaviv.log" : "tcpreplay.log");
    const std::vector<std::string> argv =
        ours ? std::vector<std::string>{"env", "DUZAVIV_MACHINE=" + directory.file("machine"), DUZAVIV_TOOL, "send",
                                        "-I", pair.local().iface, "-r", file, "--topspeed"}
             : std::vector<std::string>{"tcpreplay", "-i", pair.local().iface, "--topspeed", file};
    Turn figures;
    figures.cpuSeconds = runMeasured(pair, argv, log);
    static const std::regex actual(R"(Actual: (\d+) packets \(\d+ bytes\) sent in ([0-9.]+) seconds)");
    std::ifstream text(log);
    for (std::string line; std::getline(text, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, actual)) continue;
        figures.frames = std::stoull(match[1].str());
        figures.seconds = std::stod(match[2].str());
    }
    if (figures.frames == 0) throw std::runtime_error("no report in " + log);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long frames = 300000;
    unsigned int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--frames") frames = std::stoull(argv[i + 1]);
        if (std::string(argv[i]) == "--rounds") rounds = static_cast<unsigned int>(std::stoul(argv[i + 1]));
    }
    std::string reason;
    if (!Netns::available(&reason) || !Process::isInPath("tcpreplay")) {
        std::printf("replay_bench: skipped: %s\n", reason.empty() ? "tcpreplay is not installed" : reason.c_str());
        return 0;
    }
    Netns pair;
    TempDir directory("replay-bench");
    std::printf("%llu frames replayed at top speed, duzaviv send -r beside tcpreplay, taking turns\n", frames);
    std::printf("%6s %5s %-10s %10s %9s %12s %9s %12s\n", "size", "round", "tool", "frames", "seconds", "frames/s",
                "cpu s", "cpu ns/frame");
    for (std::size_t size : {std::size_t{60}, std::size_t{1514}}) {
        const std::string file = directory.file("frames-" + std::to_string(size) + ".pcap");
        writeFile(file, size, frames);
        std::vector<double> rateRatios;
        std::vector<double> cpuRatios;
        for (unsigned int round = 0; round < rounds; ++round) {
            Turn results[2];
            // Round by round the other one goes first, so that neither always meets a warm or a cold machine.
            for (int k = 0; k < 2; ++k) {
                const bool ours = (round + k) % 2 == 1;
                Turn& t = results[ours ? 1 : 0];
                t = turn(pair, directory, ours, file);
                std::printf("%6zu %5u %-10s %10llu %9.3f %12.0f %9.3f %12.0f\n", size, round + 1,
                            ours ? "duzaviv" : "tcpreplay", t.frames, t.seconds, t.rate(), t.cpuSeconds,
                            t.cpuSeconds * 1e9 / t.frames);
            }
            rateRatios.push_back(results[0].rate() > 0 ? results[1].rate() / results[0].rate() : 0);
            cpuRatios.push_back(results[0].cpuSeconds > 0 ? results[1].cpuSeconds / results[0].cpuSeconds : 0);
        }
        std::printf("%6zu B: rate duzaviv / tcpreplay: %.3f (goal at least 1), CPU duzaviv / tcpreplay: %.3f (goal at "
                    "most 1); medians of %u rounds\n",
                    size, median(rateRatios), median(cpuRatios), rounds);
        std::remove(file.c_str());
    }
    return 0;
}
