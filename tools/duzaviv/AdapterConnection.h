#pragma once

#include <string>

#include "duzAviv/NdisDriver.h"

namespace duzaviv {

// An NdisDriver connection bound to one adapter, optionally filtered to one EtherType, with time-outs so that
// every read ends in bounded time. Throws ToolError with what to do when any step fails.
class AdapterConnection {
public:
    static constexpr unsigned short kEveryEtherType = 0;
    static constexpr unsigned int kImmediateDelivery = 0;

    // A non-zero batchBlockTimeoutMs asks for batched delivery before the bind, so the ring is built once.
    AdapterConnection(const std::string& adapter, unsigned short etherType,
                      unsigned int batchBlockTimeoutMs = kImmediateDelivery);
    AdapterConnection(const AdapterConnection&) = delete;
    AdapterConnection& operator=(const AdapterConnection&) = delete;

    duzAviv::NdisDriver& driver() { return driver_; }
    // Closes the connection; throws ToolError when it was the last one and the driver could not be removed, so that
    // the command ends non-zero instead of leaving a driver behind unnoticed.
    void close();

private:
    duzAviv::NdisDriver driver_;
};

}  // namespace duzaviv
