#include "Lifecycle.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "duzAviv/internal/InstallCount.h"
#include "duzAviv/NdisDriver.h"

namespace driver_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPercentile99 = 0.99;

double microsecondsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace

Spread Spread::of(std::vector<double> samples) {
    Spread spread;
    if (samples.empty()) return spread;
    std::sort(samples.begin(), samples.end());
    spread.median = samples[samples.size() / 2];
    spread.p99 = samples[static_cast<std::size_t>(kPercentile99 * static_cast<double>(samples.size() - 1))];
    spread.max = samples.back();
    return spread;
}

CycleTimes Lifecycle::cycle(const std::string& iface, int cycles, long expectedCount) {
    const zol::String adapter(iface.c_str());
    std::vector<double> construct, bind, destroy, total;
    CycleTimes times;
    times.cycles = cycles;
    for (int i = 0; i < cycles; ++i) {
        const Clock::time_point start = Clock::now();
        std::unique_ptr<duzAviv::NdisDriver> driver(new duzAviv::NdisDriver(false, false, true));
        const Clock::time_point constructed = Clock::now();
        const bool bound = driver->BindToDevice(adapter);
        const Clock::time_point boundAt = Clock::now();
        const long count = *duzAviv::installCount();
        const Clock::time_point closing = Clock::now();
        driver.reset();
        const Clock::time_point destroyed = Clock::now();
        if (!bound || count != expectedCount) ++times.failures;
        construct.push_back(microsecondsSince(start, constructed));
        bind.push_back(microsecondsSince(constructed, boundAt));
        destroy.push_back(microsecondsSince(closing, destroyed));
        total.push_back(construct.back() + bind.back() + destroy.back());
    }
    times.construct = Spread::of(construct);
    times.bind = Spread::of(bind);
    times.destroy = Spread::of(destroy);
    times.total = Spread::of(total);
    return times;
}

}  // namespace driver_bench
