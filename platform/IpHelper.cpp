#include "platform/IpHelper.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/internal/Text.h"

namespace {

// The calling thread's own network namespace: /proc/net shows the process leader's.
const char kRoutesPath[] = "/proc/thread-self/net/route";
const char kNeighboursPath[] = "/proc/thread-self/net/arp";
const char16_t kStackAdapterPrefix[] = u"\\DEVICE\\TCPIP_";
constexpr std::size_t kStackAdapterPrefixLength = sizeof kStackAdapterPrefix / sizeof kStackAdapterPrefix[0] - 1;

// The kernel's route flags (linux/route.h) and neighbour entry flags (linux/if_arp.h).
constexpr unsigned int kRouteUp = 0x0001;
constexpr unsigned int kRouteGateway = 0x0002;
constexpr unsigned int kRouteReject = 0x0200;
constexpr unsigned long kNeighbourComplete = 0x02;
constexpr unsigned long kNeighbourPermanent = 0x04;
constexpr DWORD kEthernetAddressLength = 6;
constexpr unsigned short kPrimaryAddress = 0x0001;

constexpr std::size_t kDumpBuffer = 16384;
// Bounds the reading of one dump; a namespace with more addresses than this many buffers hold is not met in use.
constexpr int kMostDumpReads = 4096;

std::string fileText(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

DWORD interfaceIndex(const std::string& name) { return static_cast<DWORD>(if_nametoindex(name.c_str())); }

DWORD prefixMask(unsigned int prefixLength) {
    return prefixLength == 0 ? 0 : htonl(prefixLength >= 32 ? ~0u : ~(~0u >> prefixLength));
}

// One IPv4 address as the kernel reports it: the local address, else the only one.
bool parseAddress(const nlmsghdr* message, MIB_IPADDRROW* row) {
    const auto* header = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
    int length = static_cast<int>(IFA_PAYLOAD(message));
    bool found = false;
    bool local = false;
    for (const rtattr* attribute = IFA_RTA(header); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (RTA_PAYLOAD(attribute) != sizeof(DWORD)) continue;
        if (attribute->rta_type == IFA_LOCAL || (attribute->rta_type == IFA_ADDRESS && !local)) {
            std::memcpy(&row->dwAddr, RTA_DATA(attribute), sizeof(DWORD));
            found = true;
            local = local || attribute->rta_type == IFA_LOCAL;
        }
    }
    row->dwIndex = header->ifa_index;
    row->dwMask = prefixMask(header->ifa_prefixlen);
    row->dwBCastAddr = 1;  // the low bit of the broadcast address, as the stack reports it
    row->dwReasmSize = 0xFFFF;
    row->wType = kPrimaryAddress;
    return found;
}

// The namespace's IPv4 addresses, in the kernel's order, from one dump of its address table.
std::vector<MIB_IPADDRROW> addressRows(bool* answered) {
    std::vector<MIB_IPADDRROW> rows;
    *answered = false;
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return rows;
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
                *answered = message->nlmsg_type == NLMSG_DONE;
                break;
            }
            if (message->nlmsg_type != RTM_NEWADDR || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) continue;
            MIB_IPADDRROW row{};
            if (parseAddress(message, &row)) rows.push_back(row);
        }
    }
    close(fd);
    return rows;
}

// The main table as /proc/net/route lists it: each address the 32-bit number its bytes make in memory.
std::vector<MIB_IPFORWARDROW> routeRows() {
    std::vector<MIB_IPFORWARDROW> rows;
    std::istringstream lines(fileText(kRoutesPath));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device;
        DWORD destination = 0, gateway = 0, mask = 0;
        unsigned int flags = 0, referenceCount = 0, use = 0, metric = 0;
        fields >> device >> std::hex >> destination >> gateway >> flags >> std::dec >> referenceCount >> use >>
            metric >> std::hex >> mask;
        if (fields.fail() || (flags & kRouteUp) == 0) continue;
        MIB_IPFORWARDROW row{};
        row.dwForwardDest = destination;
        row.dwForwardMask = mask;
        row.dwForwardIfIndex = interfaceIndex(device);
        const bool throughGateway = (flags & kRouteGateway) != 0;
        row.dwForwardNextHop = throughGateway ? gateway : 0;
        row.dwForwardType = (flags & kRouteReject) != 0 ? MIB_IPROUTE_TYPE_INVALID
                            : throughGateway            ? MIB_IPROUTE_TYPE_INDIRECT
                                                        : MIB_IPROUTE_TYPE_DIRECT;
        row.dwForwardMetric1 = metric;
        if (row.dwForwardIfIndex != 0) rows.push_back(row);
    }
    return rows;
}

bool parseMac(const std::string& text, BYTE* address) {
    unsigned int bytes[kEthernetAddressLength];
    char end = 0;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                    &bytes[5], &end) != static_cast<int>(kEthernetAddressLength)) {
        return false;
    }
    for (DWORD i = 0; i < kEthernetAddressLength; ++i) address[i] = static_cast<BYTE>(bytes[i]);
    return true;
}

// The IPv4 neighbour cache as /proc/net/arp lists it.
std::vector<MIB_IPNETROW> neighbourRows() {
    std::vector<MIB_IPNETROW> rows;
    std::istringstream lines(fileText(kNeighboursPath));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, hardwareType, flagsText, mac, mask, device;
        if (!(fields >> address >> hardwareType >> flagsText >> mac >> mask >> device)) continue;
        MIB_IPNETROW row{};
        in_addr parsed{};
        if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) continue;
        row.dwAddr = parsed.s_addr;
        row.dwIndex = interfaceIndex(device);
        if (row.dwIndex == 0) continue;
        const unsigned long flags = std::strtoul(flagsText.c_str(), nullptr, 16);
        const bool hasMac = parseMac(mac, row.bPhysAddr);
        row.dwPhysAddrLen = hasMac ? kEthernetAddressLength : 0;
        row.dwType = !hasMac || (flags & kNeighbourComplete) == 0 ? MIB_IPNET_TYPE_INVALID
                     : (flags & kNeighbourPermanent) != 0          ? MIB_IPNET_TYPE_STATIC
                                                                   : MIB_IPNET_TYPE_DYNAMIC;
        rows.push_back(row);
    }
    return rows;
}

// Every table call's last step: the rows into the caller's table when it has room for them.
template <typename Table, typename Row>
DWORD fillTable(Table* table, PULONG size, const std::vector<Row>& rows) {
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    const std::size_t rowBytes = rows.empty() ? sizeof(Row) : rows.size() * sizeof(Row);
    const ULONG needed = static_cast<ULONG>(offsetof(Table, table) + rowBytes);
    if (table == nullptr || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    table->dwNumEntries = static_cast<DWORD>(rows.size());
    if (!rows.empty()) std::memcpy(table->table, rows.data(), rows.size() * sizeof(Row));
    return NO_ERROR;
}

}  // namespace

extern "C" {

DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, PULONG size, BOOL order) {
    bool answered = false;
    std::vector<MIB_IPADDRROW> rows = addressRows(&answered);
    if (!answered) return ERROR_NOT_SUPPORTED;
    if (order) {
        std::sort(rows.begin(), rows.end(),
                  [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) { return ntohl(a.dwAddr) < ntohl(b.dwAddr); });
    }
    return fillTable(table, size, rows);
}

DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE table, PULONG size, BOOL order) {
    std::vector<MIB_IPFORWARDROW> rows = routeRows();
    if (rows.empty()) return ERROR_NO_DATA;
    if (order) {
        std::stable_sort(rows.begin(), rows.end(), [](const MIB_IPFORWARDROW& a, const MIB_IPFORWARDROW& b) {
            return ntohl(a.dwForwardDest) < ntohl(b.dwForwardDest);
        });
    }
    return fillTable(table, size, rows);
}

DWORD GetIpNetTable(PMIB_IPNETTABLE table, PULONG size, BOOL order) {
    std::vector<MIB_IPNETROW> rows = neighbourRows();
    if (rows.empty()) return ERROR_NO_DATA;
    if (order) {
        std::stable_sort(rows.begin(), rows.end(), [](const MIB_IPNETROW& a, const MIB_IPNETROW& b) {
            return a.dwIndex != b.dwIndex ? a.dwIndex < b.dwIndex : ntohl(a.dwAddr) < ntohl(b.dwAddr);
        });
    }
    return fillTable(table, size, rows);
}

DWORD GetAdapterIndex(LPWSTR adapterName, PULONG index) {
    if (adapterName == nullptr || index == nullptr) return ERROR_INVALID_PARAMETER;
    const std::u16string name(adapterName, platform::Text::length(adapterName));
    if (name.size() <= kStackAdapterPrefixLength ||
        platform::Text::upper(name.substr(0, kStackAdapterPrefixLength)) != kStackAdapterPrefix) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string interfaceName;
    if (!platform::Text::toUtf8(name.substr(kStackAdapterPrefixLength), &interfaceName) ||
        interfaceName.size() >= IF_NAMESIZE) {
        return ERROR_FILE_NOT_FOUND;
    }
    const DWORD found = interfaceIndex(interfaceName);
    if (found == 0) return ERROR_FILE_NOT_FOUND;
    *index = found;
    return NO_ERROR;
}

}  // extern "C"
