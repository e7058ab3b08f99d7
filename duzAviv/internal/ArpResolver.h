#pragma once

#include "duzAviv/Win32.h"
#include "duzAviv/Zolbase.h"

namespace duzAviv {

class NdisDriver;
class Packet;

// One ARP question on an adapter, asked and answered on a connection of its own filtered to ARP, so that the
// caller's connection is never read and the frames waiting on it stay there for the caller.
class ArpResolver {
public:
    // Asks who has targetIPv4 in a broadcast request from ownMAC and senderIPv4, again each second, until a reply
    // from targetIPv4 to ownMAC comes or timeout milliseconds have passed. The replier's MAC goes into mac. False
    // with the reason in GetLastError(): WAIT_TIMEOUT when nobody answered in time.
    static bool ask(const zol::String& adapterName, const zol::String& ownMAC, const zol::String& senderIPv4,
                    const zol::String& targetIPv4, unsigned int timeout, unsigned char* mac);

private:
    static bool askOn(NdisDriver& connection, Packet& request, const zol::String& ownMAC,
                      const zol::String& targetIPv4, unsigned int timeout, unsigned char* mac);
};

}  // namespace duzAviv
