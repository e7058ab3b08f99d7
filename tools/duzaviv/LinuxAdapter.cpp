#include "LinuxAdapter.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ToolError.h"
#include "contract/Ethernet.h"

namespace duzaviv {

namespace {

constexpr int kMACLength = contract::ethernet::kMacLength;
constexpr std::size_t kDumpBuffer = 16384;
// Bounds the reading of one dump; a namespace with more addresses than this many buffers hold is not met in use.
constexpr int kMostDumpReads = 4096;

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

std::string ipv4Text(const in_addr& ipv4) {
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &ipv4, text, sizeof text) != nullptr ? text : "";
}

bool hasBroadcast(const std::string& name) {
    if (name.empty() || name.size() >= IFNAMSIZ) return false;
    QuerySocket socket;
    ifreq flags = requestFor(name);
    return socket.query(SIOCGIFFLAGS, flags) && (flags.ifr_flags & IFF_BROADCAST) != 0;
}

// The last address of the subnet, which the kernel treats as its broadcast address whether or not one was given with
// the address; none for a point-to-point subnet (/31, /32) or an interface without broadcast.
std::string broadcastOf(const in_addr& address, unsigned int prefixLength, const std::string& name) {
    if (prefixLength >= 31 || !hasBroadcast(name)) return "";
    const in_addr_t mask = prefixLength == 0 ? 0 : htonl(~0u << (32 - prefixLength));
    in_addr broadcast{};
    broadcast.s_addr = address.s_addr | ~mask;
    return ipv4Text(broadcast);
}

// One IPv4 address as the kernel reports it: the local address (else the only one), the name of its interface
// (not its label, which an alias may change) and its prefix.
struct AddressMessage {
    in_addr address{};
    bool hasAddress = false;
    std::string name;
    unsigned int prefixLength = 0;
};

AddressMessage parseAddress(const nlmsghdr* message) {
    AddressMessage parsed;
    const auto* header = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
    parsed.prefixLength = header->ifa_prefixlen;
    int length = static_cast<int>(IFA_PAYLOAD(message));
    bool local = false;
    for (const rtattr* attribute = IFA_RTA(header); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        const std::size_t size = RTA_PAYLOAD(attribute);
        if ((attribute->rta_type == IFA_LOCAL || (attribute->rta_type == IFA_ADDRESS && !local)) &&
            size == sizeof(in_addr)) {
            std::memcpy(&parsed.address, RTA_DATA(attribute), sizeof(in_addr));
            parsed.hasAddress = true;
            local = local || attribute->rta_type == IFA_LOCAL;
        }
    }
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(header->ifa_index, name) != nullptr) parsed.name = name;
    return parsed;
}

// The namespace's IPv4 addresses from one dump of the kernel's address table alone: the link table, which
// getifaddrs reads as well, waits for the lock of every change to the namespace's interfaces.
std::vector<AddressMessage> ipv4Addresses() {
    std::vector<AddressMessage> addresses;
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return addresses;
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.ifa_family = AF_INET;
    bool done = send(fd, &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request);
    alignas(nlmsghdr) char buffer[kDumpBuffer];
    for (int reads = 0; !done && reads < kMostDumpReads; ++reads) {
        const ssize_t received = recv(fd, buffer, sizeof buffer, 0);
        if (received <= 0) break;
        int left = static_cast<int>(received);
        for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (message->nlmsg_type != RTM_NEWADDR || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) continue;
            AddressMessage parsed = parseAddress(message);
            if (parsed.hasAddress) addresses.push_back(std::move(parsed));
        }
    }
    close(fd);
    return addresses;
}

// Every IPv4 address of the namespace's interfaces, or of one interface when name is given, with its interface and
// its broadcast address; visit returns true to stop.
template <typename Visit>
void forEachIPv4(const char* name, Visit visit) {
    for (const AddressMessage& entry : ipv4Addresses()) {
        if (name != nullptr && entry.name != name) continue;
        const std::string address = ipv4Text(entry.address);
        const std::string broadcast = broadcastOf(entry.address, entry.prefixLength, entry.name);
        if (!address.empty() && visit(address, entry.name, broadcast)) break;
    }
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
