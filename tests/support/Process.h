#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

// What a finished command left behind.
struct ProcessResult {
    int exitCode = -1;  // -1 when it did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;

    bool ok() const { return !timedOut && exitCode == 0; }
    // The command line's outcome in one line, for assertion messages.
    std::string describe() const;
};

// Child processes started by the tests, always with a bounded wait.
class Process {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};
    static constexpr std::chrono::milliseconds kStopGrace{5000};

    // Runs argv (looked up in PATH) to its end, killed when it outlives the timeout.
    static ProcessResult run(const std::vector<std::string>& argv,
                             std::chrono::milliseconds timeout = kDefaultTimeout);

    static constexpr int kNoInput = -1;
    // Starts argv in the background with stdout and stderr appended to outputPath, and standard input read from
    // input (for example a pipe's end the test holds open) or else from /dev/null; -1 when it cannot start.
    static pid_t spawn(const std::vector<std::string>& argv, const std::string& outputPath, int input = kNoInput);

    // Asks pid (a child this process spawned) to end with SIGTERM, then SIGKILL after the grace time;
    // returns its exit code, or -1 when it ended by a signal or was not our child.
    static int stop(pid_t pid, std::chrono::milliseconds grace = kStopGrace);
    // Waits for pid (a child this process spawned) to end by itself; its exit code, or -1 when it ended by a
    // signal or outlived the timeout (it is then killed).
    static int wait(pid_t pid, std::chrono::milliseconds timeout);
    // Waits at most timeout for pid (a child this process spawned) to end by itself, and leaves it running when it
    // did not; true with its exit code (-1 when a signal ended it) when it ended.
    static bool ended(pid_t pid, std::chrono::milliseconds timeout, int* exitCode);

    // Waits until the file contains text, at most timeout; false when it never did.
    static bool waitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout);

    static bool isInPath(const std::string& program);
};

}  // namespace testing_support
