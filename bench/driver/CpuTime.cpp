#include "CpuTime.h"

#include <sys/resource.h>

namespace driver_bench {
namespace {

constexpr double kNsPerSecond = 1e9;
constexpr double kNsPerMicrosecond = 1e3;

double nanoseconds(const rusage& usage) {
    const auto ns = [](const timeval& t) { return t.tv_sec * kNsPerSecond + t.tv_usec * kNsPerMicrosecond; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

double usageOf(int who) {
    rusage usage = {};
    getrusage(who, &usage);
    return nanoseconds(usage);
}

}  // namespace

double CpuTime::thread() { return usageOf(RUSAGE_THREAD); }

double CpuTime::process() { return usageOf(RUSAGE_SELF); }

}  // namespace driver_bench
