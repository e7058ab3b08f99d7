#include "BenchSummary.h"

#include <cstdio>

namespace codec_bench {
namespace {

constexpr double kBuilderVsLibtinsGoal = 3.0;     // at least this many times faster
constexpr double kBuilderVsHandWrittenGoal = 3.0;  // at most this many times slower
constexpr double kReadersVsLibtinsGoal = 4.0;
constexpr double kChecksumGBpsGoal = 10.0;
constexpr double kChecksumVsPlainLoopGoal = 3.0;
constexpr unsigned kChecksumGoalBytes = 1500;

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

struct Comparison {
    const char* what;
    const char* subject;
    const char* peer;
};

// subject against a faster-is-better peer: how many times faster the subject is.
void printFaster(const SummaryReporter& results, const Comparison& comparison, double goal) {
    const double subject = results.nanoseconds(comparison.subject);
    const double peer = results.nanoseconds(comparison.peer);
    if (subject <= 0 || peer <= 0) return;
    const double ratio = peer / subject;
    std::printf("  %-44s %9.1f ns vs %-28s %9.1f ns: %5.2fx as fast  (goal >= %.0fx: %s)\n", comparison.what, subject,
                comparison.peer, peer, ratio, goal, verdict(ratio >= goal));
}

void printWithin(const SummaryReporter& results, const Comparison& comparison, double goal) {
    const double subject = results.nanoseconds(comparison.subject);
    const double limit = results.nanoseconds(comparison.peer);
    if (subject <= 0 || limit <= 0) return;
    const double ratio = subject / limit;
    std::printf("  %-44s %9.1f ns vs %-28s %9.1f ns: %5.2fx the time  (goal <= %.0fx: %s)\n", comparison.what,
                subject, comparison.peer, limit, ratio, goal, verdict(ratio <= goal));
}

void printInformation(const SummaryReporter& results, const Comparison& comparison) {
    const double subject = results.nanoseconds(comparison.subject);
    const double peer = results.nanoseconds(comparison.peer);
    if (subject <= 0 || peer <= 0) return;
    std::printf("  %-44s %9.1f ns vs %-28s %9.1f ns: %5.2fx as fast\n", comparison.what, subject, comparison.peer, peer,
                peer / subject);
}

double gigabytesPerSecond(const SummaryReporter& results, const std::string& name, unsigned bytes) {
    const double ns = results.nanoseconds(name);
    return ns > 0 ? bytes / ns : 0;
}

struct ChecksumLine {
    const char* label;
    unsigned bytes;
    const char* library;  // benchmark name, "" when there is no library figure
    const char* plain;
    const char* copy;
};

void printChecksums(const SummaryReporter& results) {
    const ChecksumLine lines[] = {
        {"calculateChecksum, aligned", 20, "Checksum_duzAvivRoutine/20/0", "Checksum_PlainLoop/20/0", "Memcpy/20"},
        {"calculateChecksum, aligned", 1500, "Checksum_duzAvivRoutine/1500/0", "Checksum_PlainLoop/1500/0",
         "Memcpy/1500"},
        {"calculateChecksum, odd address", 1500, "Checksum_duzAvivRoutine/1500/1", "Checksum_PlainLoop/1500/1",
         "Memcpy/1500"},
        {"calculateChecksum, aligned", 65535, "Checksum_duzAvivRoutine/65535/0", "Checksum_PlainLoop/65535/0",
         "Memcpy/65535"},
        {"isIPv4ChecksumValid, 20-byte header", 20, "Checksum_duzAviv/20", "Checksum_PlainLoop/20/0", "Memcpy/20"},
        {"isTCPChecksumValid, 1488-byte segment", 1500, "Checksum_duzAviv/1500", "Checksum_PlainLoop/1500/0",
         "Memcpy/1500"},
        {"isTCPChecksumValid, 65515-byte segment", 65527, "Checksum_duzAviv/65527", "Checksum_PlainLoop/65527/0",
         "Memcpy/65527"},
    };
    std::printf(" checksums, in GB/s (10^9 bytes a second):\n");
    std::printf("  %-40s %6s %9s %11s %8s %9s\n", "", "bytes", "duzAviv", "plain loop", "memcpy", "vs plain");
    for (const ChecksumLine& line : lines) {
        const double library = gigabytesPerSecond(results, line.library, line.bytes);
        const double plain = gigabytesPerSecond(results, line.plain, line.bytes);
        if (library <= 0 || plain <= 0) continue;
        std::printf("  %-40s %6u %9.2f %11.2f %8.2f %8.2fx\n", line.label, line.bytes, library, plain,
                    gigabytesPerSecond(results, line.copy, line.bytes), library / plain);
    }
    const double library = gigabytesPerSecond(results, "Checksum_duzAvivRoutine/1500/0", kChecksumGoalBytes);
    const double plain = gigabytesPerSecond(results, "Checksum_PlainLoop/1500/0", kChecksumGoalBytes);
    if (library <= 0 || plain <= 0) return;
    std::printf("  calculateChecksum over %u bytes: %.2f GB/s (goal >= %.0f: %s), %.2fx the plain loop "
                "(goal >= %.0fx: %s)\n",
                kChecksumGoalBytes, library, kChecksumGBpsGoal, verdict(library >= kChecksumGBpsGoal), library / plain,
                kChecksumVsPlainLoopGoal, verdict(library / plain >= kChecksumVsPlainLoopGoal));
}

}  // namespace

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        const std::string name = run.run_name.str();
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Iteration && !fromMedian_[name]) {
            nanoseconds_[name] = run.GetAdjustedRealTime();
        } else if (median) {
            nanoseconds_[name] = run.GetAdjustedRealTime();
            fromMedian_[name] = true;
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

double SummaryReporter::nanoseconds(const std::string& name) const {
    const auto found = nanoseconds_.find(name);
    return found == nanoseconds_.end() ? 0 : found->second;
}

void printSummary(const SummaryReporter& results) {
    std::printf("\nduzAviv codec beside its peers, measured in this run:\n");
    std::printf(" building a 74-byte echo request from text:\n");
    printFaster(results, {"CreateICMPEchoRequest, fresh Packet", "Build_duzAviv", "Build_libtins"},
                kBuilderVsLibtinsGoal);
    printWithin(results, {"CreateICMPEchoRequest, fresh Packet", "Build_duzAviv", "Build_HandWritten"},
                kBuilderVsHandWrittenGoal);
    printFaster(results, {"CreateICMPEchoRequest, reused Packet", "Build_duzAvivReused", "Build_libtins"},
                kBuilderVsLibtinsGoal);
    printWithin(results, {"CreateICMPEchoRequest, reused Packet", "Build_duzAvivReused", "Build_HandWritten"},
                kBuilderVsHandWrittenGoal);
    std::printf(" reading fields:\n");
    printFaster(results, {"echo reply: source, identifier, sequence", "ReadEcho_duzAviv", "ReadEcho_libtinsValues"},
                kReadersVsLibtinsGoal);
    printInformation(results, {"echo reply, libtins giving the source as text", "ReadEcho_duzAviv",
                               "ReadEcho_libtins"});
    printFaster(results, {"1514-byte TCP: ports, payload length", "ReadTcp_duzAviv", "ReadTcp_libtins"},
                kReadersVsLibtinsGoal);
    printInformation(results, {"echo reply, copied into a Packet first", "ReadEcho_duzAvivFromBytes",
                               "ReadEcho_libtinsValues"});
    printInformation(results, {"1514-byte TCP, copied into a Packet first", "ReadTcp_duzAvivFromBytes",
                               "ReadTcp_libtins"});
    printChecksums(results);
}

}  // namespace codec_bench
