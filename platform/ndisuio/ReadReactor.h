#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace ndisuio {

// The one thread of the process that completes overlapped reads: it waits on the sockets of the handles with reads
// pending and lets each handle serve them when a frame (or an error) has come. A socket joins the reactor's epoll set
// once, at its first pending read, and stays in it until its handle closes; between reads it is left disarmed, since
// one armed is woken for every frame it sends or receives. Arming and disarming are one epoll_ctl each, with no lock
// and no allocation.
class ReadReactor {
public:
    class Client {
    public:
        virtual ~Client() = default;
        // Called on the reactor's thread once after each arm when fd is readable or has an error pending.
        virtual void serveReads(bool errorPending) = 0;
    };

    // A socket's place in the reactor's set, from add() to remove(). Its key names a slot of the reactor's table and
    // the slot's generation, so that an event the reactor took for a socket removed since finds no client.
    struct Registration {
        int fd = -1;
        std::uint64_t key = 0;

        bool valid() const { return key != 0; }
    };

    static ReadReactor& instance();

    // Puts fd into the set, armed: client is called once when fd becomes ready. An invalid registration when the
    // set refuses fd.
    Registration add(int fd, const std::shared_ptr<Client>& client);
    // Calls the client once when its fd becomes ready; arming again before that is harmless.
    void arm(const Registration& registration);
    // Stops watching until the next arm(): no read is pending.
    void suspend(const Registration& registration);
    // Takes the fd out of the set, before it is closed. After this returns the reactor begins no call it has not
    // looked up already; a call looked up just before holds the client alive, which must then expect no more.
    void remove(const Registration& registration);

private:
    struct Slot {
        std::uint32_t generation = 1;
        bool used = false;
        std::weak_ptr<Client> client;
    };

    ReadReactor();

    void run();
    std::shared_ptr<Client> clientOf(std::uint64_t key);

    int epoll_;
    std::mutex mutex_;  // the table, taken at add, remove and for each event the reactor serves
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
};

}  // namespace ndisuio
}  // namespace platform
