// `duzaviv ping -c 1 --dst-mac` against the least a program can do for the same exchange (ping_floor: the socket,
// the ring, the bind, one request, the reply, the close), to the same peer in the same run, taking turns: duzaviv as
// the first user (it installs the driver and removes it) and beside another user that holds the driver (a capture).
// Prints the median wall times and their ratios, then where each one's time goes, from strace's time stamps.
// Arguments: [rounds] (default 20) [another duzaviv, its library beside it], which then takes turns with the others
// (a build before a change against the one after it).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Netns.h"
#include "Process.h"
#include "TempDir.h"

extern char** environ;

namespace {

using testing_support::Netns;
using testing_support::Process;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultRounds = 20;
constexpr double kFloorGoal = 1.3;  // duzaviv at most this many times the floor's wall time
constexpr int kRunTimeoutMs = 30000;
constexpr std::chrono::milliseconds kHolderStartTimeout{10000};
constexpr double kMillisecondsPerSecond = 1000.0;

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs argv with its output thrown away and returns its wall time in ms, or a negative number when it failed or
// outlived the time-out (then it is killed).
double wallTime(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const Clock::time_point start = Clock::now();
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd wait = {exited, POLLIN, 0};
    if (exited < 0 || poll(&wait, 1, kRunTimeoutMs) != 1) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (exited >= 0) close(exited);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// One run under strace, cut at the packet socket's calls: the seconds of each call's start, and of its end. Only
// the calls named are stopped at, so the rest of the program runs at its own speed.
struct Trace {
    double start = 0;       // the program's execve
    double firstRoot = -1;  // the first look into the machine root: the process has started
    double socket = -1;     // socket(AF_PACKET)
    double bound = -1;      // the end of the packet socket's bind
    double closing = -1;    // the packet socket's close begins
    double exiting = -1;    // the first thread's exit_group: what is left is the kernel's freeing of the process
    double end = 0;         // the process is gone
};

Trace traceOf(const std::vector<std::string>& argv, const std::string& output) {
    std::vector<std::string> traced = {"strace", "-f", "--seccomp-bpf", "-ttt", "-T", "-q", "-o", output,
                                       "-e", "trace=execve,openat2,socket,bind,close,exit_group"};
    traced.insert(traced.end(), argv.begin(), argv.end());
    Trace trace;
    if (wallTime(traced) < 0) return trace;
    std::ifstream in(output);
    std::string line;
    std::string packetFd;
    bool started = false;
    for (int lines = 0; lines < 100000 && std::getline(in, line); ++lines) {
        std::istringstream words(line);
        std::string pid;
        double at = 0;
        words >> pid >> at;
        const std::size_t lt = line.rfind('<');
        const double took = lt == std::string::npos ? 0 : std::strtod(line.c_str() + lt + 1, nullptr);
        trace.end = std::max(trace.end, at + took);
        if (line.find("execve(") != std::string::npos && !started) {
            started = line.find(argv[0]) != std::string::npos || line.find(argv.back()) != std::string::npos;
            trace.start = at;
        } else if (line.find("openat2(") != std::string::npos && trace.firstRoot < 0) {
            trace.firstRoot = at;
        } else if (line.find("socket(AF_PACKET") != std::string::npos && trace.socket < 0) {
            trace.socket = at;
            const std::size_t equals = line.rfind(" = ");
            if (equals != std::string::npos) packetFd = std::to_string(std::atoi(line.c_str() + equals + 3));
        } else if (!packetFd.empty() && line.find("bind(" + packetFd + ",") != std::string::npos && trace.bound < 0) {
            trace.bound = at + took;
        } else if (!packetFd.empty() && line.find("close(" + packetFd + ")") != std::string::npos &&
                   trace.bound >= 0 && trace.closing < 0) {
            trace.closing = at;
        } else if (line.find("exit_group(") != std::string::npos && trace.exiting < 0) {
            trace.exiting = at;
        }
    }
    return trace;
}

void printPhases(const char* name, const Trace& t) {
    if (t.socket < 0 || t.bound < 0 || t.closing < 0 || t.exiting < t.closing) {
        std::printf("  %-26s (no trace)\n", name);
        return;
    }
    const double started = t.firstRoot >= 0 && t.firstRoot < t.socket ? t.firstRoot : t.socket;
    const auto ms = [](double from, double to) { return (to - from) * kMillisecondsPerSecond; };
    std::printf("  %-26s start %6.1f  open/install %6.1f  ring+bind %6.1f  exchange %6.1f  close/removal %6.1f  "
                "exit %6.1f  (ms, under strace)\n",
                name, ms(t.start, started), ms(started, t.socket), ms(t.socket, t.bound), ms(t.bound, t.closing),
                ms(t.closing, t.exiting), ms(t.exiting, t.end));
}

class PingFloorBench {
public:
    PingFloorBench(int rounds, const std::string& other) : rounds_(rounds), other_(other) {}

    void run() {
        Netns::Enter inside(pair_.local());
        // The peer's answer must not wait for the local end's ARP: it learns the local MAC from a first ping.
        Process::run({"ping", "-c", "1", "-W", "2", pair_.peer().ipv4});
        std::vector<double> floor;
        std::vector<double> first;
        std::vector<double> held;
        std::vector<double> otherFirst;
        std::vector<double> otherHeld;
        const int kinds = other_.empty() ? 3 : 5;
        for (int round = 0; round < rounds_; ++round) {
            // Each round starts with another kind, so that none always runs first.
            for (int turn = 0; turn < kinds; ++turn) {
                switch ((round + turn) % kinds) {
                    case 0: add(floor, wallTime(floorArgv()), 0); break;
                    case 1: add(first, wallTime(duzavivArgv(firstRoot_)), 1); break;
                    case 2: add(held, heldRun(DUZAVIV_TOOL), 2); break;
                    case 3: add(otherFirst, wallTime(duzavivArgv(firstRoot_, other_)), 3); break;
                    default: add(otherHeld, heldRun(other_), 4); break;
                }
            }
        }
        const double floorMs = medianOf(floor);
        const double firstMs = medianOf(first);
        const double heldMs = medianOf(held);
        std::printf("ping -c 1 wall time, median of %d: floor (socket, ring, bind, one exchange, close) %.1f ms\n",
                    rounds_, floorMs);
        std::printf("  duzaviv as the first user (installs, removes)  %.1f ms  ratio %.2f (goal <= %.1f) %s\n",
                    firstMs, firstMs / floorMs, kFloorGoal, firstMs <= kFloorGoal * floorMs ? "met" : "NOT MET");
        std::printf("  duzaviv beside a holder of the driver          %.1f ms  ratio %.2f (goal <= %.1f) %s\n", heldMs,
                    heldMs / floorMs, kFloorGoal, heldMs <= kFloorGoal * floorMs ? "met" : "NOT MET");
        if (!other_.empty()) {
            std::printf("  %s as the first user  %.1f ms  ratio %.2f; beside a holder %.1f ms  ratio %.2f\n",
                        other_.c_str(), medianOf(otherFirst), medianOf(otherFirst) / floorMs, medianOf(otherHeld),
                        medianOf(otherHeld) / floorMs);
        }
        std::printf("  failed runs: floor %d, first user %d, beside a holder %d, the other %d and %d\n", failed_[0],
                    failed_[1], failed_[2], failed_[3], failed_[4]);
        std::printf("where the time goes, one traced run each (freeing a socket with a ring waits twice for the "
                    "kernel's readers: in the floor's close; beside duzaviv's removal, before its process is gone):\n");
        printPhases("floor", traceOf(floorArgv(), scratch_.file("floor.strace")));
        printPhases("duzaviv, first user", traceOf(duzavivArgv(firstRoot_), scratch_.file("first.strace")));
        const pid_t holder = startHolder();
        printPhases("duzaviv, beside a holder", traceOf(duzavivArgv(heldRoot_), scratch_.file("held.strace")));
        if (holder > 0) pair_.stop(holder);
        std::fflush(stdout);
    }

private:
    void add(std::vector<double>& values, double ms, int kind) {
        if (ms >= 0) {
            values.push_back(ms);
        } else {
            ++failed_[kind];
        }
    }

    double heldRun(const std::string& tool) {
        const pid_t holder = startHolder();
        const double ms = holder > 0 ? wallTime(duzavivArgv(heldRoot_, tool)) : -1;
        if (holder > 0) pair_.stop(holder);
        return ms;
    }

    // A capture on the same machine root holds the driver for as long as it runs.
    pid_t startHolder() {
        const std::string output = scratch_.file("holder" + std::to_string(holders_++) + ".txt");
        const pid_t pid = pair_.spawn(pair_.local(),
                                      {"env", "DUZAVIV_MACHINE=" + heldRoot_, DUZAVIV_TOOL, "capture", "-I",
                                       pair_.local().iface, "ether proto 0x88b5"},
                                      output);
        if (pid > 0 && !Process::waitForText(output, "listening on", kHolderStartTimeout)) {
            pair_.stop(pid);
            return -1;
        }
        return pid;
    }

    std::vector<std::string> floorArgv() const {
        return {PING_FLOOR, pair_.local().iface, pair_.local().mac, pair_.peer().mac, pair_.local().ipv4,
                pair_.peer().ipv4};
    }

    std::vector<std::string> duzavivArgv(const std::string& root, const std::string& tool = DUZAVIV_TOOL) const {
        const std::string folder = tool.substr(0, tool.rfind('/') + 1);
        return {"env", "LD_LIBRARY_PATH=" + folder, "DUZAVIV_MACHINE=" + root, tool, "ping", "-I", pair_.local().iface,
                "-c", "1", "--dst-mac", pair_.peer().mac, pair_.peer().ipv4};
    }

    int rounds_;
    TempDir machine_{"duzaviv-ping-floor-bench"};
    TempDir scratch_{"duzaviv-ping-floor-bench-runs"};
    const std::string firstRoot_ = machine_.file("first");
    const std::string heldRoot_ = machine_.file("held");
    Netns pair_;
    std::string other_;
    int failed_[5] = {0, 0, 0, 0, 0};
    int holders_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string reason;
    if (!Netns::available(&reason) || !Process::isInPath("strace")) {
        std::printf("ping_floor_bench needs root, network namespaces and strace: %s\n", reason.c_str());
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    PingFloorBench(rounds, argc > 2 ? argv[2] : "").run();
    return 0;
}
