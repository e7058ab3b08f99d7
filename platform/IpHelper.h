#pragma once

#include "platform/Types.h"

// The IP helper functions the library calls, over this network namespace's own tables: its interfaces' IPv4
// addresses, its main routing table and its IPv4 neighbour cache. Addresses are in network byte order, as an
// in_addr holds them; interface indexes are the system's own.
extern "C" {

typedef ULONG* PULONG;

#define NO_ERROR 0L
#define ERROR_NO_DATA 232L

// One IPv4 address of an interface.
typedef struct _MIB_IPADDRROW {
    DWORD dwAddr;
    DWORD dwIndex;  // the interface's index
    DWORD dwMask;
    DWORD dwBCastAddr;
    DWORD dwReasmSize;
    unsigned short unused1;
    unsigned short wType;
} MIB_IPADDRROW, *PMIB_IPADDRROW;
static_assert(sizeof(MIB_IPADDRROW) == 24, "MIB_IPADDRROW");

typedef struct _MIB_IPADDRTABLE {
    DWORD dwNumEntries;
    MIB_IPADDRROW table[1];  // dwNumEntries rows
} MIB_IPADDRTABLE, *PMIB_IPADDRTABLE;

// One route. A direct route reaches its destinations on the link; an indirect one through dwForwardNextHop.
#define MIB_IPROUTE_TYPE_OTHER 1
#define MIB_IPROUTE_TYPE_INVALID 2
#define MIB_IPROUTE_TYPE_DIRECT 3
#define MIB_IPROUTE_TYPE_INDIRECT 4
typedef struct _MIB_IPFORWARDROW {
    DWORD dwForwardDest;
    DWORD dwForwardMask;
    DWORD dwForwardPolicy;
    DWORD dwForwardNextHop;
    DWORD dwForwardIfIndex;
    DWORD dwForwardType;
    DWORD dwForwardProto;
    DWORD dwForwardAge;
    DWORD dwForwardNextHopAS;
    DWORD dwForwardMetric1;
    DWORD dwForwardMetric2;
    DWORD dwForwardMetric3;
    DWORD dwForwardMetric4;
    DWORD dwForwardMetric5;
} MIB_IPFORWARDROW, *PMIB_IPFORWARDROW;
static_assert(sizeof(MIB_IPFORWARDROW) == 56, "MIB_IPFORWARDROW");

typedef struct _MIB_IPFORWARDTABLE {
    DWORD dwNumEntries;
    MIB_IPFORWARDROW table[1];
} MIB_IPFORWARDTABLE, *PMIB_IPFORWARDTABLE;

// One entry of the neighbour cache: a dynamic or static entry holds a usable hardware address.
#define MIB_IPNET_TYPE_OTHER 1
#define MIB_IPNET_TYPE_INVALID 2
#define MIB_IPNET_TYPE_DYNAMIC 3
#define MIB_IPNET_TYPE_STATIC 4
#define MAXLEN_PHYSADDR 8
typedef struct _MIB_IPNETROW {
    DWORD dwIndex;
    DWORD dwPhysAddrLen;
    BYTE bPhysAddr[MAXLEN_PHYSADDR];
    DWORD dwAddr;
    DWORD dwType;
} MIB_IPNETROW, *PMIB_IPNETROW;
static_assert(sizeof(MIB_IPNETROW) == 24, "MIB_IPNETROW");

typedef struct _MIB_IPNETTABLE {
    DWORD dwNumEntries;
    MIB_IPNETROW table[1];
} MIB_IPNETTABLE, *PMIB_IPNETTABLE;

// Each table call fills table when *size bytes hold it (NO_ERROR), else sets *size to the bytes needed and returns
// ERROR_INSUFFICIENT_BUFFER; order asks for the rows sorted (by address, by destination, by index then address).
DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, PULONG size, BOOL order);
DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE table, PULONG size, BOOL order);
DWORD GetIpNetTable(PMIB_IPNETTABLE table, PULONG size, BOOL order);
// The index of the interface that the stack's adapter name names: "\DEVICE\TCPIP_" and the interface's name;
// ERROR_INVALID_PARAMETER for another form, ERROR_FILE_NOT_FOUND when no interface has that name.
DWORD GetAdapterIndex(LPWSTR adapterName, PULONG index);
}
