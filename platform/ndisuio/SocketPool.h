#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ndisuio/Adapter.h"
#include "platform/ndisuio/PacketSocket.h"
#include "platform/ndisuio/Status.h"

namespace platform {
namespace ndisuio {

// The process's bound packet sockets between uses. Closing a packet socket, or binding one to another interface,
// waits for an RCU grace period (12 to 25 ms), so a released socket stays bound to its interface, and a later bind
// to the same interface takes it back in microseconds. Sockets that are not
// wanted any more (too many idle, idle too long, interface gone) are closed by a keeper thread, never by a caller.
class SocketPool {
public:
    static constexpr std::size_t kIdlePerAdapter = 4;
    static constexpr std::size_t kIdleInAll = 16;
    static constexpr std::chrono::seconds kIdleLifetime{10};

    static SocketPool& instance();

    // A socket bound to adapter, with no filter and nothing in its ring.
    Status acquire(const Adapter& adapter, std::unique_ptr<PacketSocket>* socket);
    // Takes back a socket that acquire() gave out for adapter.
    void release(const Adapter& adapter, std::unique_ptr<PacketSocket> socket);

    std::size_t idleSockets();
    // Hands every idle socket to the keeper. An idle socket keeps its network namespace alive, so whoever deletes
    // a namespace it used and wants it gone at once calls this first.
    void closeIdle();
    // Blocks until the keeper has closed every socket handed to it so far (for tests and benchmarks).
    void waitForClosing();

private:
    using Key = std::pair<std::uint64_t, int>;  // network namespace, interface index
    struct Idle {
        std::unique_ptr<PacketSocket> socket;
        std::chrono::steady_clock::time_point since;
    };

    SocketPool();
    std::unique_ptr<PacketSocket> takeIdle(const Adapter& adapter);
    static bool wake(PacketSocket& socket);
    Status openBound(const Adapter& adapter, std::unique_ptr<PacketSocket>* socket);
    void retire(std::unique_ptr<PacketSocket> socket);
    void keep();
    void collectBroken(int fd);
    void collectExpired(std::chrono::steady_clock::time_point now);
    int keeperTimeoutMs(std::chrono::steady_clock::time_point now);
    void wakeKeeper();

    std::mutex mutex_;
    std::condition_variable closedCondition_;
    std::map<Key, std::deque<Idle>> idle_;
    std::size_t idleCount_ = 0;
    std::vector<std::unique_ptr<PacketSocket>> toClose_;
    std::uint64_t retired_ = 0;
    std::uint64_t closed_ = 0;
    int epoll_ = -1;
    int wake_ = -1;
};

}  // namespace ndisuio
}  // namespace platform
