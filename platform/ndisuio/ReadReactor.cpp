#include "platform/ndisuio/ReadReactor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <thread>

namespace platform {
namespace ndisuio {
namespace {

constexpr int kEventBatch = 32;
constexpr int kNoTimeout = -1;
constexpr std::uint32_t kArmed = EPOLLIN | EPOLLONESHOT;
// Left in the set but woken by nothing but an error, and that once.
constexpr std::uint32_t kDisarmed = EPOLLONESHOT;
constexpr int kGenerationShift = 32;

std::uint64_t keyOf(std::uint32_t index, std::uint32_t generation) {
    return static_cast<std::uint64_t>(generation) << kGenerationShift | index;
}

std::uint32_t indexOf(std::uint64_t key) { return static_cast<std::uint32_t>(key); }
std::uint32_t generationOf(std::uint64_t key) { return static_cast<std::uint32_t>(key >> kGenerationShift); }

void change(int epoll, int fd, std::uint64_t key, std::uint32_t events) {
    epoll_event event = {};
    event.events = events;
    event.data.u64 = key;
    epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event);
}

}  // namespace

ReadReactor& ReadReactor::instance() {
    // Never destroyed: its thread outlives static destruction.
    static ReadReactor* const reactor = new ReadReactor();
    return *reactor;
}

ReadReactor::ReadReactor() : epoll_(epoll_create1(EPOLL_CLOEXEC)) { std::thread([this] { run(); }).detach(); }

ReadReactor::Registration ReadReactor::add(int fd, const std::shared_ptr<Client>& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint32_t index = 0;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    const std::uint64_t key = keyOf(index, slot.generation);
    epoll_event event = {};
    event.events = kArmed;
    event.data.u64 = key;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        free_.push_back(index);
        return {};
    }
    slot.used = true;
    slot.client = client;
    return {fd, key};
}

void ReadReactor::arm(const Registration& registration) {
    if (registration.valid()) change(epoll_, registration.fd, registration.key, kArmed);
}

void ReadReactor::suspend(const Registration& registration) {
    if (registration.valid()) change(epoll_, registration.fd, registration.key, kDisarmed);
}

void ReadReactor::remove(const Registration& registration) {
    if (!registration.valid()) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, registration.fd, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[indexOf(registration.key)];
    if (!slot.used || slot.generation != generationOf(registration.key)) return;
    slot.used = false;
    slot.client.reset();
    // Zero is no key, so a generation that wraps skips it.
    if (++slot.generation == 0) slot.generation = 1;
    free_.push_back(indexOf(registration.key));
}

std::shared_ptr<ReadReactor::Client> ReadReactor::clientOf(std::uint64_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint32_t index = indexOf(key);
    if (index >= slots_.size()) return nullptr;
    const Slot& slot = slots_[index];
    return slot.used && slot.generation == generationOf(key) ? slot.client.lock() : nullptr;
}

void ReadReactor::run() {
    epoll_event events[kEventBatch];
    for (;;) {
        const int ready = epoll_wait(epoll_, events, kEventBatch, kNoTimeout);
        for (int i = 0; i < ready; ++i) {
            if (const std::shared_ptr<Client> client = clientOf(events[i].data.u64)) {
                client->serveReads((events[i].events & EPOLLERR) != 0);
            }
        }
    }
}

}  // namespace ndisuio
}  // namespace platform
