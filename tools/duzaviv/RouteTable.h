#pragma once

#include <string>

namespace duzaviv {

// The IPv4 routes of this network namespace's main table as the kernel lists them, for finding the next hop that
// the system itself would send a datagram to.
class RouteTable {
public:
    // The gateway through which the system routes destination on adapter (dotted text); empty when the best route
    // on that adapter reaches it directly, or when no route on that adapter reaches it.
    static std::string gatewayFor(const std::string& adapter, const std::string& destination);
    // The same, from a table in the kernel's text form (the lines of /proc/net/route, heading included).
    static std::string gatewayIn(const std::string& table, const std::string& adapter, const std::string& destination);
};

}  // namespace duzaviv
