#include "SignalFlag.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace duzaviv {

namespace {

std::atomic<bool> signalled{false};
std::atomic<std::uint64_t> signalTime{0};  // of the first stop signal; 0: none yet
thread_local bool onSignalThread = false;
// How long output may still wait for its reader after a stop signal, in milliseconds.
constexpr std::uint64_t kOutputGraceMs = 250;
constexpr std::uint64_t kNanosecondsPerMillisecond = 1000000;
std::atomic<std::uint64_t> raiseTime{0};  // 0: none
std::atomic<bool> installed{false};
int wakePipe[2] = {-1, -1};
std::mutex quitMutex;
std::function<void()> quitAction;
// What waitUntil() sleeps on, woken by wake() and by each stop signal.
std::mutex doneMutex;
std::condition_variable doneChanged;

void wakeDoneWaiters() {
    // Taking the lock orders the notice after a waiter's look at its flag, so that none is lost.
    { std::lock_guard<std::mutex> lock(doneMutex); }
    doneChanged.notify_all();
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

std::uint64_t steadyNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// The longest a poll may sleep before the raise time: -1 (no limit) without one.
int pollLimitMs(int wantedMs) {
    const std::uint64_t at = raiseTime.load();
    if (at == 0) return wantedMs;
    const std::uint64_t now = steadyNow();
    const std::uint64_t leftMs = at > now ? (at - now + 999999) / 1000000 : 0;
    return wantedMs >= 0 && static_cast<std::uint64_t>(wantedMs) < leftMs ? wantedMs : static_cast<int>(leftMs);
}

// Milliseconds left of the grace that began at startNs; 0 once it is over.
int graceLeftMs(std::uint64_t startNs) {
    const std::uint64_t end = startNs + kOutputGraceMs * kNanosecondsPerMillisecond;
    const std::uint64_t now = steadyNow();
    return end > now ? static_cast<int>((end - now + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond) : 0;
}

void takeSignals() {
    onSignalThread = true;
    const sigset_t set = stopSignals();
    for (;;) {
        int number = 0;
        if (sigwait(&set, &number) != 0) continue;
        if (number == SIGQUIT) {
            std::lock_guard<std::mutex> lock(quitMutex);
            if (quitAction) {
                quitAction();
                continue;
            }
        }
        std::uint64_t none = 0;
        signalTime.compare_exchange_strong(none, steadyNow());
        signalled = true;
        wakeDoneWaiters();
        const char byte = 1;
        // A full pipe already wakes every waiter, so a failed write loses nothing.
        if (write(wakePipe[1], &byte, 1) < 0) {
        }
    }
}

}  // namespace

void SignalFlag::install() {
    if (installed.exchange(true)) return;
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(takeSignals).detach();
}

bool SignalFlag::raised() {
    if (signalled) return true;
    const std::uint64_t at = raiseTime.load();
    return at != 0 && steadyNow() >= at;
}

void SignalFlag::raiseAt(std::uint64_t steadyNs) { raiseTime = steadyNs; }

bool SignalFlag::waitFor(unsigned int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!raised()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd wake{wakePipe[0], POLLIN, 0};
        // Without a pipe poll just sleeps; the flag is looked at again after each return.
        poll(&wake, wakePipe[0] >= 0 ? 1 : 0, pollLimitMs(static_cast<int>(left)));
    }
    return true;
}

bool SignalFlag::waitForDescriptor(int descriptor, short events) {
    // Without a wake pipe, slices of this length keep the signal noticed.
    constexpr int kSliceWithoutPipeMs = 100;
    while (!raised()) {
        pollfd both[2] = {{descriptor, events, 0}, {wakePipe[0], POLLIN, 0}};
        const bool piped = wakePipe[0] >= 0;
        const int ready = poll(both, piped ? 2 : 1, pollLimitMs(piped ? -1 : kSliceWithoutPipeMs));
        // An error or a hang-up on the descriptor is also ready: the read that follows tells which.
        if (ready > 0 && both[0].revents != 0) return !raised();
    }
    return false;
}

bool SignalFlag::waitUntil(const std::atomic<bool>& done, unsigned int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> lock(doneMutex);
    while (!done && !raised()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        // Bounded by the raise time too, which no thread announces.
        doneChanged.wait_for(lock, std::chrono::milliseconds(pollLimitMs(static_cast<int>(left))));
    }
    return done;
}

void SignalFlag::wake() { wakeDoneWaiters(); }

bool SignalFlag::waitToWrite(int descriptor) {
    // Without a wake pipe, slices of this length keep the signal noticed.
    constexpr int kSliceWithoutPipeMs = 100;
    const std::uint64_t calledAt = steadyNow();
    for (;;) {
        const std::uint64_t stoppedAt = signalTime.load();
        const bool bounded = stoppedAt != 0 || onSignalThread;
        const int leftMs = bounded ? graceLeftMs(stoppedAt != 0 ? stoppedAt : calledAt) : -1;
        // After the signal the wake pipe stays readable, so only the grace is waited for.
        const bool watchWake = !bounded && wakePipe[0] >= 0;
        pollfd both[2] = {{descriptor, POLLOUT, 0}, {wakePipe[0], POLLIN, 0}};
        const int limitMs = bounded ? leftMs : watchWake ? -1 : kSliceWithoutPipeMs;
        const int ready = poll(both, watchWake ? 2 : 1, limitMs);
        // An error or a hang-up on the descriptor is also ready: the write that follows tells which.
        if (ready > 0 && both[0].revents != 0) return true;
        if (ready < 0 && errno != EINTR && errno != EAGAIN) return true;
        if (bounded && leftMs == 0) return false;
    }
}

void SignalFlag::onQuit(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(quitMutex);
    quitAction = std::move(action);
}

}  // namespace duzaviv
