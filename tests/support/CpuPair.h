#pragma once

#include <sched.h>

namespace testing_support {

// Two CPUs of the process's affinity set: one for the thread being measured, one for its peer (a flood's sender, or
// the end that counts what a writer sent), the same two for every reader and writer of a run. Left to the scheduler,
// the two threads land anew each run, and how far apart they land (what moving each frame's cache lines between them
// costs) changes a reader's CPU per frame by more than the code under test does.
class CpuPair {
public:
    enum class Role { Measured, Peer };

    // Keeps the calling thread on its role's CPU while it lives, then gives it back the CPUs it had; does nothing
    // when the process may use fewer than two CPUs.
    class Pin {
    public:
        explicit Pin(Role role);
        ~Pin();
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;

    private:
        cpu_set_t before_;
        bool pinned_ = false;
    };
};

}  // namespace testing_support
