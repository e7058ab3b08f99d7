#include "CpuTime.h"

#include <time.h>

namespace driver_bench {
namespace {

constexpr double kNsPerSecond = 1e9;

// The scheduler's own account, to the nanosecond (getrusage would split it by ticks).
double cpuClock(clockid_t clock) {
    timespec now = {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * kNsPerSecond + static_cast<double>(now.tv_nsec);
}

}  // namespace

double CpuTime::thread() { return cpuClock(CLOCK_THREAD_CPUTIME_ID); }

double CpuTime::process() { return cpuClock(CLOCK_PROCESS_CPUTIME_ID); }

}  // namespace driver_bench
