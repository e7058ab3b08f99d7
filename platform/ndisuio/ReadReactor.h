#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <sys/epoll.h>

namespace platform {
namespace ndisuio {

// The one thread of the process that completes overlapped reads: it waits on the sockets of every handle with
// reads pending and lets the handle serve them when a frame (or an error) has come. Pauses end on a timer that the
// caller sets, so starting one does not wake the thread; a pause whose reads another thread drives is taken back.
// Reads whose own waiter is expected to serve them are only swept: a coarse periodic timer, running while there are
// any, serves what no waiter came for, so none waits for ever; setting and taking back a timer for each of them
// would cost two system calls.
// A socket is in the reactor's epoll set from its arm() until suspend() or disarm(): one in the set, even with no
// events asked for, pays the set's wake-up check for every frame it sends or receives (about 150 ns a write here).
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
    // Calls client once at the next sweep, within kSweepInterval, whatever fd shows.
    void sweepLater(int fd, const std::shared_ptr<Client>& client);
    // Stops watching fd, and drops its pause, until the next arm() or later(): while another thread polls it (so only
    // one thread wakes for a frame), or while no read is pending on it. A sweep already asked for still comes.
    void suspend(int fd);
    // Forgets fd; after it returns no new call for fd begins (one already running may finish).
    void disarm(int fd);

    // A sweep wakes the reactor's thread, some 10 us of CPU here: every 100 ms that is nothing beside a flood's
    // reads. Only a read whose caller reads the OVERLAPPED's status itself, asking the system nothing, waits so long.
    static constexpr std::chrono::milliseconds kSweepInterval{100};

private:
    ReadReactor();
    using TimePoint = std::chrono::steady_clock::time_point;

    void run();
    std::shared_ptr<Client> clientOf(int fd);
    void watchLocked(int fd, epoll_event* event);
    void unwatchLocked(int fd);
    // The fds whose pause is over, taken off the list; the timer is set for the next one.
    std::vector<int> duePauses(TimePoint now);
    void dropPausesLocked(int fd);
    // Sets the timer for the earliest pause, or stops it when there is none.
    void setTimerLocked();
    // The fds asked to be swept since the last sweep; the sweep's timer stops when there were none.
    std::vector<int> dueSweeps();
    void startSweepingLocked();

    int epoll_;
    int timer_;
    int sweepTimer_;
    std::mutex mutex_;
    std::map<int, std::weak_ptr<Client>> clients_;
    std::set<int> watched_;  // the fds in the epoll set, the timer's aside
    std::multimap<TimePoint, int> pauses_;
    TimePoint timerSetFor_ = TimePoint::max();  // what the timer was last set to; max while stopped
    std::vector<int> toSweep_;
    bool sweeping_ = false;  // whether the sweep's timer runs
};

}  // namespace ndisuio
}  // namespace platform
