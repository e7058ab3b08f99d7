#include <string>

#include <gtest/gtest.h>

#include "NeighbourTable.h"
#include "RouteTable.h"
#include "TableRows.h"

namespace {

using duzaviv::NeighbourTable;
using duzaviv::RouteTable;

// As the kernel prints /proc/net/route: each address the 32-bit number of its bytes on a little-endian machine.
const char kRoutes[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "veth0\t00000000\t010012C6\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"  // default via 198.18.0.1, metric 100
    "veth0\t00000000\tFE0012C6\t0003\t0\t0\t50\t00000000\t0\t0\t0\n"  // default via 198.18.0.254, metric 50
    "veth0\t000012C6\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"    // 198.18.0.0/24 on the link
    "veth0\t000013C6\t020012C6\t0003\t0\t0\t0\t0000FFFF\t0\t0\t0\n"    // 198.19.0.0/16 via 198.18.0.2
    "veth0\t000513C6\t00000000\t0201\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"    // unreachable 198.19.5.0/24
    "eth1\t006412C6\t030012C6\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";    // 198.18.100.0/24 via another adapter

struct RouteRow {
    const char* name;
    const char* adapter;
    const char* destination;
    const char* gateway;
};
void PrintTo(const RouteRow& row, std::ostream* out) { table_rows::printName(row, out); }


class GatewayOf : public ::testing::TestWithParam<RouteRow> {};

TEST_P(GatewayOf, IsTheBestRoutesOnThatAdapter) {
    EXPECT_EQ(RouteTable::gatewayIn(kRoutes, GetParam().adapter, GetParam().destination), GetParam().gateway);
}

const RouteRow kRouteRows[] = {
    {"OnTheLinkNeedsNoGateway", "veth0", "198.18.0.9", ""},
    {"TheLongestPrefixWins", "veth0", "198.19.7.1", "198.18.0.2"},
    {"AmongDefaultsTheLowestMetricWins", "veth0", "203.0.113.5", "198.18.0.254"},
    {"ARejectRouteIsPassedOver", "veth0", "198.19.5.1", "198.18.0.2"},
    {"RoutesOfOtherAdaptersDoNotCount", "veth0", "198.18.100.7", "198.18.0.254"},
    {"NoRouteOnTheAdapter", "eth9", "198.18.0.9", ""},
    {"NotAnAddress", "veth0", "peer.example", ""},
};
INSTANTIATE_TEST_SUITE_P(Rows, GatewayOf, ::testing::ValuesIn(kRouteRows),
                         [](const auto& info) { return std::string(info.param.name); });

const char kNeighbours[] =
    "IP address       HW type     Flags       HW address            Mask     Device\n"
    "198.18.0.1       0x1         0x2         02:00:c6:12:00:01     *        veth0\n"
    "198.18.0.3       0x1         0x0         00:00:00:00:00:00     *        veth0\n"
    "198.18.0.1       0x1         0x2         02:00:c6:12:00:77     *        eth1\n"
    "198.18.0.4       0x1         0x6         02:00:c6:12:00:04     *        veth0\n";

TEST(NeighbourTable, GivesCompleteEntriesOfTheAdapterOnly) {
    EXPECT_EQ(NeighbourTable::macIn(kNeighbours, "veth0", "198.18.0.1"), "02:00:C6:12:00:01");
    EXPECT_EQ(NeighbourTable::macIn(kNeighbours, "eth1", "198.18.0.1"), "02:00:C6:12:00:77");
    EXPECT_EQ(NeighbourTable::macIn(kNeighbours, "veth0", "198.18.0.4"), "02:00:C6:12:00:04");
    // Still being asked for, or given up on: the kernel does not know it.
    EXPECT_EQ(NeighbourTable::macIn(kNeighbours, "veth0", "198.18.0.3"), "");
    EXPECT_EQ(NeighbourTable::macIn(kNeighbours, "veth0", "198.18.0.9"), "");
    EXPECT_EQ(NeighbourTable::macIn(kNeighbours, "veth0", "198.18.0.10"), "");
}

}  // namespace
