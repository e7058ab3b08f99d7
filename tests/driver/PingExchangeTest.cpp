// Ping's round trip, reply TTL and ICMP errors against the Linux stack, through a router namespace where a hop is
// needed; and what Send says when its request cannot go out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriverMachine.h"
#include "LogCapture.h"
#include "Netns.h"
#include "Process.h"
#include "RoutedNetns.h"
#include "TempDir.h"
#include "Tshark.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/NdisPing.h"
#include "TableRows.h"

namespace {

using testing_support::LogCapture;
using testing_support::Netns;
using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::RoutedNetns;
using testing_support::TempDir;
using testing_support::Tshark;

using Clock = std::chrono::steady_clock;

constexpr unsigned short kEthTypeIPv4 = 0x0800;
constexpr unsigned int kEchoWaitMs = 3000;
constexpr unsigned short kIdentifier = 0x4D2;
constexpr unsigned char kDefaultTimeToLive = 64;  // what the Linux stack sends its replies with
constexpr unsigned char kTimeExceeded = 11;
constexpr unsigned char kDestinationUnreachable = 3;
constexpr unsigned char kHostUnreachable = 1;
const char kNobodyHost[] = "77";

std::string hostOfSubnet(const std::string& ipv4, const std::string& host) {
    return ipv4.substr(0, ipv4.rfind('.') + 1) + host;
}

std::string narrow(const zol::String& text) { return text.getUTF8String().c_str(); }

long long nanosecondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
}

class PingExchange : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        machine_.reset(new driver_tests::DriverMachine);
        net_.reset(new RoutedNetns);
        inside_.reset(new Netns::Enter(net_->local()));
        driver_.reset(new duzAviv::NdisDriver(false, false, true));
        ASSERT_TRUE(driver_->IsInstalled());
        ASSERT_TRUE(driver_->BindToDevice(local().iface.c_str()));
        ASSERT_TRUE(driver_->SetEthType(kEthTypeIPv4));
        ping_.reset(new duzAviv::Ping(duzAviv::Ping::DriverHandle(driver_.get())));
    }
    void TearDown() override {
        ping_.reset();
        driver_.reset();
        inside_.reset();
        net_.reset();
        machine_.reset();
    }

    const Netns::End& local() const { return net_->local(); }

    // One request through the router's near side; elapsed is the wall time of the whole Send.
    bool send(const std::string& destination, unsigned short sequence, long long* elapsedNs = nullptr) {
        const std::vector<unsigned char> data(56, 0x5A);
        const Clock::time_point start = Clock::now();
        const bool sent = ping_->Send(local().mac.c_str(), net_->routerNear().mac.c_str(), local().ipv4.c_str(),
                                      destination.c_str(), data.data(), static_cast<unsigned int>(data.size()),
                                      kEchoWaitMs, kIdentifier, sequence);
        if (elapsedNs != nullptr) *elapsedNs = nanosecondsBetween(start, Clock::now());
        return sent;
    }

    std::unique_ptr<driver_tests::DriverMachine> machine_;
    std::unique_ptr<RoutedNetns> net_;
    std::unique_ptr<Netns::Enter> inside_;
    std::unique_ptr<duzAviv::NdisDriver> driver_;
    std::unique_ptr<duzAviv::Ping> ping_;
};

TEST_F(PingExchange, AReplyGivesItsTimeToLiveAndARoundTripWithinTheSend) {
    for (unsigned short sequence = 1; sequence <= 3; ++sequence) {
        SCOPED_TRACE(sequence);
        long long elapsedNs = 0;
        ASSERT_TRUE(send(net_->routerNear().ipv4, sequence, &elapsedNs));
        ASSERT_TRUE(ping_->ReceivedResponse());
        EXPECT_EQ(ping_->ReceivedTimeToLive(), kDefaultTimeToLive);
        EXPECT_FALSE(ping_->ReceivedError().received);
        // From before the write to the reply's arrival: inside the Send, and never nothing.
        EXPECT_GT(ping_->ReceivedRoundTrip(), 0u);
        EXPECT_LT(static_cast<long long>(ping_->ReceivedRoundTrip()), elapsedNs);
    }
    // One hop further the far host's reply has lost one on the way back.
    ASSERT_TRUE(send(net_->far().ipv4, 4));
    ASSERT_TRUE(ping_->ReceivedResponse());
    EXPECT_EQ(ping_->ReceivedTimeToLive(), kDefaultTimeToLive - 1);
}

struct ErrorRow {
    const char* name;
    unsigned char timeToLive;
    bool toNobody;  // else to the far host
    unsigned char type;
    unsigned char code;
};

void PrintTo(const ErrorRow& row, std::ostream* out) { table_rows::printName(row, out); }

class PingError : public PingExchange, public ::testing::WithParamInterface<ErrorRow> {};

// An ICMP error that quotes the request ends the wait at once and names its sender, type and code.
TEST_P(PingError, EndsTheWaitAndSaysWhoSentWhat) {
    const ErrorRow& row = GetParam();
    ping_->SetTimeToLive(row.timeToLive);
    const std::string destination = row.toNobody ? hostOfSubnet(net_->far().ipv4, kNobodyHost) : net_->far().ipv4;
    long long elapsedNs = 0;
    ASSERT_TRUE(send(destination, 9, &elapsedNs));
    EXPECT_FALSE(ping_->ReceivedResponse());
    const duzAviv::PingError& error = ping_->ReceivedError();
    ASSERT_TRUE(error.received);
    EXPECT_EQ(error.type, row.type);
    EXPECT_EQ(error.code, row.code);
    EXPECT_EQ(narrow(error.sender), net_->routerNear().ipv4);
    EXPECT_GT(ping_->ReceivedRoundTrip(), 0u);
    EXPECT_LT(elapsedNs, static_cast<long long>(kEchoWaitMs) * 1000000 / 2);
    // The next exchange starts clean: a reply and no error.
    ping_->SetTimeToLive(kDefaultTimeToLive);
    ASSERT_TRUE(send(net_->far().ipv4, 10));
    EXPECT_TRUE(ping_->ReceivedResponse());
    EXPECT_FALSE(ping_->ReceivedError().received);
}

const ErrorRow kErrorRows[] = {
    {"TimeToLiveOneThroughAHop", 1, false, kTimeExceeded, 0},
    {"AnUnreachableHostBehindTheRouter", kDefaultTimeToLive, true, kDestinationUnreachable, kHostUnreachable},
};
INSTANTIATE_TEST_SUITE_P(Rows, PingError, ::testing::ValuesIn(kErrorRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PingExchange, ACopyKeepsTheOutcomeAndTheRequestHeader) {
    ping_->SetTimeToLive(1);
    ASSERT_TRUE(send(net_->far().ipv4, 11));
    duzAviv::Ping copy(*ping_);
    EXPECT_TRUE(copy.ReceivedError().received);
    EXPECT_EQ(copy.ReceivedRoundTrip(), ping_->ReceivedRoundTrip());
    // The copy's own requests still carry TTL 1.
    ASSERT_TRUE(copy.Send(local().mac.c_str(), net_->routerNear().mac.c_str(), local().ipv4.c_str(),
                          net_->far().ipv4.c_str(), nullptr, 0, kEchoWaitMs, kIdentifier, 12));
    EXPECT_EQ(copy.ReceivedError().type, kTimeExceeded);
}

struct KernelTimesRow {
    const char* name;
    bool connectionAsks;  // the caller's connection asks for kernel write times before the Send
};

void PrintTo(const KernelTimesRow& row, std::ostream* out) { table_rows::printName(row, out); }

class PingKernelTimes : public PingExchange, public ::testing::WithParamInterface<KernelTimesRow> {
protected:
    // Nanoseconds since 1970 from tshark's nanosecond epoch text; 0 for another form.
    static unsigned long long nanosecondsOf(const std::string& text) {
        const std::size_t point = text.find('.');
        if (point == std::string::npos || text.size() - point - 1 != 9) return 0;
        return std::stoull(text.substr(0, point)) * 1000000000ull + std::stoull(text.substr(point + 1));
    }
};

// The round trip runs from the kernel's transmit stamp of the request to the kernel's arrival stamp of the reply:
// never longer than tcpdump's request out to reply in on the same adapter (a time taken before the write would be),
// and the caller's connection keeps asking for kernel write times, or not, as it did before the Send.
TEST_P(PingKernelTimes, TheRoundTripIsKernelToKernel) {
    std::string reason;
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    constexpr unsigned short kExchanges = 3;
    if (GetParam().connectionAsks) {
        ASSERT_TRUE(driver_->SetKernelWriteTimes(true));
    }
    TempDir dir;
    const std::string pcap = dir.file("local.pcap");
    const pid_t tcpdump = net_->nearPair().startCapture(local(), pcap, "icmp", {"--time-stamp-precision=nano"});
    ASSERT_GT(tcpdump, 0);
    std::vector<unsigned long long> printed;
    for (unsigned short sequence = 1; sequence <= kExchanges; ++sequence) {
        ASSERT_TRUE(send(net_->routerNear().ipv4, sequence));
        ASSERT_TRUE(ping_->ReceivedResponse()) << "exchange " << sequence;
        printed.push_back(ping_->ReceivedRoundTrip());
        EXPECT_EQ(GetParam().connectionAsks, driver_->KernelWriteTimes()) << "exchange " << sequence;
    }
    // Every frame is in the file before tcpdump stops: a loaded machine may not have run it since they came.
    constexpr std::size_t kEchoFrameBytes = 14 + 20 + 8 + 56;
    constexpr std::size_t kPcapBytes = 24 + 2 * kExchanges * (16 + kEchoFrameBytes);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kEchoWaitMs);
    const auto pcapBytes = [&pcap] {
        std::error_code unknown;
        const std::uintmax_t size = std::filesystem::file_size(pcap, unknown);
        return unknown ? 0 : size;
    };
    while (Clock::now() < deadline && pcapBytes() < kPcapBytes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    net_->nearPair().stop(tcpdump);
    const auto rows = Tshark::fields(pcap, {"frame.time_epoch", "icmp.type", "icmp.seq"});
    ASSERT_EQ(2u * kExchanges, rows.size()) << Tshark::dissect(pcap, {});
    for (unsigned short i = 0; i < kExchanges; ++i) {
        const unsigned long long out = nanosecondsOf(rows[2 * i].at("frame.time_epoch"));
        const unsigned long long in = nanosecondsOf(rows[2 * i + 1].at("frame.time_epoch"));
        ASSERT_EQ("8", rows[2 * i].at("icmp.type")) << "exchange " << i + 1;
        ASSERT_EQ("0", rows[2 * i + 1].at("icmp.type")) << "exchange " << i + 1;
        ASSERT_LT(out, in) << "exchange " << i + 1;
        EXPECT_GT(printed[i], 0u) << "exchange " << i + 1;
        EXPECT_LE(printed[i], in - out) << "exchange " << i + 1 << ": timed from before the kernel had the request";
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, PingKernelTimes,
                         ::testing::Values(KernelTimesRow{"WithoutKernelWriteTimes", false},
                                           KernelTimesRow{"AskingForKernelWriteTimes", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AddressRow {
    const char* name;
    const char* srcMAC;  // null: the real one
    const char* dstMAC;
    const char* srcIPv4;
    const char* dstIPv4;
    const char* badText;
};

// Texts the builder would have turned into some address (the broadcast one for an IPv4 typo).
const AddressRow kUnreadableAddresses[] = {
    {"DestinationWithALetter", nullptr, nullptr, nullptr, "198.18.0.2x", "198.18.0.2x"},
    {"DestinationOfFiveParts", nullptr, nullptr, nullptr, "198.18.0.2.1", "198.18.0.2.1"},
    {"EmptyDestination", nullptr, nullptr, nullptr, "", ""},
    {"SourceAddressAsAName", nullptr, nullptr, "localhost", nullptr, "localhost"},
    {"SourceMACOfFiveGroups", "02:00:C6:12:00", nullptr, nullptr, nullptr, "02:00:C6:12:00"},
    {"DestinationMACNotHex", nullptr, "02:00:ZZ:12:00:01", nullptr, nullptr, "02:00:ZZ:12:00:01"},
};

// Refused at once with ERROR_INVALID_PARAMETER and one failure line naming the text; the router's tcpdump sees only
// the one good request sent after them.
TEST_F(PingExchange, AnUnreadableAddressSendsNothing) {
    TempDir folder("duzaviv-ping-address");
    const std::string pcap = folder.file("near.pcap");
    const pid_t tcpdump = net_->nearPair().startCapture(net_->routerNear(), pcap, "icmp");
    ASSERT_GT(tcpdump, 0) << "tcpdump did not start";
    unsigned short sequence = 100;
    for (const AddressRow& row : kUnreadableAddresses) {
        SCOPED_TRACE(row.name);
        LogCapture log(zol::PRIORITY_FAILURE);
        const auto pick = [](const char* given, const std::string& real) { return given ? given : real; };
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(ping_->Send(pick(row.srcMAC, local().mac).c_str(),
                                 pick(row.dstMAC, net_->routerNear().mac).c_str(),
                                 pick(row.srcIPv4, local().ipv4).c_str(),
                                 pick(row.dstIPv4, net_->routerNear().ipv4).c_str(), nullptr, 0, kEchoWaitMs,
                                 kIdentifier, ++sequence));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(ping_->ReceivedResponse());
        const std::vector<std::string> lines = log.texts("duzAviv.Ping", zol::PRIORITY_FAILURE);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string("'") + row.badText + "'"), std::string::npos) << lines[0];
    }
    const unsigned short good = 999;
    ASSERT_TRUE(send(net_->routerNear().ipv4, good));
    EXPECT_TRUE(ping_->ReceivedResponse());
    EXPECT_EQ(net_->nearPair().stop(tcpdump), 0);
    const ProcessResult requests = Process::run({"tcpdump", "-n", "-r", pcap, "icmp[icmptype] == icmp-echo"});
    ASSERT_TRUE(requests.ok()) << requests.describe();
    EXPECT_EQ(requests.out.find("seq 1"), std::string::npos) << "a refused request went out:\n" << requests.out;
    EXPECT_EQ(requests.out.find("255.255.255.255"), std::string::npos) << requests.out;
    EXPECT_NE(requests.out.find("seq " + std::to_string(good)), std::string::npos) << requests.out;
}

// The request cannot go out on an unbound connection: Send says so, at once, instead of waiting out its time.
TEST(PingWithoutAnAdapter, SendReportsTheUnwrittenRequestAtOnce) {
    std::string reason;
    if (!Netns::available(&reason)) GTEST_SKIP() << reason;
    driver_tests::DriverMachine machine;
    duzAviv::NdisDriver driver(false, false, true);
    ASSERT_TRUE(driver.IsInstalled());
    duzAviv::Ping ping{duzAviv::Ping::DriverHandle(&driver)};
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(ping.Send("02:00:C6:12:00:01", "02:00:C6:12:00:02", "198.18.0.1", "198.18.0.2", kEchoWaitMs));
    EXPECT_LT(nanosecondsBetween(start, Clock::now()), static_cast<long long>(kEchoWaitMs) * 1000000 / 2);
    EXPECT_FALSE(ping.ReceivedResponse());
    EXPECT_EQ(ping.ReceivedRoundTrip(), 0u);
}

}  // namespace
