#pragma once

#include "duzAviv/NdisDriver.h"
#include "duzAviv/Packet.h"
#include "duzAviv/Win32.h"
#include "duzAviv/Zolbase.h"

namespace duzAviv {

// ARP questions on an adapter, asked and answered on a connection of their own filtered to ARP, so that the
// caller's connection is never read and the frames waiting on it stay there for the caller.
class ArpResolver {
public:
    explicit ArpResolver(const zol::String& adapterName);
    ArpResolver(const ArpResolver&) = delete;
    ArpResolver& operator=(const ArpResolver&) = delete;

    // Asks who has targetIPv4 in a broadcast request from ownMAC and senderIPv4, again each second, until a reply
    // from targetIPv4 to ownMAC comes or timeout milliseconds have passed. The replier's MAC goes into mac. False
    // with the reason in GetLastError(): WAIT_TIMEOUT when nobody answered in time.
    bool ask(const zol::String& ownMAC, const zol::String& senderIPv4, const zol::String& targetIPv4,
             unsigned int timeout, unsigned char* mac);
    // From another thread: ends a question being asked, at once, and any later one.
    void abort();

private:
    bool opened;
    NdisDriver connection;
};

}  // namespace duzAviv
