#include "driver/ndisuio/ReadReactor.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace platform {
namespace ndisuio {
namespace {

constexpr int kEventBatch = 32;
constexpr int kNoTimeout = -1;

}  // namespace

ReadReactor& ReadReactor::instance() {
    // Never destroyed: its thread outlives static destruction.
    static ReadReactor* const reactor = new ReadReactor();
    return *reactor;
}

ReadReactor::ReadReactor()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)), timer_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = timer_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &event);
    std::thread([this] { run(); }).detach();
}

void ReadReactor::lookLater(const std::shared_ptr<Client>& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back(client);
    if (!timing_) startTimerLocked();
}

void ReadReactor::startTimerLocked() {
    itimerspec once = {};
    once.it_value.tv_nsec = std::chrono::nanoseconds(kLookAgain).count();
    timing_ = timerfd_settime(timer_, 0, &once, nullptr) == 0;
}

void ReadReactor::arm(int fd, const std::shared_ptr<Client>& client) {
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.fd = fd;
    std::lock_guard<std::mutex> lock(mutex_);
    clients_[fd] = client;
    if (watched_.insert(fd).second) {
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) watched_.erase(fd);
        return;
    }
    // A closed fd leaves the set by itself, and its number may have come back with another socket.
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT &&
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        watched_.erase(fd);
    }
}

void ReadReactor::suspend(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (watched_.erase(fd) != 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void ReadReactor::disarm(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(fd);
    if (watched_.erase(fd) != 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

std::shared_ptr<ReadReactor::Client> ReadReactor::clientOf(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = clients_.find(fd);
    return found != clients_.end() ? found->second.lock() : nullptr;
}

void ReadReactor::lookAtDue() {
    std::uint64_t runOuts = 0;
    (void)!read(timer_, &runOuts, sizeof runOuts);
    std::vector<std::weak_ptr<Client>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        due.swap(due_);
        due_.swap(asked_);
        timing_ = false;
        if (!due_.empty()) startTimerLocked();
    }
    for (const std::weak_ptr<Client>& asked : due) {
        if (const std::shared_ptr<Client> client = asked.lock()) client->takeOver();
    }
}

void ReadReactor::run() {
    epoll_event events[kEventBatch];
    for (;;) {
        const int ready = epoll_wait(epoll_, events, kEventBatch, kNoTimeout);
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd == timer_) {
                lookAtDue();
            } else if (const std::shared_ptr<Client> client = clientOf(events[i].data.fd)) {
                client->serveReads((events[i].events & EPOLLERR) != 0);
            }
        }
    }
}

}  // namespace ndisuio
}  // namespace platform
