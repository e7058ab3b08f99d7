// Programs in other languages over the C interface, each in a namespace of its own against the Linux stack of a
// peer namespace: the Python ctypes example and the C program, each sending an echo request and reading the reply
// (the C program also in bulk, with the counts, a filter program, the adapter's address, the adapter list and
// promiscuous mode, and from the destination alone, its IPv4 address and next hop found by the library).
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "Netns.h"
#include "Process.h"
#include "TempDir.h"

namespace {

using testing_support::Netns;
using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::TempDir;

constexpr std::chrono::milliseconds kProgramTimeout{30000};
constexpr int kExitReplied = 0;
constexpr int kExitNoReply = 1;
// A host of the pair's subnet that nobody owns.
const char kNobodyHost[] = "77";

std::string hostOfSubnet(const std::string& ipv4, const std::string& host) {
    return ipv4.substr(0, ipv4.rfind('.') + 1) + host;
}

enum class Caller { Python, CPing, CBulk, CPingTo };

struct WireRow {
    const char* name;
    Caller caller;
    bool peerExists;
    int exitCode;
    const char* output;  // on standard output
};

void PrintTo(const WireRow& row, std::ostream* out) { *out << row.name; }

class CallersOnTheWire : public ::testing::TestWithParam<WireRow> {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        if (GetParam().caller == Caller::Python && !Process::isInPath("python3")) GTEST_SKIP() << "no python3";
    }

    // The caller's command inside the local namespace, with a machine root of the test's own and the build's
    // driver package.
    std::vector<std::string> command(const Netns& net, const std::string& destination) const {
        std::vector<std::string> argv = {"env", "DUZAVIV_MACHINE=" + directory_.file("machine"),
                                         std::string("DUZAVIV_DRIVER_PACKAGE=") + DUZAVIV_BUILD_PACKAGE};
        const std::vector<std::string> addresses = {net.local().iface, net.local().mac, net.peer().mac,
                                                    net.local().ipv4, destination};
        if (GetParam().caller == Caller::Python) {
            argv.insert(argv.end(), {"python3", DUZAVIV_PYTHON_EXAMPLE, "--library", DUZAVIV_LIBRARY});
        } else {
            const Caller caller = GetParam().caller;
            argv.insert(argv.end(), {DUZAVIV_C_PROGRAM, caller == Caller::CPing     ? "ping"
                                                        : caller == Caller::CPingTo ? "ping-to"
                                                                                    : "bulk"});
        }
        argv.insert(argv.end(), addresses.begin(), addresses.end());
        return argv;
    }

    TempDir directory_;
};

TEST_P(CallersOnTheWire, EchoExchange) {
    const WireRow& row = GetParam();
    Netns net;
    const std::string destination = row.peerExists ? net.peer().ipv4 : hostOfSubnet(net.peer().ipv4, kNobodyHost);
    const ProcessResult result = net.run(net.local(), command(net, destination), kProgramTimeout);
    ASSERT_FALSE(result.timedOut) << result.describe();
    EXPECT_EQ(result.exitCode, row.exitCode) << result.describe();
    EXPECT_NE(result.out.find(std::string(row.output) + destination), std::string::npos) << result.describe();
}

// A nobody host's row for Python alone: the C program's ping takes a missing reply for a failure like any other.
INSTANTIATE_TEST_SUITE_P(Rows, CallersOnTheWire,
                         ::testing::Values(WireRow{"PythonGetsTheReply", Caller::Python, true, kExitReplied,
                                                   "reply from "},
                                           WireRow{"PythonWaitsOutANobodyHost", Caller::Python, false, kExitNoReply,
                                                   "no reply from "},
                                           WireRow{"CGetsTheReply", Caller::CPing, true, kExitReplied, "reply from "},
                                           WireRow{"CReadsTheReplyInBulkAndFiltersItOut", Caller::CBulk, true,
                                                   kExitReplied, "ok bulk read of the reply from "},
                                           WireRow{"CFindsTheAddressesAndTheNextHopItself", Caller::CPingTo, true,
                                                   kExitReplied, "ok reply by address from "}),
                         [](const ::testing::TestParamInfo<WireRow>& info) { return std::string(info.param.name); });

}  // namespace
