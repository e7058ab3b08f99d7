#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace ndisuio {

// The one thread of the process that completes overlapped reads: it waits on the sockets of every handle with
// reads pending and lets the handle serve them when a frame (or an error) has come.
class ReadReactor {
public:
    class Client {
    public:
        virtual ~Client() = default;
        // Called on the reactor's thread once after each arm() when fd is readable or has an error pending.
        virtual void serveReads(bool errorPending) = 0;
    };

    static ReadReactor& instance();

    // Calls client once when fd becomes ready; arming again before that is harmless.
    void arm(int fd, const std::shared_ptr<Client>& client);
    // Calls client once after the pause, whether fd is ready or not (to let frames gather during a flood).
    void later(int fd, const std::shared_ptr<Client>& client, std::chrono::nanoseconds pause);
    // Stops watching fd until the next arm(), while another thread polls it (so only one thread wakes for a frame).
    void suspend(int fd);
    // Forgets fd; after it returns no new call for fd begins (one already running may finish).
    void disarm(int fd);

private:
    ReadReactor();
    using TimePoint = std::chrono::steady_clock::time_point;

    void run();
    std::shared_ptr<Client> clientOf(int fd);
    // The fds whose pause is over, taken off the list; *wait is set to the time until the next one.
    std::vector<int> duePauses(TimePoint now, std::chrono::nanoseconds* wait);

    int epoll_;
    int wake_;
    std::mutex mutex_;
    std::map<int, std::weak_ptr<Client>> clients_;
    std::multimap<TimePoint, int> pauses_;
};

}  // namespace ndisuio
}  // namespace platform
