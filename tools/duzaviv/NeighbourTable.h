#pragma once

#include <string>

namespace duzaviv {

// The kernel's IPv4 neighbour cache of this network namespace, as it lists it: the MACs its own ARP has found.
class NeighbourTable {
public:
    // The MAC (upper-case colon text) the kernel holds for ipv4 on adapter, complete entries only; empty when none.
    static std::string macFor(const std::string& adapter, const std::string& ipv4);
    // The same, from a table in the kernel's text form (the lines of /proc/net/arp, heading included).
    static std::string macIn(const std::string& table, const std::string& adapter, const std::string& ipv4);
};

}  // namespace duzaviv
