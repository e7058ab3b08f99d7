#include "LinuxAdapter.h"

#include <arpa/inet.h>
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
#include "platform/Win32.h"

namespace duzaviv {

namespace {

constexpr int kMACLength = contract::ethernet::kMacLength;
// Bounds the tries to copy an address table that keeps growing meanwhile.
constexpr int kTableTries = 4;
constexpr std::size_t kUsualAddresses = 64;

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

// One IPv4 address of the namespace, the name of its interface (not its label, which an alias may change) and its
// prefix.
struct AddressEntry {
    in_addr address{};
    std::string name;
    unsigned int prefixLength = 0;
};

unsigned int prefixLengthOf(DWORD mask) { return static_cast<unsigned int>(__builtin_popcount(ntohl(mask))); }

// The namespace's IPv4 addresses in the kernel's order, from the IP helper's address table, which reads the
// kernel's address table alone: the link table, which getifaddrs reads as well, waits for the lock of every change
// to the namespace's interfaces.
std::vector<AddressEntry> ipv4Addresses() {
    std::vector<AddressEntry> addresses;
    // Room for the addresses of a usual namespace at the first call, so that one reading of the kernel's table does;
    // a table that grows between the size told and the copy taken settles in a few tries.
    ULONG size = sizeof(MIB_IPADDRTABLE) + kUsualAddresses * sizeof(MIB_IPADDRROW);
    std::vector<unsigned char> buffer;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    for (int tries = 0; result == ERROR_INSUFFICIENT_BUFFER && tries < kTableTries; ++tries) {
        buffer.resize(size);
        result = GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data()), &size, FALSE);
    }
    if (result != NO_ERROR) return addresses;
    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPADDRROW& row = table->table[i];
        char name[IF_NAMESIZE] = {};
        AddressEntry entry;
        entry.address.s_addr = row.dwAddr;
        entry.prefixLength = prefixLengthOf(row.dwMask);
        if (if_indextoname(row.dwIndex, name) != nullptr) entry.name = name;
        addresses.push_back(std::move(entry));
    }
    return addresses;
}

// Every IPv4 address of the namespace's interfaces, or of one interface when name is given, with its interface and
// its broadcast address; visit returns true to stop.
template <typename Visit>
void forEachIPv4(const char* name, Visit visit) {
    for (const AddressEntry& entry : ipv4Addresses()) {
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
