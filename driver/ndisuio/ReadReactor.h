#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace platform {
namespace ndisuio {

// The one thread of the process that completes the reads nobody waits for. A thread that waits for a read watches
// its socket itself; a handle whose reads are left pending with no thread waiting asks the reactor to look again
// after a moment (a caller mostly waits right after its ReadFile, and then the reactor stays out), and the reactor then
// waits on the socket for the handle and lets it serve its reads when a frame (or an error) has come. A socket is in
// the reactor's epoll set only while armed, since one in the set is woken for every frame it sends or receives.
class ReadReactor {
public:
    class Client {
    public:
        virtual ~Client() = default;
        // On the reactor's thread, once after each arm() when fd is readable or has an error pending.
        virtual void serveReads(bool errorPending) = 0;
        // On the reactor's thread, a moment after lookLater(): the client arms its socket if its reads are still
        // pending with nobody waiting for them.
        virtual void takeOver() = 0;
    };

    // How long a handle's reads may be pending with nobody waiting before the reactor takes them over: between one
    // and two of these. A caller that looks through the platform (GetOverlappedResult, a wait of no time) serves its
    // read itself; the reactor is for one that only reads its OVERLAPPED, or does not look at all for a while.
    static constexpr std::chrono::milliseconds kLookAgain{20};

    static ReadReactor& instance();

    // Calls client's takeOver() on the reactor's thread a moment from now.
    void lookLater(const std::shared_ptr<Client>& client);
    // Calls client once when fd becomes ready; arming again before that is harmless.
    void arm(int fd, const std::shared_ptr<Client>& client);
    // Stops watching fd until the next arm(): a thread waits for its reads, or none is pending.
    void suspend(int fd);
    // Forgets fd; after it returns no new call for fd begins (one already running may finish).
    void disarm(int fd);

private:
    ReadReactor();

    void run();
    // The timer ran out: the clients asked before the last run-out are looked at now, those asked since at the next.
    void lookAtDue();
    void startTimerLocked();
    std::shared_ptr<Client> clientOf(int fd);

    int epoll_;
    int timer_;  // a timerfd in the epoll set, running while clients wait for a look
    std::mutex mutex_;
    std::map<int, std::weak_ptr<Client>> clients_;
    std::set<int> watched_;  // the fds in the epoll set
    // Asked since the timer last ran out, and asked before it (looked at when it runs out next).
    std::vector<std::weak_ptr<Client>> asked_;
    std::vector<std::weak_ptr<Client>> due_;
    bool timing_ = false;
};

}  // namespace ndisuio
}  // namespace platform
