#pragma once

#include "duzAviv/Export.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/Zolbase.h"
#include "zol/CopiedResource.h"
#include "zol/PointerStorage.h"

namespace duzAviv {

// One layer-2 ICMP echo exchange at a time through an NdisDriver that the caller has opened and bound. The driver
// must outlive the Ping; the Ping never deletes it.
class DUZAVIV_API Ping {
public:
    typedef zol::CopiedResource<zol::PointerStorage<NdisDriver, 3, 2>> DriverHandle;

    explicit Ping(const DriverHandle& driver);
    Ping(const Ping& other);
    Ping& operator=(const Ping& other);
    ~Ping();

    // Each returns true when the request could be built, whether or not a reply came (see ReceivedResponse).
    bool Send(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4, unsigned int timeout);
    bool Send(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
              const zol::Buffer<unsigned char>& payload, unsigned int timeout);
    bool Send(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
              const unsigned char* data, unsigned int size, unsigned int timeout, unsigned short identifier,
              unsigned short sequenceNumber);

    bool ReceivedResponse() const;
    // The echo data of the last reply found; null when it had none.
    const unsigned char* ReceivedData() const;
    unsigned int ReceivedDataSize() const;

private:
    bool SendImp(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
                 const unsigned char* data, unsigned int size, unsigned int timeout, unsigned short identifier,
                 unsigned short sequenceNumber);

    DriverHandle driver;
    bool receivedResponse;
    zol::Buffer<unsigned char> receivedData;
};

}  // namespace duzAviv
