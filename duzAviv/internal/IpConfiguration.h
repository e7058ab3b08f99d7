#pragma once

#include "duzAviv/Win32.h"
#include "duzAviv/Zolbase.h"

namespace duzAviv {

// What the system's own IPv4 stack holds for one adapter, through the IP helper functions: its addresses, the
// routes that leave through it and its neighbour cache. Addresses are in network byte order, as the tables hold them.
class IpConfiguration {
public:
    // The stack's interface index of the adapter that the protocol driver binds by deviceName; false with the
    // reason in GetLastError() (ERROR_NOT_FOUND when the stack has no interface for it).
    static bool interfaceOf(const zol::String& deviceName, ULONG* index);
    // The interface's first IPv4 address and its prefix length; false with ERROR_NOT_FOUND when it has none, or
    // with the reason the stack gave.
    static bool addressOf(ULONG index, DWORD* address, unsigned int* prefixLength);
    // Where a datagram to destination that leaves through the interface goes first: the gateway of the best route
    // through it (longest prefix, then lowest metric), else the destination itself, on the interface's link.
    static DWORD nextHopTo(ULONG index, DWORD destination);
    // The MAC address the neighbour cache holds for address on the interface; false when it holds no usable entry.
    static bool neighbourOf(ULONG index, DWORD address, unsigned char* mac);

    // An IPv4 address as the frame builders read its text; false for text that names none.
    static bool parseAddress(const zol::String& text, DWORD* address);
    // Dotted decimal text.
    static zol::String textOf(DWORD address);
};

}  // namespace duzAviv
