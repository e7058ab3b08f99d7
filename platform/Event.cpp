#include "platform/internal/Event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "platform/Errors.h"
#include "platform/internal/Clock.h"
#include "platform/internal/DeviceHandle.h"

namespace platform {

// Each thread that drives a request has one eventfd, which set() makes readable so the device's wait ends.
class ThreadWake {
public:
    ThreadWake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~ThreadWake() {
        if (fd_ >= 0) close(fd_);
    }
    ThreadWake(const ThreadWake&) = delete;
    ThreadWake& operator=(const ThreadWake&) = delete;

    int fd() const { return fd_; }
    void drain() const {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = read(fd_, &count, sizeof count);
    }
    static void signal(int fd) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
    }

private:
    int fd_;
};

namespace {

ThreadWake& threadWake() {
    thread_local ThreadWake wake;
    return wake;
}

using Steady = std::chrono::steady_clock;

// Counts a thread among an event's waiters for as long as it waits, so that set() knows to wake it.
class Waiting {
public:
    explicit Waiting(std::atomic<int>& waiters) : waiters_(waiters) { waiters_.fetch_add(1); }
    ~Waiting() { waiters_.fetch_sub(1); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    std::atomic<int>& waiters_;
};

}  // namespace

void Event::signalAndWake() {
    signalled_.store(true);
    if (waiters_.load() == 0 && !following_.load()) return;
    {
        // Not signalled again here: a waiter may have taken the signal already, and must be the only one it lets go.
        std::lock_guard<std::mutex> guard(mutex_);
        following_.store(false);
        handle_.reset();
        request_.reset();
        // The driving thread signalling its own event is awake already.
        if (driverWake_ >= 0 && driver_ != std::this_thread::get_id()) {
            ThreadWake::signal(driverWake_);
            wokeDriver_ = true;
        }
    }
    changed_.notify_all();
}

void Event::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_.store(false);
}

void Event::follow(const std::shared_ptr<DeviceHandle>& handle, const std::shared_ptr<IoRequest>& request) {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_.store(false);
    handle_ = handle;
    request_ = request;
    following_.store(true);
}

DWORD Event::wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A signalled event needs no clock: the usual case of a request that completed before its wait.
    if (signalled_.load()) return take();
    const Waiting counted(waiters_);
    if (signalled_.load()) return take();
    DWORD driven = WAIT_TIMEOUT;
    if (drive(lock, &milliseconds, &driven)) return driven;
    // A wait that does not drive the followed request (a poll, a second waiter) may be the last to look at it.
    leaveFollowedToDevice(lock);
    if (!Clock::current().waitFor(lock, changed_, milliseconds, [this] { return signalled_.load(); })) {
        return WAIT_TIMEOUT;
    }
    return take();
}

void Event::leaveFollowedToDevice() {
    std::unique_lock<std::mutex> lock(mutex_);
    leaveFollowedToDevice(lock);
}

void Event::leaveFollowedToDevice(std::unique_lock<std::mutex>& lock) {
    if (!following_.load()) return;
    const std::shared_ptr<DeviceHandle> handle = handle_.lock();
    const std::shared_ptr<IoRequest> request = request_.lock();
    if (!handle || !request) return;
    // Unlocked: the device completes requests with its own lock held, and their completion signals this event.
    lock.unlock();
    handle->undriven(request);
    lock.lock();
}

DWORD Event::take() {
    if (!manualReset_) signalled_.store(false);
    return WAIT_OBJECT_0;
}

void Event::takeDriverWake(const ThreadWake& wake) {
    if (!wokeDriver_) return;
    wake.drain();
    wokeDriver_ = false;
}

bool Event::drive(std::unique_lock<std::mutex>& lock, DWORD* milliseconds, DWORD* result) {
    if (*milliseconds == 0 || driverWake_ >= 0 || !Clock::real()) return false;
    std::shared_ptr<DeviceHandle> handle = handle_.lock();
    std::shared_ptr<IoRequest> request = request_.lock();
    const ThreadWake& wake = threadWake();
    if (!handle || !request || wake.fd() < 0) return false;
    driverWake_ = wake.fd();
    driver_ = std::this_thread::get_id();
    const bool forever = *milliseconds == INFINITE;
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(*milliseconds);
    bool helped = true;
    while (!signalled_.load()) {
        if (!forever) {
            const auto ahead = deadline - Steady::now();
            if (ahead <= Steady::duration::zero()) break;
            // Rounded up: a poll that wakes a little early would otherwise spin on a zero time-out.
            *milliseconds = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(ahead).count());
        }
        lock.unlock();
        helped = handle->driveOnCaller(request, wake.fd(), *milliseconds);
        lock.lock();
        // A finished request whose signal another waiter took leaves nothing to drive: wait like the others.
        if (!helped || (!signalled_.load() && request->finished())) {
            helped = false;
            break;
        }
        if (!signalled_.load()) takeDriverWake(wake);
    }
    takeDriverWake(wake);
    driverWake_ = -1;
    if (signalled_.load()) {
        *result = take();
        return true;
    }
    if (!helped) return false;
    *result = WAIT_TIMEOUT;
    return true;
}

}  // namespace platform
