#pragma once

#include <string>
#include <vector>

namespace ping_bench {

// Round-trip times of one way of pinging, in microseconds.
class RoundTrips {
public:
    void add(double microseconds) { samples_.push_back(microseconds); }
    std::size_t count() const { return samples_.size(); }
    // The value below which that share of the samples lies (nearest rank); 0 without samples.
    double percentile(double share) const;
    double median() const { return percentile(0.5); }
    double minimum() const { return percentile(0); }
    // The arithmetic mean, as ping's avg; 0 without samples.
    double mean() const;
    const std::vector<double>& samples() const { return samples_; }

    // The times of ping's reply lines ("... time=0.123 ms"), as iputils ping and duzaviv ping print them.
    static RoundTrips fromPingOutput(const std::string& output);

private:
    std::vector<double> samples_;
};

}  // namespace ping_bench
