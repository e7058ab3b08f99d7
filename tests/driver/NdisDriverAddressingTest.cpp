#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriverMachine.h"
#include "Netns.h"
#include "RoutedNetns.h"
#include "TableRows.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/NdisPing.h"
#include "duzAviv/Packet.h"

// What the system's own IPv4 stack holds for the bound adapter, through a connection: its IPv4 address, and the
// MAC of the next hop towards a destination (the routes, the neighbour cache, else ARP on the adapter).
namespace {

using testing_support::Netns;
using testing_support::RoutedNetns;

std::string macText(const unsigned char* address) {
    char text[sizeof "00:00:00:00:00:00"];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    return text;
}

std::string textOf(const zol::String& text) { return text.getUTF8String().c_str(); }

class NdisDriverAddressing : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        machine_.reset(new driver_tests::DriverMachine);
        net_.reset(new Netns);
        inside_.reset(new Netns::Enter(net_->local()));
        driver_.reset(new duzAviv::NdisDriver(false, false, true));
        ASSERT_TRUE(driver_->BindToDevice(local().iface.c_str()));
    }
    void TearDown() override {
        driver_.reset();
        inside_.reset();
        net_.reset();
        machine_.reset();
    }

    const Netns::End& local() const { return net_->local(); }
    void onLocal(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {"ip"};
        argv.insert(argv.end(), command.begin(), command.end());
        ASSERT_TRUE(net_->run(local(), argv).ok()) << argv[1] << " " << argv[2];
    }

    std::unique_ptr<driver_tests::DriverMachine> machine_;
    std::unique_ptr<Netns> net_;
    std::unique_ptr<Netns::Enter> inside_;
    std::unique_ptr<duzAviv::NdisDriver> driver_;
};

// The address and prefix are the system's now: a changed address is seen at the next call, and an adapter left
// without one gives ERROR_NOT_FOUND, leaving the caller's text as it was.
TEST_F(NdisDriverAddressing, TheAdaptersIPv4AddressIsTheSystemsNow) {
    zol::String address;
    unsigned int prefixLength = 0;
    ASSERT_TRUE(driver_->GetAdapterIPv4Address(&address, &prefixLength));
    EXPECT_EQ(textOf(address), local().ipv4);
    EXPECT_EQ(prefixLength, static_cast<unsigned int>(Netns::kPrefixLength));

    onLocal({"address", "flush", "dev", local().iface});
    onLocal({"address", "add", "198.19.77.9/28", "dev", local().iface});
    ASSERT_TRUE(driver_->GetAdapterIPv4Address(&address, nullptr));
    EXPECT_EQ(textOf(address), "198.19.77.9");
    ASSERT_TRUE(driver_->GetAdapterIPv4Address(&address, &prefixLength));
    EXPECT_EQ(prefixLength, 28u);

    onLocal({"address", "flush", "dev", local().iface});
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(driver_->GetAdapterIPv4Address(&address, &prefixLength));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(textOf(address), "198.19.77.9");
}

TEST_F(NdisDriverAddressing, TheIPv4AddressNeedsABoundConnectionAndSomewhereToPutIt) {
    EXPECT_FALSE(driver_->GetAdapterIPv4Address(nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    duzAviv::NdisDriver unbound(false, false, true);
    zol::String address;
    EXPECT_FALSE(unbound.GetAdapterIPv4Address(&address, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Only the bound adapter's address counts: another interface's is never given for it.
TEST_F(NdisDriverAddressing, AnotherInterfacesAddressIsNotTheAdapters) {
    onLocal({"link", "add", "other0", "type", "veth", "peer", "name", "other1"});
    onLocal({"address", "add", "198.19.78.1/24", "dev", "other0"});
    onLocal({"address", "flush", "dev", local().iface});
    zol::String address;
    EXPECT_FALSE(driver_->GetAdapterIPv4Address(&address, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_TRUE(address.empty());
}

// A MAC that only a neighbour cache entry can give: nobody on the links has it.
constexpr char kCachedMac[] = "02:00:C6:13:EE:01";
constexpr unsigned int kArpWaitMs = 3000;
constexpr unsigned int kNobodyWaitMs = 1200;  // past one repeat of the request
// An address on the local link that no station has.
std::string nobodyOnTheLink(const Netns::End& end) { return end.ipv4.substr(0, end.ipv4.rfind('.')) + ".99"; }

// local -- router -- far, with the local end bound; the local neighbour cache starts empty.
class NdisDriverNextHop : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        machine_.reset(new driver_tests::DriverMachine);
        net_.reset(new RoutedNetns);
        inside_.reset(new Netns::Enter(local()));
        driver_.reset(new duzAviv::NdisDriver(false, false, true));
        ASSERT_TRUE(driver_->BindToDevice(local().iface.c_str()));
        ASSERT_TRUE(driver_->SetEthType(0x0800));
        onLocal({"neigh", "flush", "dev", local().iface});
    }
    void TearDown() override {
        driver_.reset();
        inside_.reset();
        net_.reset();
        machine_.reset();
    }

    const Netns::End& local() const { return net_->local(); }
    void onLocal(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {"ip"};
        argv.insert(argv.end(), command.begin(), command.end());
        ASSERT_TRUE(net_->nearPair().run(local(), argv).ok()) << argv[1] << " " << argv[2];
    }
    void cacheFakeMacFor(const std::string& ipv4) {
        onLocal({"neigh", "replace", ipv4, "lladdr", kCachedMac, "nud", "permanent", "dev", local().iface});
    }

    std::unique_ptr<driver_tests::DriverMachine> machine_;
    std::unique_ptr<RoutedNetns> net_;
    std::unique_ptr<Netns::Enter> inside_;
    std::unique_ptr<duzAviv::NdisDriver> driver_;
};

struct NextHopRow {
    const char* name;
    std::function<std::string(const RoutedNetns&)> destination;
    bool cached;  // the next hop has a static entry with kCachedMac in the local cache
    std::function<std::string(const RoutedNetns&)> nextHop;
    std::function<std::string(const RoutedNetns&)> mac;
};
void PrintTo(const NextHopRow& row, std::ostream* out) { table_rows::printName(row, out); }

class NextHopOf : public NdisDriverNextHop, public ::testing::WithParamInterface<NextHopRow> {};

TEST_P(NextHopOf, IsTheRoutesNextHopWithItsMac) {
    const NextHopRow& row = GetParam();
    const std::string destination = row.destination(*net_);
    if (row.cached) cacheFakeMacFor(row.nextHop(*net_));
    unsigned char mac[duzAviv::MacAddressBytes] = {};
    zol::String nextHop;
    SetLastError(0xdeadbeef);
    ASSERT_TRUE(driver_->ResolveNextHop(destination.c_str(), "", kArpWaitMs, mac, &nextHop)) << GetLastError();
    EXPECT_EQ(textOf(nextHop), row.nextHop(*net_));
    EXPECT_EQ(macText(mac), row.mac(*net_));
}

std::string nearRouter(const RoutedNetns& net) { return net.routerNear().ipv4; }
std::string nearRouterMac(const RoutedNetns& net) { return net.routerNear().mac; }
std::string farHost(const RoutedNetns& net) { return net.far().ipv4; }
std::string localSubnet(const RoutedNetns& net, const char* last) {
    const std::string& own = net.local().ipv4;
    return own.substr(0, own.rfind('.') + 1) + last;
}

const NextHopRow kNextHopRows[] = {
    {"OnLinkPeerAskedByArp", nearRouter, false, nearRouter, nearRouterMac},
    {"OffLinkHostThroughTheGatewayAskedByArp", farHost, false, nearRouter, nearRouterMac},
    {"OnLinkPeerFromTheNeighbourCache", nearRouter, true, nearRouter, [](const RoutedNetns&) { return kCachedMac; }},
    {"OffLinkHostFromTheGatewaysCacheEntry", farHost, true, nearRouter,
     [](const RoutedNetns&) { return kCachedMac; }},
    {"LimitedBroadcast", [](const RoutedNetns&) { return "255.255.255.255"; }, false,
     [](const RoutedNetns&) { return "255.255.255.255"; }, [](const RoutedNetns&) { return "FF:FF:FF:FF:FF:FF"; }},
    {"TheLinksBroadcast", [](const RoutedNetns& net) { return localSubnet(net, "255"); }, false,
     [](const RoutedNetns& net) { return localSubnet(net, "255"); },
     [](const RoutedNetns&) { return "FF:FF:FF:FF:FF:FF"; }},
    {"MulticastGroup", [](const RoutedNetns&) { return "224.0.0.251"; }, false,
     [](const RoutedNetns&) { return "224.0.0.251"; }, [](const RoutedNetns&) { return "01:00:5E:00:00:FB"; }},
};
INSTANTIATE_TEST_SUITE_P(Rows, NextHopOf, ::testing::ValuesIn(kNextHopRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Routes the test adds beside the router's: two gateways on the local link that only the cache knows (their MACs
// name them), so that the MAC tells which route was taken.
constexpr char kGatewayAMac[] = "02:00:C6:13:EE:0A";
constexpr char kGatewayBMac[] = "02:00:C6:13:EE:0B";

struct RouteChoiceRow {
    const char* name;
    std::vector<std::vector<std::string>> routes;  // each `ip route add` with A and B for the gateways
    const char* destination;
    const char* gateway;  // "A", "B" or "router"
};
void PrintTo(const RouteChoiceRow& row, std::ostream* out) { table_rows::printName(row, out); }

class RouteChoice : public NdisDriverNextHop, public ::testing::WithParamInterface<RouteChoiceRow> {
protected:
    std::string gateway(const std::string& which) const {
        return which == "router" ? net_->routerNear().ipv4 : localSubnet(*net_, which == "A" ? "201" : "202");
    }
};

// The system's own choice among its routes through the adapter: the longest prefix, then the lowest metric; a
// route through another interface is never the adapter's.
TEST_P(RouteChoice, IsTheSystems) {
    const RouteChoiceRow& row = GetParam();
    onLocal({"neigh", "replace", gateway("A"), "lladdr", kGatewayAMac, "nud", "permanent", "dev", local().iface});
    onLocal({"neigh", "replace", gateway("B"), "lladdr", kGatewayBMac, "nud", "permanent", "dev", local().iface});
    onLocal({"link", "add", "other0", "type", "veth", "peer", "name", "other1"});
    onLocal({"address", "add", "198.19.78.1/24", "dev", "other0"});
    onLocal({"link", "set", "other0", "up"});
    for (std::vector<std::string> route : row.routes) {
        for (std::string& word : route) {
            if (word == "A" || word == "B" || word == "router") word = gateway(word);
        }
        route.insert(route.begin(), {"route", "add"});
        onLocal(route);
    }
    unsigned char mac[duzAviv::MacAddressBytes] = {};
    zol::String nextHop;
    ASSERT_TRUE(driver_->ResolveNextHop(row.destination, "", kArpWaitMs, mac, &nextHop)) << GetLastError();
    EXPECT_EQ(textOf(nextHop), gateway(row.gateway));
    const std::string expected = std::string(row.gateway) == "A"   ? kGatewayAMac
                                 : std::string(row.gateway) == "B" ? kGatewayBMac
                                                                   : net_->routerNear().mac;
    EXPECT_EQ(macText(mac), expected);
}

const RouteChoiceRow kRouteChoiceRows[] = {
    {"TheLongerPrefixWins", {{"198.19.0.0/16", "via", "B"}, {"198.19.90.0/24", "via", "A"}}, "198.19.90.5", "A"},
    {"TheShorterPrefixWhereTheLongerDoesNotReach",
     {{"198.19.0.0/16", "via", "B"}, {"198.19.90.0/24", "via", "A"}},
     "198.19.91.5",
     "B"},
    {"TheLowerMetricAmongEqualPrefixes",
     {{"198.19.91.0/24", "via", "A", "metric", "20"}, {"198.19.91.0/24", "via", "B", "metric", "10"}},
     "198.19.91.5",
     "B"},
    {"TheDefaultRoute", {{"default", "via", "router"}}, "203.0.113.9", "router"},
    {"NotAMoreSpecificRouteThroughAnotherInterface",
     {{"default", "via", "A"}, {"203.0.113.0/24", "dev", "other0"}},
     "203.0.113.9",
     "A"},
};
INSTANTIATE_TEST_SUITE_P(Rows, RouteChoice, ::testing::ValuesIn(kRouteChoiceRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Nobody answers for the address: false with WAIT_TIMEOUT once the caller's time has passed, not before.
TEST_F(NdisDriverNextHop, AnAddressNobodyHasTimesOutWithTheReason) {
    unsigned char mac[duzAviv::MacAddressBytes] = {};
    const auto start = std::chrono::steady_clock::now();
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(driver_->ResolveNextHop(nobodyOnTheLink(local()).c_str(), "", kNobodyWaitMs, mac, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(kNobodyWaitMs));
    EXPECT_LT(waited, std::chrono::milliseconds(kNobodyWaitMs + 5000));
    // A time-out of 0 asks the cache alone.
    EXPECT_FALSE(driver_->ResolveNextHop(net_->routerNear().ipv4.c_str(), "", 0, mac, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
}

// Close() on another thread ends a question that nobody answers at once, with its own reason.
TEST_F(NdisDriverNextHop, CloseEndsAnUnansweredQuestionAtOnce) {
    constexpr unsigned int kLongWaitMs = 20000;
    unsigned char mac[duzAviv::MacAddressBytes] = {};
    bool found = true;
    DWORD error = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread question([&] {
        Netns::Enter enter(local());
        found = driver_->ResolveNextHop(nobodyOnTheLink(local()).c_str(), "", kLongWaitMs, mac, nullptr);
        error = GetLastError();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(driver_->Close());
    question.join();
    EXPECT_FALSE(found);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongWaitMs / 2));
    EXPECT_FALSE(driver_->ResolveNextHop(nobodyOnTheLink(local()).c_str(), "", kLongWaitMs, mac, nullptr));
    // A connection assigned afresh asks again.
    duzAviv::NdisDriver other(false, false, true);
    ASSERT_TRUE(other.BindToDevice(local().iface.c_str()));
    *driver_ = other;
    ASSERT_TRUE(driver_->ResolveNextHop(net_->routerNear().ipv4.c_str(), "", kArpWaitMs, mac, nullptr))
        << GetLastError();
    EXPECT_EQ(macText(mac), net_->routerNear().mac);
}

// The caller's connection is not read while ARP runs: a frame waiting on it is still there afterwards.
TEST_F(NdisDriverNextHop, FramesWaitingForTheCallerAreNotLost) {
    ASSERT_TRUE(net_->nearPair()
                    .run(net_->routerNear(), {"ping", "-c", "1", "-W", "2", local().ipv4})
                    .ok());
    onLocal({"neigh", "flush", "dev", local().iface});
    unsigned char mac[duzAviv::MacAddressBytes] = {};
    ASSERT_TRUE(driver_->ResolveNextHop(net_->routerNear().ipv4.c_str(), "", kArpWaitMs, mac, nullptr));
    EXPECT_EQ(macText(mac), net_->routerNear().mac);
    duzAviv::Packet frame(1514);
    bool found = false;
    for (int i = 0; i < 8 && !found; ++i) {
        if (driver_->ReadPacket(frame, 500) == 0) break;
        found = frame.getIPv4Protocol() == 1 && textOf(frame.getIPv4SrcAddr()) == net_->routerNear().ipv4;
    }
    EXPECT_TRUE(found) << "the router's echo request that came before the question was lost";
}

// Without an IPv4 address of its own the adapter cannot ask unless the caller gives the source; with one given
// it asks from that.
TEST_F(NdisDriverNextHop, AnAdapterWithoutIPv4AsksOnlyFromAGivenSource) {
    onLocal({"address", "flush", "dev", local().iface});
    unsigned char mac[duzAviv::MacAddressBytes] = {};
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(driver_->ResolveNextHop(net_->routerNear().ipv4.c_str(), "", kArpWaitMs, mac, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    ASSERT_TRUE(driver_->ResolveNextHop(net_->routerNear().ipv4.c_str(), local().ipv4.c_str(), kArpWaitMs, mac,
                                        nullptr))
        << GetLastError();
    EXPECT_EQ(macText(mac), net_->routerNear().mac);
}

struct RefusedRow {
    const char* name;
    const char* destination;
    const char* source;
    bool withAddress;
    bool bound;
    DWORD error;
};
void PrintTo(const RefusedRow& row, std::ostream* out) { table_rows::printName(row, out); }

class ResolveRefuses : public NdisDriverNextHop, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(ResolveRefuses, WithTheReason) {
    const RefusedRow& row = GetParam();
    duzAviv::NdisDriver unbound(false, false, true);
    duzAviv::NdisDriver& driver = row.bound ? *driver_ : unbound;
    unsigned char mac[duzAviv::MacAddressBytes] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(driver.ResolveNextHop(row.destination, row.source, kArpWaitMs, row.withAddress ? mac : nullptr,
                                       nullptr));
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(macText(mac), "55:55:55:55:55:55");
}

const RefusedRow kRefusedRows[] = {
    {"DestinationNotAnAddress", "198.18.0.300", "", true, true, ERROR_INVALID_PARAMETER},
    {"SourceNotAnAddress", "198.18.0.1", "198.18.0.", true, true, ERROR_INVALID_PARAMETER},
    {"NoPlaceForTheMac", "198.18.0.1", "", false, true, ERROR_INVALID_PARAMETER},
    {"NotBound", "198.18.0.1", "", true, false, ERROR_INVALID_HANDLE},
};
INSTANTIATE_TEST_SUITE_P(Rows, ResolveRefuses, ::testing::ValuesIn(kRefusedRows),
                         [](const auto& info) { return std::string(info.param.name); });

// An echo exchange from the destination alone: the library fills in both MACs and the source.
struct SendToRow {
    const char* name;
    std::function<std::string(const RoutedNetns&)> destination;
    bool withSource;  // from a second address of the adapter instead of its first
    unsigned char timeToLive;  // of the reply: one less through the router
};
void PrintTo(const SendToRow& row, std::ostream* out) { table_rows::printName(row, out); }

class PingSendTo : public NdisDriverNextHop, public ::testing::WithParamInterface<SendToRow> {};

TEST_P(PingSendTo, GetsTheReply) {
    const SendToRow& row = GetParam();
    std::string source;
    if (row.withSource) {
        source = localSubnet(*net_, "50");
        onLocal({"address", "add", source + "/24", "dev", local().iface});
    }
    duzAviv::Ping::DriverHandle handle(driver_.get());
    duzAviv::Ping ping(handle);
    SetLastError(0xdeadbeef);
    ASSERT_TRUE(ping.SendTo(row.destination(*net_).c_str(), source.c_str(), kArpWaitMs)) << GetLastError();
    EXPECT_TRUE(ping.ReceivedResponse());
    EXPECT_EQ(ping.ReceivedTimeToLive(), row.timeToLive);
}

const SendToRow kSendToRows[] = {
    {"OnLinkPeer", nearRouter, false, 64},
    {"OffLinkHostThroughTheGateway", farHost, false, 63},
    {"OffLinkHostFromAGivenSource", farHost, true, 63},
};
INSTANTIATE_TEST_SUITE_P(Rows, PingSendTo, ::testing::ValuesIn(kSendToRows),
                         [](const auto& info) { return std::string(info.param.name); });

// What cannot be found is not guessed: nothing is sent, with the reason.
TEST_F(NdisDriverNextHop, SendToRefusesWhatItCannotFind) {
    duzAviv::Ping::DriverHandle handle(driver_.get());
    duzAviv::Ping ping(handle);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ping.SendTo(nobodyOnTheLink(local()).c_str(), "", kNobodyWaitMs));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(ping.ReceivedResponse());
    EXPECT_FALSE(ping.SendTo("198.18.0.300", "", kArpWaitMs));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    onLocal({"address", "flush", "dev", local().iface});
    EXPECT_FALSE(ping.SendTo(net_->routerNear().ipv4.c_str(), "", kArpWaitMs));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
}

}  // namespace
