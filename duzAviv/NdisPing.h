#pragma once

#include "duzAviv/Export.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/Zolbase.h"
#include "zol/CopiedResource.h"
#include "zol/PointerStorage.h"

namespace duzAviv {

// An ICMP error message that quoted the request instead of a reply: Destination Unreachable (3), Time Exceeded (11)
// or Parameter Problem (12). info is the four bytes after its checksum in host order: the next hop's MTU in its low
// 16 bits for "fragmentation needed", the pointer in its top byte for a parameter problem.
struct PingError {
    bool received = false;
    unsigned char type = 0;
    unsigned char code = 0;
    unsigned int info = 0;
    zol::String sender;
};

// One layer-2 ICMP echo exchange at a time through an NdisDriver that the caller has opened and bound. The driver
// must outlive the Ping; the Ping never deletes it.
class DUZAVIV_API Ping {
public:
    typedef zol::CopiedResource<zol::PointerStorage<NdisDriver, 3, 2>> DriverHandle;

    explicit Ping(const DriverHandle& driver);
    Ping(const Ping& other);
    Ping& operator=(const Ping& other);
    ~Ping();

    // Each returns true when the request could be built and written, whether or not a reply came (see
    // ReceivedResponse); false when it could not be built, or the driver did not take it (nothing went out). An
    // address text that is not a whole address is refused with ERROR_INVALID_PARAMETER before anything is sent.
    bool Send(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4, unsigned int timeout);
    bool Send(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
              const zol::Buffer<unsigned char>& payload, unsigned int timeout);
    bool Send(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
              const unsigned char* data, unsigned int size, unsigned int timeout, unsigned short identifier,
              unsigned short sequenceNumber);

    // The same exchange from only the destination: the request goes from the bound adapter's own MAC and from
    // srcIPv4 (empty: the adapter's own IPv4 address, as the system holds it) to the MAC of the next hop towards
    // dstIPv4, as NdisDriver::ResolveNextHop finds it (the system's routes and neighbour cache, else ARP on a
    // connection of its own). timeout covers the whole: the next hop's question where one is asked, then the
    // exchange in the time left. False with the reason in GetLastError() when an address could not be found
    // (nothing was sent: WAIT_TIMEOUT when the next hop did not answer), else as Send.
    bool SendTo(const zol::String& dstIPv4, const zol::String& srcIPv4, unsigned int timeout);

    bool ReceivedResponse() const;
    // The echo data of the last reply found; null when it had none.
    const unsigned char* ReceivedData() const;
    unsigned int ReceivedDataSize() const;

    // The IPv4 header of the requests that follow: their time to live (128 until set) and identification (0).
    void SetTimeToLive(unsigned char timeToLive);
    void SetIPv4Identification(unsigned short identification);
    // Of the last exchange: nanoseconds from the request's write time to the kernel's arrival time of its reply or
    // ICMP error; 0 when neither came. The write time is the kernel's transmit stamp of the request where the system
    // gives one (Send asks the connection for it during the write), else the time taken just before the request was
    // handed to the driver.
    unsigned long long ReceivedRoundTrip() const;
    // The time to live of the last reply found; 0 when none came.
    unsigned char ReceivedTimeToLive() const;
    // The ICMP error that ended the last exchange; its received flag is false when none did.
    const PingError& ReceivedError() const;

private:
    bool SendImp(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
                 const unsigned char* data, unsigned int size, unsigned int timeout, unsigned short identifier,
                 unsigned short sequenceNumber);

    DriverHandle driver;
    bool receivedResponse;
    zol::Buffer<unsigned char> receivedData;

    bool timeToLiveSet;
    unsigned char requestTimeToLive;
    unsigned short requestIdentification;
    unsigned long long receivedRoundTrip;
    unsigned char receivedTimeToLive;
    PingError receivedError;
};

}  // namespace duzAviv
