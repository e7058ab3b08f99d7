#include "RoundTrips.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace ping_bench {

namespace {

constexpr double kMicrosecondsPerMillisecond = 1000.0;
const char kTimeField[] = " time=";

}  // namespace

double RoundTrips::percentile(double share) const {
    if (samples_.empty()) return 0;
    std::vector<double> sorted = samples_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(share * double(sorted.size())));
    return sorted[rank == 0 ? 0 : rank - 1];
}

double RoundTrips::mean() const {
    if (samples_.empty()) return 0;
    double sum = 0;
    for (double sample : samples_) sum += sample;
    return sum / double(samples_.size());
}

RoundTrips RoundTrips::fromPingOutput(const std::string& output) {
    RoundTrips trips;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(kTimeField);
        if (line.find(" bytes from ") == std::string::npos || at == std::string::npos) continue;
        trips.add(std::strtod(line.c_str() + at + sizeof kTimeField - 1, nullptr) * kMicrosecondsPerMillisecond);
    }
    return trips;
}

}  // namespace ping_bench
