#pragma once

namespace driver_bench {

// CPU time, user and system together, in nanoseconds.
class CpuTime {
public:
    static double thread();
    static double process();
};

}  // namespace driver_bench
