#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace codec_bench {

// Prints the runs as usual and keeps each benchmark's time per iteration for the closing comparison.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Nanoseconds per iteration (the median when repeated); 0 when the benchmark did not run.
    double nanoseconds(const std::string& name) const;

private:
    std::map<std::string, double> nanoseconds_;
    std::map<std::string, bool> fromMedian_;
};

// Each figure beside its peer of the same run, as a ratio, and against its goal.
void printSummary(const SummaryReporter& results);

}  // namespace codec_bench
