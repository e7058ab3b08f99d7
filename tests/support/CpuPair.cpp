#include "CpuPair.h"

#include <vector>

namespace testing_support {
namespace {

// The last two CPUs the process may use when first asked: the first CPUs take most of a machine's interrupts.
std::vector<int> chosenCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> chosen;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return chosen;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && chosen.size() < 2; --cpu) {
        if (CPU_ISSET(cpu, &allowed)) chosen.push_back(cpu);
    }
    if (chosen.size() < 2) chosen.clear();
    return chosen;
}

}  // namespace

CpuPair::Pin::Pin(Role role) {
    static const std::vector<int> cpus = chosenCpus();
    if (cpus.empty() || sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus[role == Role::Measured ? 0 : 1], &one);
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
}

CpuPair::Pin::~Pin() {
    if (pinned_) sched_setaffinity(0, sizeof before_, &before_);
}

}  // namespace testing_support
