#include "driver/ndisuio/Adapter.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace ndisuio {
namespace {

const char kThreadNetns[] = "/proc/thread-self/ns/net";

// Interface ioctls need a socket of any family in the namespace; a datagram Unix socket needs no privilege and its
// close, unlike a packet socket's, costs nothing.
class ControlSocket {
public:
    ControlSocket() : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~ControlSocket() {
        if (fd_ >= 0) close(fd_);
    }
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

// The errno of the interface request, or 0.
int request(int socket, unsigned long code, ifreq* interface) {
    if (socket < 0) return EBADF;
    return ioctl(socket, code, interface) == 0 ? 0 : errno;
}

Status readMtuAndState(int socket, ifreq* interface, std::uint32_t* mtu, bool* up) {
    if (const int error = request(socket, SIOCGIFMTU, interface)) return statusFromErrno(error);
    *mtu = static_cast<std::uint32_t>(interface->ifr_mtu);
    if (const int error = request(socket, SIOCGIFFLAGS, interface)) return statusFromErrno(error);
    *up = (interface->ifr_flags & IFF_UP) != 0;
    return Status::Ok;
}

// The calling thread's network namespace; 0 when it cannot be told.
std::uint64_t currentNetns() {
    struct stat identity = {};
    if (stat(kThreadNetns, &identity) != 0) return 0;
    return static_cast<std::uint64_t>(identity.st_ino);
}

}  // namespace

Status Adapter::find(const std::string& name, Adapter* adapter) {
    if (name.empty() || name.size() >= IFNAMSIZ || name.find('\0') != std::string::npos) return Status::InvalidName;
    ControlSocket control;
    ifreq interface = {};
    std::memcpy(interface.ifr_name, name.data(), name.size());
    if (const int error = request(control.fd(), SIOCGIFINDEX, &interface)) return statusFromErrno(error);
    Adapter found;
    found.index = interface.ifr_ifindex;
    bool up = false;
    const Status status = readMtuAndState(control.fd(), &interface, &found.mtu, &up);
    if (status != Status::Ok) return status;
    found.netns = currentNetns();
    *adapter = found;
    return Status::Ok;
}

Status Adapter::refresh(int socket, int index, std::uint32_t* mtu, bool* up) {
    ifreq interface = {};
    interface.ifr_ifindex = index;
    if (const int error = request(socket, SIOCGIFNAME, &interface)) return statusFromErrno(error);
    return readMtuAndState(socket, &interface, mtu, up);
}

Status Adapter::listEthernet(std::vector<std::string>* names) {
    names->clear();
    struct if_nameindex* const interfaces = if_nameindex();
    if (interfaces == nullptr) return statusFromErrno(errno);
    ControlSocket control;
    for (const struct if_nameindex* entry = interfaces; entry->if_index != 0 && entry->if_name != nullptr; ++entry) {
        ifreq interface = {};
        std::strncpy(interface.ifr_name, entry->if_name, IFNAMSIZ - 1);
        // An interface removed since the list was made is simply not listed.
        if (request(control.fd(), SIOCGIFHWADDR, &interface) != 0) continue;
        if (interface.ifr_hwaddr.sa_family == ARPHRD_ETHER) names->push_back(entry->if_name);
    }
    if_freenameindex(interfaces);
    return Status::Ok;
}

Status Adapter::stateOf(const std::string& name, State* state) {
    if (name.empty() || name.size() >= IFNAMSIZ || name.find('\0') != std::string::npos) return Status::InvalidName;
    ControlSocket control;
    ifreq interface = {};
    std::memcpy(interface.ifr_name, name.data(), name.size());
    if (const int error = request(control.fd(), SIOCGIFFLAGS, &interface)) return statusFromErrno(error);
    state->up = (interface.ifr_flags & IFF_UP) != 0;
    state->running = (interface.ifr_flags & IFF_RUNNING) != 0;
    // The kernel says running for an enabled interface that has its carrier.
    state->connected = state->running;
    return Status::Ok;
}

}  // namespace ndisuio
}  // namespace platform
