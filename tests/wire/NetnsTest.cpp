#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Netns.h"
#include "TempDir.h"
#include "Tshark.h"

namespace {

using testing_support::Netns;
using testing_support::ProcessResult;
using testing_support::TempDir;
using testing_support::Tshark;

constexpr int kReceiveTimeoutMs = 3000;
constexpr std::uint16_t kPort = 40000;
const char kMessage[] = "across the veth pair";

std::set<std::string> rootInterfaces() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool namespaceExists(const std::string& name) { return std::filesystem::exists("/run/netns/" + name); }

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

sockaddr_in socketAddress(const std::string& ipv4, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr);
    return address;
}

class NetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
    }
};

TEST_F(NetnsTest, BothEndsAreUpWithTheirAddressesAndNoTxChecksumOffload) {
    Netns pair;
    for (const Netns::End* end : {&pair.local(), &pair.peer()}) {
        SCOPED_TRACE(end->ns);
        const ProcessResult link = pair.run(*end, {"ip", "-o", "link", "show", "dev", end->iface});
        ASSERT_TRUE(link.ok()) << link.describe();
        EXPECT_NE(link.out.find("state UP"), std::string::npos) << link.out;
        EXPECT_NE(link.out.find(lowerCase(end->mac)), std::string::npos) << link.out;
        const ProcessResult address = pair.run(*end, {"ip", "-o", "-4", "address", "show", "dev", end->iface});
        EXPECT_NE(address.out.find(end->ipv4 + "/24"), std::string::npos) << address.out;
        const ProcessResult offload = pair.run(*end, {"ethtool", "-k", end->iface});
        EXPECT_NE(offload.out.find("tx-checksumming: off"), std::string::npos) << offload.out;
    }
    EXPECT_NE(pair.local().mac, pair.peer().mac);
    EXPECT_EQ(pair.local().ipv4.substr(0, 7), "198.18.");
}

TEST_F(NetnsTest, TwoPairsAtOnceHaveTheirOwnNamesAndSubnets) {
    Netns first;
    Netns second;
    EXPECT_NE(first.local().ns, second.local().ns);
    EXPECT_NE(first.peer().ns, second.peer().ns);
    EXPECT_NE(first.local().ipv4, second.local().ipv4);
}

TEST_F(NetnsTest, TheRootNamespaceGainsNoInterface) {
    const std::set<std::string> before = rootInterfaces();
    Netns pair;
    EXPECT_EQ(rootInterfaces(), before);
}

TEST_F(NetnsTest, DestructionRemovesBothNamespacesAndStopsWhatRunsInThem) {
    TempDir dir;
    std::string localName;
    std::string peerName;
    pid_t sleeper = -1;
    {
        Netns pair;
        localName = pair.local().ns;
        peerName = pair.peer().ns;
        sleeper = pair.spawn(pair.peer(), {"sleep", "60"}, dir.file("sleep.log"));
        ASSERT_GT(sleeper, 0);
        EXPECT_TRUE(namespaceExists(localName));
        EXPECT_TRUE(namespaceExists(peerName));
    }
    EXPECT_FALSE(namespaceExists(localName));
    EXPECT_FALSE(namespaceExists(peerName));
    errno = 0;
    EXPECT_EQ(kill(sleeper, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(NetnsTest, StopEndsOnlyProcessesItSpawned) {
    Netns pair;
    EXPECT_EQ(pair.stop(getpid()), -1);
    TempDir dir;
    const pid_t sleeper = pair.spawn(pair.local(), {"sleep", "60"}, dir.file("sleep.log"));
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(pair.stop(sleeper), -1);  // ended by SIGTERM, not by exiting
    EXPECT_EQ(pair.stop(sleeper), -1);
    errno = 0;
    EXPECT_EQ(kill(sleeper, 0), -1);
}

// The whole chain the wire tests rely on: sockets opened inside each namespace, a datagram from the local
// stack to the peer's, tcpdump in the peer capturing it, tshark verifying its UDP checksum.
TEST_F(NetnsTest, ADatagramCrossesThePairAndItsCaptureCarriesARealChecksum) {
    Netns pair;
    TempDir dir;
    const std::string capture = dir.file("peer.pcap");
    const pid_t tcpdump = pair.startCapture(pair.peer(), capture, "udp");
    ASSERT_GT(tcpdump, 0);

    int receiver = -1;
    {
        Netns::Enter inside(pair.peer());
        receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in bound = socketAddress(pair.peer().ipv4, kPort);
        ASSERT_EQ(bind(receiver, reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 0);
    }
    {
        Netns::Enter inside(pair.local());
        const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = socketAddress(pair.peer().ipv4, kPort);
        EXPECT_EQ(sendto(sender, kMessage, sizeof kMessage, 0, reinterpret_cast<const sockaddr*>(&target),
                         sizeof target),
                  static_cast<ssize_t>(sizeof kMessage));
        close(sender);
    }
    pollfd ready{receiver, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, kReceiveTimeoutMs), 1);
    char received[sizeof kMessage] = {};
    EXPECT_EQ(recv(receiver, received, sizeof received, 0), static_cast<ssize_t>(sizeof kMessage));
    EXPECT_STREQ(received, kMessage);
    close(receiver);
    pair.stop(tcpdump);

    const auto rows = Tshark::fields(capture, {"ip.src", "ip.dst", "udp.dstport", Tshark::kUDPChecksumStatus});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("ip.src"), pair.local().ipv4);
    EXPECT_EQ(rows[0].at("ip.dst"), pair.peer().ipv4);
    EXPECT_EQ(rows[0].at("udp.dstport"), std::to_string(kPort));
    EXPECT_EQ(rows[0].at(Tshark::kUDPChecksumStatus), Tshark::kGood);
}

}  // namespace
