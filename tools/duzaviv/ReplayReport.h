#pragma once

#include <cstdint>
#include <string>

namespace duzaviv {

// What a replay has sent so far, in the two lines tcpreplay prints ("Actual: ... packets (... bytes) sent in ...
// seconds" and "Rated: ... Bps, ... Mbps, ... pps"), with its figures cut (never rounded) to its decimals, so
// that a script reading tcpreplay's report reads ours.
class ReplayReport {
public:
    static std::string lines(unsigned long long frames, unsigned long long bytes, std::uint64_t elapsedNs);
    // Seconds as tcpreplay writes them: hundredths from a second on, microseconds below.
    static std::string secondsText(std::uint64_t elapsedNs);
    // A wall-clock moment as tcpreplay's "Test start:" and "Test complete:" lines show it, in local time.
    static std::string clockText(std::uint64_t wallNs);
};

}  // namespace duzaviv
