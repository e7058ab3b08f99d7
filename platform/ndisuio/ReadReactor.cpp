#include "platform/ndisuio/ReadReactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <thread>

namespace platform {
namespace ndisuio {
namespace {

constexpr int kEventBatch = 32;
constexpr std::chrono::nanoseconds kNoPause{-1};

}  // namespace

ReadReactor& ReadReactor::instance() {
    // Never destroyed: its thread outlives static destruction.
    static ReadReactor* const reactor = new ReadReactor();
    return *reactor;
}

ReadReactor::ReadReactor() : epoll_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    std::thread([this] { run(); }).detach();
}

void ReadReactor::arm(int fd, const std::shared_ptr<Client>& client) {
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.fd = fd;
    std::lock_guard<std::mutex> lock(mutex_);
    clients_[fd] = client;
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT) {
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
}

void ReadReactor::later(int fd, const std::shared_ptr<Client>& client, std::chrono::nanoseconds pause) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_[fd] = client;
        pauses_.emplace(std::chrono::steady_clock::now() + pause, fd);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

void ReadReactor::suspend(int fd) {
    epoll_event event = {};
    event.data.fd = fd;
    std::lock_guard<std::mutex> lock(mutex_);
    epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
}

void ReadReactor::disarm(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(fd);
    for (auto pause = pauses_.begin(); pause != pauses_.end();) {
        pause = pause->second == fd ? pauses_.erase(pause) : std::next(pause);
    }
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

std::vector<int> ReadReactor::duePauses(TimePoint now, std::chrono::nanoseconds* wait) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> due;
    while (!pauses_.empty() && pauses_.begin()->first <= now) {
        due.push_back(pauses_.begin()->second);
        pauses_.erase(pauses_.begin());
    }
    *wait = pauses_.empty() ? kNoPause : pauses_.begin()->first - now;
    return due;
}

std::shared_ptr<ReadReactor::Client> ReadReactor::clientOf(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = clients_.find(fd);
    return found != clients_.end() ? found->second.lock() : nullptr;
}

namespace {

// epoll_pwait2 waits with nanosecond precision; kernels before 5.11 (and valgrind) lack it, and there the wait
// falls back to epoll_wait with the time rounded up to whole milliseconds. 0 when interrupted.
int waitForEvents(int epoll, epoll_event* events, int capacity, std::chrono::nanoseconds wait, bool noLimit) {
    static std::atomic<bool> precise{true};
    if (precise.load(std::memory_order_relaxed)) {
        const timespec timeout = {static_cast<time_t>(wait.count() / 1000000000),
                                  static_cast<long>(wait.count() % 1000000000)};
        const int ready = epoll_pwait2(epoll, events, capacity, noLimit ? nullptr : &timeout, nullptr);
        if (ready >= 0) return ready;
        if (errno != ENOSYS) return 0;
        precise.store(false, std::memory_order_relaxed);
    }
    constexpr std::int64_t kNanosecondsPerMs = 1000000;
    const int timeoutMs = noLimit ? -1 : static_cast<int>((wait.count() + kNanosecondsPerMs - 1) / kNanosecondsPerMs);
    const int ready = epoll_wait(epoll, events, capacity, timeoutMs);
    return ready >= 0 ? ready : 0;
}

}  // namespace

void ReadReactor::run() {
    epoll_event events[kEventBatch];
    for (;;) {
        std::chrono::nanoseconds wait;
        for (int fd : duePauses(std::chrono::steady_clock::now(), &wait)) {
            if (const std::shared_ptr<Client> client = clientOf(fd)) client->serveReads(false);
        }
        const int ready = waitForEvents(epoll_, events, kEventBatch, wait, wait == kNoPause);
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd == wake_) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t taken = read(wake_, &count, sizeof count);
            } else if (const std::shared_ptr<Client> client = clientOf(events[i].data.fd)) {
                client->serveReads((events[i].events & EPOLLERR) != 0);
            }
        }
    }
}

}  // namespace ndisuio
}  // namespace platform
