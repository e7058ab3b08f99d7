#include "LinuxAdapter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ToolError.h"
#include "contract/Ethernet.h"

namespace duzaviv {

namespace {

constexpr int kMACLength = contract::ethernet::kMacLength;

// The interface queries need a socket of any kind; a datagram socket needs no privilege.
class QuerySocket {
public:
    QuerySocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw ToolError(kExitFailure, std::string("cannot query adapters: ") + std::strerror(errno));
    }
    ~QuerySocket() { close(fd_); }
    QuerySocket(const QuerySocket&) = delete;
    QuerySocket& operator=(const QuerySocket&) = delete;

    bool query(unsigned long request, ifreq& answer) const { return ioctl(fd_, request, &answer) == 0; }

private:
    int fd_;
};

ifreq requestFor(const std::string& name) {
    ifreq request{};
    std::memcpy(request.ifr_name, name.data(), name.size());
    return request;
}

std::string macText(const unsigned char* bytes) {
    char text[sizeof "00:00:00:00:00:00"];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    return text;
}

std::string ipv4Text(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) return "";
    char text[INET_ADDRSTRLEN];
    const in_addr& ipv4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return inet_ntop(AF_INET, &ipv4, text, sizeof text) != nullptr ? text : "";
}

// The last address of the entry's subnet, which the kernel treats as its broadcast address whether or not one was
// given with the address; none for a point-to-point subnet (/31, /32) or an interface without broadcast.
std::string broadcastOf(const ifaddrs& entry) {
    if ((entry.ifa_flags & IFF_BROADCAST) == 0 || entry.ifa_netmask == nullptr) return "";
    const in_addr_t address = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr.s_addr;
    const in_addr_t mask = reinterpret_cast<const sockaddr_in*>(entry.ifa_netmask)->sin_addr.s_addr;
    if (ntohl(mask) >= 0xFFFFFFFEu) return "";
    sockaddr_in broadcast{};
    broadcast.sin_family = AF_INET;
    broadcast.sin_addr.s_addr = address | ~mask;
    return ipv4Text(reinterpret_cast<const sockaddr*>(&broadcast));
}

// Every IPv4 address of the namespace's interfaces, or of one interface when name is given, with its interface and
// its broadcast address; visit returns true to stop.
template <typename Visit>
void forEachIPv4(const char* name, Visit visit) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (name != nullptr && std::strcmp(entry->ifa_name, name) != 0) continue;
        const std::string address = ipv4Text(entry->ifa_addr);
        const std::string broadcast = broadcastOf(*entry);
        if (!address.empty() && visit(address, std::string(entry->ifa_name), broadcast)) break;
    }
    freeifaddrs(list);
}

}  // namespace

LinuxAdapter::LinuxAdapter(const std::string& name) : name_(name) {
    const std::string missing = "no adapter '" + name + "'; list adapters with 'ip link'";
    if (name.empty() || name.size() >= IFNAMSIZ || name.find('/') != std::string::npos) {
        throw ToolError(kExitFailure, missing);
    }
    QuerySocket socket;
    ifreq flags = requestFor(name);
    if (!socket.query(SIOCGIFFLAGS, flags)) {
        if (errno == ENODEV) throw ToolError(kExitFailure, missing);
        throw ToolError(kExitFailure, "cannot query adapter '" + name + "': " + std::strerror(errno));
    }
    up_ = (flags.ifr_flags & IFF_UP) != 0;
    ifreq hardware = requestFor(name);
    if (socket.query(SIOCGIFHWADDR, hardware)) {
        mac_ = macText(reinterpret_cast<const unsigned char*>(hardware.ifr_hwaddr.sa_data));
    }
    static_assert(sizeof(ifreq{}.ifr_hwaddr.sa_data) >= kMACLength, "");
    ifreq mtu = requestFor(name);
    if (socket.query(SIOCGIFMTU, mtu)) mtu_ = static_cast<unsigned int>(mtu.ifr_mtu);
    forEachIPv4(name.c_str(), [this](const std::string& address, const std::string&, const std::string& broadcast) {
        ipv4_ = address;
        broadcastIPv4_ = broadcast;
        return true;
    });
}

bool LinuxAdapter::systemOwns(const std::string& ipv4) {
    bool owned = false;
    forEachIPv4(nullptr, [&](const std::string& address, const std::string&, const std::string&) {
        owned = address == ipv4;
        return owned;
    });
    return owned;
}

std::string LinuxAdapter::holderOf(const std::string& ipv4) {
    std::string holder;
    forEachIPv4(nullptr, [&](const std::string& address, const std::string& adapter, const std::string&) {
        if (address == ipv4) holder = adapter;
        return !holder.empty();
    });
    return holder;
}

}  // namespace duzaviv
