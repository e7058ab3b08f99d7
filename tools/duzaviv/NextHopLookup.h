#pragma once

#include <string>

#include "duzAviv/NdisDriver.h"

namespace duzaviv {

// The MAC that frames for a destination go to, as the library finds it (the system's routes and neighbour cache,
// else ARP), asked on a thread of its own so that a stop signal ends the question at once: the connection is
// closed under it and the command ends through its normal path.
class NextHopLookup {
public:
    // As long as three ARP requests a second apart wait for an answer.
    static constexpr unsigned int kArpWaitMs = 3000;

    struct Result {
        bool found = false;
        bool stopped = false;  // a stop signal came first; the connection is closed
        DWORD error = 0;       // the library's reason when neither
        std::string mac;       // upper-case colon text
        std::string nextHop;   // the address asked for: the destination's own, or its gateway's
        // "198.18.0.2", or "the gateway 198.18.0.1" when the destination is off-link.
        std::string describedHop(const std::string& destination) const;
        // What went wrong when the library failed for another reason than nobody answering, and what to do.
        std::string failure(const std::string& destination, const std::string& adapter) const;
    };

    static Result ask(duzAviv::NdisDriver& driver, const std::string& destination, const std::string& sourceIPv4);
};

}  // namespace duzaviv
