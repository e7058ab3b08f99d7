#include "platform/ndisuio/SocketPool.h"

#include <linux/capability.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace platform {
namespace ndisuio {
namespace {

constexpr int kEventBatch = 16;
constexpr std::uint32_t kEthernetHeader = 14;

bool hasNetRawCapability() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_NET_RAW)].effective & CAP_TO_MASK(CAP_NET_RAW)) != 0;
}

bool ringHolds(const PacketSocket& socket, std::uint32_t mtu) {
    return socket.rings().largestFrame() >= mtu + kEthernetHeader;
}

}  // namespace

SocketPool& SocketPool::instance() {
    // Never destroyed: the keeper thread may still be closing sockets while the process exits.
    static SocketPool* const pool = new SocketPool();
    return *pool;
}

SocketPool::SocketPool()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event wakeEvent = {};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &wakeEvent);
    std::thread([this] { keep(); }).detach();
}

Status SocketPool::acquire(const Adapter& adapter, std::unique_ptr<PacketSocket>* socket) {
    std::unique_ptr<PacketSocket> idle = takeIdle(adapter);
    if (!idle) return openBound(adapter, socket);
    // A pooled socket would let a process that has since dropped the capability keep binding.
    if (!hasNetRawCapability()) {
        release(adapter, std::move(idle));
        return Status::AccessDenied;
    }
    if (!ringHolds(*idle, adapter.mtu) || !wake(*idle)) {
        std::lock_guard<std::mutex> lock(mutex_);
        retire(std::move(idle));
        return openBound(adapter, socket);
    }
    *socket = std::move(idle);
    return Status::Ok;
}

std::unique_ptr<PacketSocket> SocketPool::takeIdle(const Adapter& adapter) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto entry = idle_.find(Key(adapter.netns, adapter.index));
    if (entry == idle_.end() || entry->second.empty()) return nullptr;
    std::unique_ptr<PacketSocket> found = std::move(entry->second.back().socket);
    entry->second.pop_back();
    --idleCount_;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, found->fd(), nullptr);
    return found;
}

bool SocketPool::wake(PacketSocket& socket) {
    // What the last user's filter let in while the socket was idle is stale; what comes after the drain is the new
    // user's, who has every EtherType until it sets a filter.
    if (socket.acceptEveryEtherType() != Status::Ok) return false;
    socket.rings().drain();
    return true;
}

Status SocketPool::openBound(const Adapter& adapter, std::unique_ptr<PacketSocket>* socket) {
    std::unique_ptr<PacketSocket> opened;
    Status status = PacketSocket::open(adapter.mtu, &opened);
    if (status != Status::Ok) return status;
    status = opened->bind(adapter.index);
    if (status != Status::Ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        retire(std::move(opened));
        return status;
    }
    *socket = std::move(opened);
    return Status::Ok;
}

void SocketPool::release(const Adapter& adapter, std::unique_ptr<PacketSocket> socket) {
    if (!socket) return;
    // An idle socket keeps receiving until its ring is full and then drops for nothing; a drop-all filter would
    // cost the caller a BPF program allocation, and the drain at reuse discards what came meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Idle>& idle = idle_[Key(adapter.netns, adapter.index)];
    if (idle.size() >= kIdlePerAdapter || idleCount_ >= kIdleInAll) {
        retire(std::move(socket));
        return;
    }
    epoll_event brokenEvent = {};  // no events asked for: EPOLLERR and EPOLLHUP come anyway
    brokenEvent.data.fd = socket->fd();
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, socket->fd(), &brokenEvent) != 0) {
        retire(std::move(socket));
        return;
    }
    idle.push_back({std::move(socket), std::chrono::steady_clock::now()});
    ++idleCount_;
}

std::size_t SocketPool::idleSockets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idleCount_;
}

void SocketPool::closeIdle() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [key, idle] : idle_) {
        for (Idle& entry : idle) {
            epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.socket->fd(), nullptr);
            retire(std::move(entry.socket));
        }
        idle.clear();
    }
    idleCount_ = 0;
}

void SocketPool::waitForClosing() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t target = retired_;
    closedCondition_.wait(lock, [this, target] { return closed_ >= target; });
}

void SocketPool::retire(std::unique_ptr<PacketSocket> socket) {
    toClose_.push_back(std::move(socket));
    ++retired_;
    wakeKeeper();
}

void SocketPool::wakeKeeper() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

void SocketPool::keep() {
    for (;;) {
        int timeoutMs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            timeoutMs = keeperTimeoutMs(std::chrono::steady_clock::now());
        }
        epoll_event events[kEventBatch];
        const int ready = epoll_wait(epoll_, events, kEventBatch, timeoutMs);
        std::vector<std::unique_ptr<PacketSocket>> closing;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int i = 0; i < ready; ++i) {
                if (events[i].data.fd == wake_) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const ssize_t taken = read(wake_, &count, sizeof count);
                } else {
                    collectBroken(events[i].data.fd);
                }
            }
            collectExpired(std::chrono::steady_clock::now());
            closing.swap(toClose_);
        }
        const std::size_t count = closing.size();
        closing.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ += count;
        closedCondition_.notify_all();
    }
}

void SocketPool::collectBroken(int fd) {
    for (auto& [key, idle] : idle_) {
        const auto broken =
            std::find_if(idle.begin(), idle.end(), [fd](const Idle& entry) { return entry.socket->fd() == fd; });
        if (broken == idle.end()) continue;
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        toClose_.push_back(std::move(broken->socket));
        ++retired_;
        idle.erase(broken);
        --idleCount_;
        return;
    }
}

void SocketPool::collectExpired(std::chrono::steady_clock::time_point now) {
    for (auto& [key, idle] : idle_) {
        while (!idle.empty() && now - idle.front().since >= kIdleLifetime) {
            epoll_ctl(epoll_, EPOLL_CTL_DEL, idle.front().socket->fd(), nullptr);
            toClose_.push_back(std::move(idle.front().socket));
            ++retired_;
            idle.pop_front();
            --idleCount_;
        }
    }
}

int SocketPool::keeperTimeoutMs(std::chrono::steady_clock::time_point now) {
    auto earliest = std::chrono::steady_clock::time_point::max();
    for (const auto& [key, idle] : idle_) {
        if (!idle.empty()) earliest = std::min(earliest, idle.front().since + kIdleLifetime);
    }
    if (earliest == std::chrono::steady_clock::time_point::max()) return -1;
    if (earliest <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count());
}

}  // namespace ndisuio
}  // namespace platform
