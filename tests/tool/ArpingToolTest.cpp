// duzaviv arping beside iputils arping against the Linux stack of a peer namespace: the same lines, exit statuses
// and frames on the wire.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Netns.h"
#include "Process.h"
#include "TempDir.h"
#include "ToolProgram.h"
#include "Tshark.h"
#include "TableRows.h"

namespace {

using testing_support::Netns;
using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::TempDir;
using testing_support::Tshark;
using tool_tests::ToolProgram;

constexpr std::chrono::milliseconds kToolTimeout{30000};
constexpr std::chrono::milliseconds kStartTimeout{15000};
constexpr std::chrono::milliseconds kEndTimeout{10000};
constexpr int kExitFailure = 2;
constexpr int kExitSuccess = 0;
constexpr int kExitNoAnswer = 1;
const char kNobodyHost[] = "77";

std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string hostOfSubnet(const std::string& ipv4, const std::string& host) {
    return ipv4.substr(0, ipv4.rfind('.') + 1) + host;
}

// iputils arping takes whole seconds for -i, so the rows keep its default of one.

// arping's output with the round trips replaced, so that two runs compare line by line.
std::string shape(const std::string& output) {
    return std::regex_replace(output, std::regex("  [0-9]+\\.[0-9]{3}ms\n"), "  Tms\n");
}

struct ArpingRow {
    const char* name;
    std::vector<std::string> options;
    enum Target { kPeer, kNobody, kOurselves } target;
    int exitCode;
    const char* expected;  // a line both outputs hold; PEER and PEERMAC stand for the peer's addresses
};
void PrintTo(const ArpingRow& row, std::ostream* out) { table_rows::printName(row, out); }


class ArpingBesideIputils : public ::testing::TestWithParam<ArpingRow> {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        if (!Process::isInPath("arping")) GTEST_SKIP() << "iputils arping is not installed (iputils-arping)";
        net_.reset(new Netns);
        tool_.reset(new ToolProgram(directory_));
    }

    std::string destination() const {
        switch (GetParam().target) {
            case ArpingRow::kPeer: return net_->peer().ipv4;
            case ArpingRow::kNobody: return hostOfSubnet(net_->peer().ipv4, kNobodyHost);
            case ArpingRow::kOurselves: return net_->local().ipv4;
        }
        return "";
    }

    // One run with the peer's tcpdump listening for ARP; the frames our side sent, as tshark reads them.
    ProcessResult runCaptured(const std::vector<std::string>& argv, const std::string& pcap,
                              std::vector<Tshark::Row>* frames) {
        const pid_t capture = net_->startCapture(net_->peer(), pcap, "arp");
        EXPECT_GT(capture, 0) << "tcpdump did not start";
        const ProcessResult result = net_->run(net_->local(), argv, kToolTimeout);
        if (capture > 0) net_->stop(capture);
        for (const Tshark::Row& frame :
             Tshark::fields(pcap, {"eth.src", "eth.dst", "arp.opcode", "arp.src.hw_mac", "arp.src.proto_ipv4",
                                   "arp.dst.hw_mac", "arp.dst.proto_ipv4"})) {
            if (frame.at("eth.src") == lowerCase(net_->local().mac)) frames->push_back(frame);
        }
        return result;
    }

    TempDir directory_;
    std::unique_ptr<Netns> net_;
    std::unique_ptr<ToolProgram> tool_;
};

std::string describe(const std::vector<Tshark::Row>& frames) {
    std::string text;
    for (const Tshark::Row& frame : frames) {
        for (const auto& field : frame) text += field.first + "=" + field.second + " ";
        text += "\n";
    }
    return text;
}

TEST_P(ArpingBesideIputils, PrintsTheSameLinesAndSendsTheSameFrames) {
    const ArpingRow& row = GetParam();
    std::vector<std::string> arguments = {"-I", net_->local().iface};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    arguments.push_back(destination());
    std::vector<std::string> theirCommand = {"arping"};
    theirCommand.insert(theirCommand.end(), arguments.begin(), arguments.end());
    arguments.insert(arguments.begin(), "arping");

    std::vector<Tshark::Row> theirFrames;
    std::vector<Tshark::Row> ourFrames;
    const ProcessResult theirs = runCaptured(theirCommand, directory_.file("iputils.pcap"), &theirFrames);
    const ProcessResult ours = runCaptured(tool_->command(arguments), directory_.file("duzaviv.pcap"), &ourFrames);

    EXPECT_EQ(theirs.exitCode, row.exitCode) << theirs.describe();
    EXPECT_EQ(ours.exitCode, row.exitCode) << ours.describe();
    EXPECT_EQ(shape(ours.out), shape(theirs.out)) << "ours:\n" << ours.out << "iputils:\n" << theirs.out;
    EXPECT_EQ(ours.err, "");
    std::string expected = std::regex_replace(row.expected, std::regex("PEERMAC"), net_->peer().mac);
    expected = std::regex_replace(expected, std::regex("PEER"), net_->peer().ipv4);
    EXPECT_NE(ours.out.find(expected), std::string::npos) << ours.out;
    EXPECT_EQ(describe(ourFrames), describe(theirFrames));
    EXPECT_FALSE(ourFrames.empty());
}

const ArpingRow kRows[] = {
    {"RepliesComeUnicastAndLaterProbesFollowThem", {"-c", "2"}, ArpingRow::kPeer, kExitSuccess,
     "Unicast reply from PEER [PEERMAC]  "},
    {"NobodyAnswers", {"-c", "2"}, ArpingRow::kNobody, kExitNoAnswer,
     "Sent 2 probes (2 broadcast(s))\nReceived 0 response(s)\n"},
    {"ACountEndsADeadlineEarly", {"-c", "2", "-w", "5"}, ArpingRow::kNobody, kExitNoAnswer,
     "Sent 2 probes (2 broadcast(s))\n"},
    {"DuplicateDetectionFindsTheOwner", {"-D", "-c", "2"}, ArpingRow::kPeer, kExitNoAnswer,
     "Sent 1 probes (1 broadcast(s))\nReceived 1 response(s)\n"},
    {"DuplicateDetectionOfAFreeAddress", {"-D", "-c", "2"}, ArpingRow::kNobody, kExitSuccess,
     "Received 0 response(s)\n"},
    {"UnsolicitedRequest", {"-U", "-c", "2"}, ArpingRow::kOurselves, kExitSuccess,
     "Sent 2 probes (2 broadcast(s))\n"},
    {"UnsolicitedReply", {"-A", "-c", "1"}, ArpingRow::kOurselves, kExitSuccess,
     "Sent 1 probes (1 broadcast(s))\n"},
    {"FirstReplyEnds", {"-f", "-c", "2"}, ArpingRow::kPeer, kExitSuccess,
     "Sent 1 probes (1 broadcast(s))\nReceived 1 response(s)\n"},
    {"KeepBroadcasting", {"-b", "-c", "2"}, ArpingRow::kPeer, kExitSuccess,
     "Sent 2 probes (2 broadcast(s))\nReceived 2 response(s)\n"},
    {"QuietPrintsNothing", {"-q", "-c", "1"}, ArpingRow::kPeer, kExitSuccess, ""},
};
INSTANTIATE_TEST_SUITE_P(Rows, ArpingBesideIputils, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

unsigned int occurrences(const std::string& text, const std::string& part) {
    unsigned int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// What ends a run before its count: the adapter deleted while probes go out a millisecond apart, which finds the run
// reading or writing, or an adapter whose queue refuses every frame, which fails the first write.
struct EndingRow {
    const char* name;
    enum Change { kDelete, kRefuseWrites } change;
    int rounds;              // the deletion lands at another moment of the loop in each
    const char* reason;      // the end of the one duzaviv: line, after "duzaviv: " and the adapter's quoted name
};
void PrintTo(const EndingRow& row, std::ostream* out) { table_rows::printName(row, out); }

class ArpingEnding : public ::testing::TestWithParam<EndingRow> {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
    }
    TempDir directory_;
};

// However the run ends, it ends at once with its summary, one duzaviv: line naming the adapter, and exit status 2.
TEST_P(ArpingEnding, EndsWithTheSummaryAndOneLine) {
    const EndingRow& row = GetParam();
    for (int round = 0; round < row.rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Netns net;
        ToolProgram tool(directory_);
        if (row.change == EndingRow::kRefuseWrites) {
            const ProcessResult refusing = Process::run({"tc", "-n", net.local().ns, "qdisc", "replace", "dev",
                                                         net.local().iface, "root", "pfifo", "limit", "0"});
            ASSERT_TRUE(refusing.ok()) << refusing.describe();
        }
        const std::string log = directory_.file("arping" + std::to_string(round) + ".log");
        const std::vector<std::string> arping = {"arping", "-I", net.local().iface, "-i", "0.001", net.peer().ipv4};
        // The library's reasons go to the log too, so that a failure shows what the driver said.
        std::vector<std::string> argv = {"ip", "netns", "exec", net.local().ns, "env", "DUZAVIV_LOG_PRIORITY=failure"};
        for (const std::string& argument : tool.command(arping)) argv.push_back(argument);
        const pid_t pid = Process::spawn(argv, log);
        ASSERT_GT(pid, 0);
        if (row.change == EndingRow::kDelete) {
            ASSERT_TRUE(Process::waitForText(log, "Unicast reply from ", kStartTimeout)) << fileText(log);
            ASSERT_TRUE(Process::run({"ip", "-n", net.local().ns, "link", "delete", net.local().iface}).ok());
        }
        EXPECT_EQ(Process::wait(pid, kEndTimeout), kExitFailure) << fileText(log);
        const std::string text = fileText(log);
        EXPECT_EQ(occurrences(text, "duzaviv: "), 1u) << text;
        EXPECT_NE(text.find("duzaviv: " + std::string(row.change == EndingRow::kDelete ? "adapter " : "cannot write the "
                                                                                              "ARP request on ") +
                            "'" + net.local().iface + "'" + row.reason),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(" probes ("), std::string::npos) << text;
        EXPECT_NE(text.find("\nReceived "), std::string::npos) << text;
        EXPECT_EQ(text.find("Win32 error"), std::string::npos) << text;
        if (HasFailure()) break;
    }
}

const EndingRow kEndingRows[] = {
    {"AdapterDeleted", EndingRow::kDelete, 12, " went away"},
    {"WritesRefused", EndingRow::kRefuseWrites, 1, "; DUZAVIV_LOG_PRIORITY=failure"},
};
INSTANTIATE_TEST_SUITE_P(Rows, ArpingEnding, ::testing::ValuesIn(kEndingRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Each printed round trip runs from the kernel's transmit stamp of the request to the kernel's arrival stamp of the
// reply: never longer than tcpdump's request out to reply in on our adapter (arping prints to the microsecond), as a
// time taken before the request's write would make it.
TEST(ArpingKernelTimes, PrintedRoundTripsAreNoLongerThanTheWires) {
    constexpr int kRequests = 2;
    constexpr double kPrintedRoundingUs = 0.5;
    constexpr std::size_t kArpFrameBytes = 42;
    std::string reason;
    if (!Netns::available(&reason)) GTEST_SKIP() << reason;
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    TempDir directory;
    Netns net;
    ToolProgram tool(directory);
    const std::string pcap = directory.file("local.pcap");
    const pid_t capture = net.startCapture(net.local(), pcap, "arp", {"--time-stamp-precision=nano"});
    ASSERT_GT(capture, 0);
    const ProcessResult result = net.run(
        net.local(), tool.command({"arping", "-I", net.local().iface, "-c", std::to_string(kRequests), net.peer().ipv4}),
        kToolTimeout);
    // Every frame is in the file before tcpdump stops: a loaded machine may not have run it since they came. The
    // kernel's own ARP may add frames; these are the least.
    const std::size_t pcapBytes = 24 + 2 * kRequests * (16 + kArpFrameBytes);
    const auto deadline = std::chrono::steady_clock::now() + kEndTimeout;
    while (std::chrono::steady_clock::now() < deadline && fileText(pcap).size() < pcapBytes) usleep(10000);
    net.stop(capture);
    ASSERT_EQ(result.exitCode, kExitSuccess) << result.describe();
    // Our requests and the peer's replies to our address, in their order.
    std::vector<unsigned long long> requests;
    std::vector<unsigned long long> replies;
    const std::string ourMac = lowerCase(net.local().mac);
    for (const Tshark::Row& frame : Tshark::fields(pcap, {"frame.time_epoch", "eth.src", "eth.dst", "arp.opcode",
                                                          "arp.dst.proto_ipv4"})) {
        if (frame.at("arp.dst.proto_ipv4") != (frame.at("arp.opcode") == "1" ? net.peer().ipv4 : net.local().ipv4)) {
            continue;
        }
        const std::string& epoch = frame.at("frame.time_epoch");
        const std::size_t point = epoch.find('.');
        ASSERT_EQ(epoch.size() - point - 1, 9u) << "not a nanosecond time: " << epoch;
        const unsigned long long ns =
            std::stoull(epoch.substr(0, point)) * 1000000000ull + std::stoull(epoch.substr(point + 1));
        if (frame.at("arp.opcode") == "1" && frame.at("eth.src") == ourMac) requests.push_back(ns);
        if (frame.at("arp.opcode") == "2" && frame.at("eth.dst") == ourMac && replies.size() < requests.size()) {
            replies.push_back(ns);
        }
    }
    const std::regex replyLine("Unicast reply from [0-9.]+ \\[[0-9A-F:]+\\]  ([0-9.]+)ms");
    std::size_t index = 0;
    for (std::sregex_iterator line(result.out.begin(), result.out.end(), replyLine), end; line != end; ++line) {
        ASSERT_LT(index, replies.size()) << "a reply tcpdump did not see\n" << result.out << Tshark::dissect(pcap, {});
        const double printedUs = std::stod((*line)[1].str()) * 1000.0;
        const double wireUs = static_cast<double>(replies[index] - requests[index]) / 1000.0;
        EXPECT_LE(printedUs, wireUs + kPrintedRoundingUs)
            << "reply " << index + 1 << ": timed from before the kernel had the request\n" << result.out;
        ++index;
    }
    EXPECT_EQ(index, static_cast<std::size_t>(kRequests)) << result.out;
}

}  // namespace
