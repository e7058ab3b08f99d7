#pragma once

#include <string>

#include "duzAviv/NdisDriver.h"

namespace duzaviv {

// An NdisDriver connection bound to one adapter, optionally filtered to one EtherType, with time-outs so that
// every read ends in bounded time. Throws ToolError with what to do when any step fails.
class AdapterConnection {
public:
    static constexpr unsigned short kEveryEtherType = 0;

    AdapterConnection(const std::string& adapter, unsigned short etherType);
    AdapterConnection(const AdapterConnection&) = delete;
    AdapterConnection& operator=(const AdapterConnection&) = delete;

    duzAviv::NdisDriver& driver() { return driver_; }

private:
    duzAviv::NdisDriver driver_;
};

}  // namespace duzaviv
