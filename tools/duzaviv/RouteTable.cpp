#include "RouteTable.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <fstream>
#include <sstream>

namespace duzaviv {

namespace {

const char kRoutesPath[] = "/proc/net/route";
// The kernel's route flags (linux/route.h).
constexpr unsigned int kRouteUp = 0x0001;
constexpr unsigned int kRouteGateway = 0x0002;
constexpr unsigned int kRouteReject = 0x0200;

// One line of the table. The kernel prints each address as the 32-bit number its bytes make in memory, so they
// compare with an in_addr's s_addr as they are.
struct Route {
    std::string adapter;
    std::uint32_t destination = 0;
    std::uint32_t gateway = 0;
    unsigned int flags = 0;
    unsigned int metric = 0;
    std::uint32_t mask = 0;
};

bool parseRoute(const std::string& line, Route* route) {
    std::istringstream fields(line);
    unsigned int referenceCount = 0;
    unsigned int use = 0;
    fields >> route->adapter >> std::hex >> route->destination >> route->gateway >> route->flags >> std::dec >>
        referenceCount >> use >> route->metric >> std::hex >> route->mask;
    return !fields.fail();
}

unsigned int prefixLength(std::uint32_t mask) { return static_cast<unsigned int>(__builtin_popcount(mask)); }

std::string dotted(std::uint32_t address) {
    in_addr raw{};
    raw.s_addr = address;
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &raw, text, sizeof text) == nullptr ? std::string() : std::string(text);
}

}  // namespace

std::string RouteTable::gatewayFor(const std::string& adapter, const std::string& destination) {
    std::ifstream file(kRoutesPath);
    std::ostringstream table;
    table << file.rdbuf();
    return gatewayIn(table.str(), adapter, destination);
}

std::string RouteTable::gatewayIn(const std::string& table, const std::string& adapter,
                                  const std::string& destination) {
    in_addr wanted{};
    if (inet_pton(AF_INET, destination.c_str(), &wanted) != 1) return "";
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the heading
    bool found = false;
    Route best;
    for (Route route; std::getline(lines, line);) {
        if (!parseRoute(line, &route) || route.adapter != adapter) continue;
        if ((route.flags & kRouteUp) == 0 || (route.flags & kRouteReject) != 0) continue;
        if ((wanted.s_addr & route.mask) != route.destination) continue;
        // The longest prefix wins, and among equals the lowest metric, as the kernel chooses.
        const bool better = !found || prefixLength(route.mask) > prefixLength(best.mask) ||
                            (prefixLength(route.mask) == prefixLength(best.mask) && route.metric < best.metric);
        if (better) best = route;
        found = true;
    }
    if (!found || (best.flags & kRouteGateway) == 0) return "";
    return dotted(best.gateway);
}

}  // namespace duzaviv
