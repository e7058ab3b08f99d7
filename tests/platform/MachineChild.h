#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace platform_testing {

// The helper process of MachineChildMain.cpp, started with the environment of this moment (so with the test's machine
// root) and driven one command line at a time. Killed with SIGKILL and reaped on destruction if still running.
class MachineChild {
public:
    static constexpr std::chrono::milliseconds kAnswerLimit{20000};

    MachineChild();
    ~MachineChild();
    MachineChild(const MachineChild&) = delete;
    MachineChild& operator=(const MachineChild&) = delete;

    // Sends one command and returns its answer; "(no answer)" when the child said nothing within the limit.
    std::string ask(const std::string& command, std::chrono::milliseconds limit = kAnswerLimit);
    void send(const std::string& command);
    std::string answer(std::chrono::milliseconds limit = kAnswerLimit);

    // SIGKILL, then waits until the process is gone, so whatever the kernel cleans up at death is done.
    void kill();
    // Asks the child to end by itself and reaps it; its exit code, or -1.
    int finish();

private:
    void reap();

    pid_t pid_ = -1;
    int socket_ = -1;
    std::string pending_;
};

}  // namespace platform_testing
