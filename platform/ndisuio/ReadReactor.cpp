#include "platform/ndisuio/ReadReactor.h"

#include <sys/epoll.h>

#include <cerrno>
#include <thread>

namespace platform {
namespace ndisuio {
namespace {

constexpr int kEventBatch = 32;
constexpr int kWithoutLimit = -1;

}  // namespace

ReadReactor& ReadReactor::instance() {
    // Never destroyed: its thread outlives static destruction.
    static ReadReactor* const reactor = new ReadReactor();
    return *reactor;
}

ReadReactor::ReadReactor() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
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

void ReadReactor::disarm(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(fd);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

std::shared_ptr<ReadReactor::Client> ReadReactor::clientOf(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = clients_.find(fd);
    return found != clients_.end() ? found->second.lock() : nullptr;
}

void ReadReactor::run() {
    epoll_event events[kEventBatch];
    for (;;) {
        const int ready = epoll_wait(epoll_, events, kEventBatch, kWithoutLimit);
        for (int i = 0; i < ready; ++i) {
            if (const std::shared_ptr<Client> client = clientOf(events[i].data.fd)) {
                client->serveReads((events[i].events & EPOLLERR) != 0);
            }
        }
    }
}

}  // namespace ndisuio
}  // namespace platform
