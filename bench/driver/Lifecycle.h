#pragma once

#include <string>
#include <vector>

namespace driver_bench {

// Times in microseconds over a number of cycles.
struct Spread {
    double median = 0;
    double p99 = 0;
    double max = 0;

    static Spread of(std::vector<double> samples);
};

struct CycleTimes {
    int cycles = 0;
    int failures = 0;  // cycles whose object did not open, bind, or hold the expected place in the install count
    Spread construct;
    Spread bind;
    Spread destroy;
    Spread total;
};

// Constructs an NdisDriver, binds it to an adapter and destroys it, again and again, timing each step. Runs on the
// calling thread, which must be inside the adapter's namespace. expectedCount is the install count that each
// object should see once it is open: 1 for the machine's first user, 2 beside one that holds the driver.
class Lifecycle {
public:
    static CycleTimes cycle(const std::string& iface, int cycles, long expectedCount);
};

}  // namespace driver_bench
