#include "platform/ndisuio/ReadReactor.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

namespace platform {
namespace ndisuio {
namespace {

constexpr int kEventBatch = 32;
constexpr int kNoTimeout = -1;
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

timespec timespecOf(std::chrono::nanoseconds length) {
    const std::int64_t ns = length.count();
    return {static_cast<time_t>(ns / kNanosecondsPerSecond), static_cast<long>(ns % kNanosecondsPerSecond)};
}

// steady_clock is CLOCK_MONOTONIC, the timer's clock.
itimerspec expiryAt(std::chrono::steady_clock::time_point deadline) {
    itimerspec expiry = {};
    expiry.it_value = timespecOf(deadline.time_since_epoch());
    // An all-zero expiry would stop the timer instead of firing at once.
    if (expiry.it_value.tv_sec == 0 && expiry.it_value.tv_nsec == 0) expiry.it_value.tv_nsec = 1;
    return expiry;
}

}  // namespace

ReadReactor& ReadReactor::instance() {
    // Never destroyed: its thread outlives static destruction.
    static ReadReactor* const reactor = new ReadReactor();
    return *reactor;
}

ReadReactor::ReadReactor()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)),
      timer_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)),
      sweepTimer_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    for (const int timer : {timer_, sweepTimer_}) {
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.fd = timer;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, timer, &event);
    }
    std::thread([this] { run(); }).detach();
}

void ReadReactor::arm(int fd, const std::shared_ptr<Client>& client) {
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.fd = fd;
    std::lock_guard<std::mutex> lock(mutex_);
    clients_[fd] = client;
    watchLocked(fd, &event);
}

void ReadReactor::watchLocked(int fd, epoll_event* event) {
    if (watched_.insert(fd).second) {
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, event) != 0) watched_.erase(fd);
        return;
    }
    // A closed fd leaves the set by itself, and its number may have come back with another socket.
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, event) != 0 && errno == ENOENT &&
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, event) != 0) {
        watched_.erase(fd);
    }
}

void ReadReactor::unwatchLocked(int fd) {
    if (watched_.erase(fd) != 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void ReadReactor::later(int fd, const std::shared_ptr<Client>& client, std::chrono::nanoseconds pause) {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_[fd] = client;
    pauses_.emplace(std::chrono::steady_clock::now() + pause, fd);
    if (pauses_.begin()->first < timerSetFor_) setTimerLocked();
}

void ReadReactor::sweepLater(int fd, const std::shared_ptr<Client>& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_[fd] = client;
    toSweep_.push_back(fd);
    if (!sweeping_) startSweepingLocked();
}

void ReadReactor::startSweepingLocked() {
    itimerspec every = {};
    every.it_value = timespecOf(kSweepInterval);
    every.it_interval = every.it_value;
    if (timerfd_settime(sweepTimer_, 0, &every, nullptr) == 0) sweeping_ = true;
}

std::vector<int> ReadReactor::dueSweeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> due;
    due.swap(toSweep_);
    if (due.empty()) {
        const itimerspec stop = {};
        timerfd_settime(sweepTimer_, 0, &stop, nullptr);
        sweeping_ = false;
    }
    return due;
}

void ReadReactor::suspend(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    unwatchLocked(fd);
    dropPausesLocked(fd);
}

void ReadReactor::disarm(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(fd);
    toSweep_.erase(std::remove(toSweep_.begin(), toSweep_.end(), fd), toSweep_.end());
    dropPausesLocked(fd);
    unwatchLocked(fd);
}

void ReadReactor::dropPausesLocked(int fd) {
    bool dropped = false;
    for (auto pause = pauses_.begin(); pause != pauses_.end();) {
        if (pause->second == fd) {
            pause = pauses_.erase(pause);
            dropped = true;
        } else {
            ++pause;
        }
    }
    if (dropped) setTimerLocked();
}

void ReadReactor::setTimerLocked() {
    const TimePoint next = pauses_.empty() ? TimePoint::max() : pauses_.begin()->first;
    if (next == timerSetFor_) return;
    const itimerspec expiry = next == TimePoint::max() ? itimerspec{} : expiryAt(next);
    // Remembered only when set, so that a failed attempt is made again with the next pause.
    if (timerfd_settime(timer_, TFD_TIMER_ABSTIME, &expiry, nullptr) == 0) timerSetFor_ = next;
}

std::vector<int> ReadReactor::duePauses(TimePoint now) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> due;
    while (!pauses_.empty() && pauses_.begin()->first <= now) {
        due.push_back(pauses_.begin()->second);
        pauses_.erase(pauses_.begin());
    }
    // The timer that fired is spent, whatever it was set for.
    timerSetFor_ = TimePoint::max();
    setTimerLocked();
    return due;
}

std::shared_ptr<ReadReactor::Client> ReadReactor::clientOf(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = clients_.find(fd);
    return found != clients_.end() ? found->second.lock() : nullptr;
}

void ReadReactor::run() {
    epoll_event events[kEventBatch];
    for (;;) {
        const int ready = epoll_wait(epoll_, events, kEventBatch, kNoTimeout);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == timer_ || fd == sweepTimer_) {
                std::uint64_t expirations = 0;
                [[maybe_unused]] const ssize_t taken = read(fd, &expirations, sizeof expirations);
                const std::vector<int> due = fd == timer_ ? duePauses(std::chrono::steady_clock::now()) : dueSweeps();
                for (const int dueFd : due) {
                    if (const std::shared_ptr<Client> client = clientOf(dueFd)) client->serveReads(false);
                }
            } else if (const std::shared_ptr<Client> client = clientOf(fd)) {
                client->serveReads((events[i].events & EPOLLERR) != 0);
            }
        }
    }
}

}  // namespace ndisuio
}  // namespace platform
