#include "duzAviv/internal/IpConfiguration.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "duzAviv/NdisDriver.h"
#include "duzAviv/Packet.h"

namespace duzAviv {

namespace {

// The stack names an adapter "\DEVICE\TCPIP_" and the part of the protocol driver's device name after "\DEVICE\".
const char kDevicePrefix[] = "\\DEVICE\\";
const char kStackPrefix[] = "\\DEVICE\\TCPIP_";
// A table can grow between the call that sizes it and the one that fills it; a few rounds settle that.
constexpr int kTableAttempts = 4;

// One IP helper table, sized by a first call and filled by the next; false with the stack's reason in
// GetLastError(), ERROR_NO_DATA standing for an empty table.
template <typename Table, typename Query>
bool readTable(Query query, std::vector<unsigned char>* storage) {
    ULONG size = static_cast<ULONG>(sizeof(Table));
    for (int attempt = 0; attempt < kTableAttempts; ++attempt) {
        storage->assign(size, 0);
        const DWORD result = query(reinterpret_cast<Table*>(storage->data()), &size, FALSE);
        if (result == NO_ERROR) return true;
        if (result != ERROR_INSUFFICIENT_BUFFER) {
            SetLastError(result);
            return false;
        }
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
}

// The rows of a table read by readTable, each copied out so that no row is read at an alignment it lacks.
template <typename Table, typename Row>
std::vector<Row> rowsOf(const std::vector<unsigned char>& storage) {
    DWORD count = 0;
    std::memcpy(&count, storage.data(), sizeof count);
    const std::size_t first = offsetof(Table, table);
    const std::size_t held = (storage.size() - first) / sizeof(Row);
    std::vector<Row> rows(count < held ? count : held);
    if (!rows.empty()) std::memcpy(rows.data(), storage.data() + first, rows.size() * sizeof(Row));
    return rows;
}

unsigned int prefixLengthOf(DWORD mask) {
    unsigned int length = 0;
    for (DWORD bits = ntohl(mask); bits & 0x80000000u; bits <<= 1) ++length;
    return length;
}

zol::String stackAdapterName(const zol::String& deviceName) {
    const zol::String prefix(kDevicePrefix);
    zol::String name(kStackPrefix);
    const bool prefixed = deviceName.size() >= prefix.size() &&
                          zol::String(deviceName.getUCS2Buffer(), prefix.size()).compareNoCase(prefix) == 0;
    const unsigned int start = prefixed ? prefix.size() : 0;
    return name.append(zol::String(deviceName.getUCS2Buffer() + start, deviceName.size() - start));
}

}  // namespace

bool IpConfiguration::interfaceOf(const zol::String& deviceName, ULONG* index) {
    zol::String name = stackAdapterName(deviceName);
    std::vector<WCHAR> text(name.getUCS2Buffer(), name.getUCS2Buffer() + name.size());
    text.push_back(0);
    const DWORD result = GetAdapterIndex(text.data(), index);
    if (result == NO_ERROR) return true;
    // The stack knows no interface of that name: the adapter is not one it is bound to.
    SetLastError(result == ERROR_INVALID_PARAMETER || result == ERROR_FILE_NOT_FOUND ? ERROR_NOT_FOUND : result);
    return false;
}

bool IpConfiguration::addressOf(ULONG index, DWORD* address, unsigned int* prefixLength) {
    std::vector<unsigned char> storage;
    if (!readTable<MIB_IPADDRTABLE>(GetIpAddrTable, &storage)) {
        if (GetLastError() == ERROR_NO_DATA) SetLastError(ERROR_NOT_FOUND);
        return false;
    }
    for (const MIB_IPADDRROW& row : rowsOf<MIB_IPADDRTABLE, MIB_IPADDRROW>(storage)) {
        if (row.dwIndex != index || row.dwAddr == 0) continue;
        *address = row.dwAddr;
        *prefixLength = prefixLengthOf(row.dwMask);
        return true;
    }
    SetLastError(ERROR_NOT_FOUND);
    return false;
}

DWORD IpConfiguration::nextHopTo(ULONG index, DWORD destination) {
    std::vector<unsigned char> storage;
    if (!readTable<MIB_IPFORWARDTABLE>(GetIpForwardTable, &storage)) return destination;
    bool found = false;
    MIB_IPFORWARDROW best{};
    for (const MIB_IPFORWARDROW& route : rowsOf<MIB_IPFORWARDTABLE, MIB_IPFORWARDROW>(storage)) {
        if (route.dwForwardIfIndex != index || route.dwForwardType == MIB_IPROUTE_TYPE_INVALID) continue;
        if ((destination & route.dwForwardMask) != route.dwForwardDest) continue;
        const unsigned int length = prefixLengthOf(route.dwForwardMask);
        const unsigned int bestLength = prefixLengthOf(best.dwForwardMask);
        if (!found || length > bestLength || (length == bestLength && route.dwForwardMetric1 < best.dwForwardMetric1)) {
            best = route;
            found = true;
        }
    }
    // An on-link route names no gateway, or (older stacks) the interface's own address as its next hop.
    if (!found || best.dwForwardType != MIB_IPROUTE_TYPE_INDIRECT || best.dwForwardNextHop == 0) return destination;
    DWORD own = 0;
    unsigned int ownPrefix = 0;
    if (addressOf(index, &own, &ownPrefix) && own == best.dwForwardNextHop) return destination;
    return best.dwForwardNextHop;
}

bool IpConfiguration::neighbourOf(ULONG index, DWORD address, unsigned char* mac) {
    std::vector<unsigned char> storage;
    if (!readTable<MIB_IPNETTABLE>(GetIpNetTable, &storage)) return false;
    for (const MIB_IPNETROW& entry : rowsOf<MIB_IPNETTABLE, MIB_IPNETROW>(storage)) {
        if (entry.dwIndex != index || entry.dwAddr != address) continue;
        if (entry.dwType != MIB_IPNET_TYPE_DYNAMIC && entry.dwType != MIB_IPNET_TYPE_STATIC) return false;
        if (entry.dwPhysAddrLen != MacAddressBytes) return false;
        static const unsigned char kNone[MacAddressBytes] = {};
        if (std::memcmp(entry.bPhysAddr, kNone, MacAddressBytes) == 0) return false;
        std::memcpy(mac, entry.bPhysAddr, MacAddressBytes);
        return true;
    }
    return false;
}

bool IpConfiguration::parseAddress(const zol::String& text, DWORD* address) {
    if (!Packet::isIPv4Text(text)) return false;
    *address = inet_addr(text.getUTF8String());
    return true;
}

zol::String IpConfiguration::textOf(DWORD address) {
    unsigned char bytes[sizeof address];
    std::memcpy(bytes, &address, sizeof address);
    char text[sizeof "255.255.255.255"];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return zol::String(text);
}

}  // namespace duzAviv
