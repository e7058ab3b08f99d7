#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace platform {
namespace ndisuio {

// The one thread of the process that completes overlapped reads: it waits on the sockets of the handles with reads
// pending and lets each handle serve them when a frame (or an error) has come. A socket is in the reactor's epoll
// set only while a read is pending on it, since one in the set is woken for every frame it sends or receives.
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
    // Stops watching fd until the next arm(): no read is pending on it.
    void suspend(int fd);
    // Forgets fd; after it returns no new call for fd begins (one already running may finish).
    void disarm(int fd);

private:
    ReadReactor();

    void run();
    std::shared_ptr<Client> clientOf(int fd);

    int epoll_;
    std::mutex mutex_;
    std::map<int, std::weak_ptr<Client>> clients_;
    std::set<int> watched_;  // the fds in the epoll set
};

}  // namespace ndisuio
}  // namespace platform
