// duzaviv ping beside iputils ping, through a routed hop and its ICMP errors, under signals and while its adapter
// goes away.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Netns.h"
#include "Process.h"
#include "RoutedNetns.h"
#include "TempDir.h"
#include "ToolProgram.h"
#include "Tshark.h"

namespace {

using testing_support::Netns;
using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::RoutedNetns;
using testing_support::TempDir;
using testing_support::Tshark;
using tool_tests::ToolProgram;

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kToolTimeout{30000};
constexpr std::chrono::milliseconds kOutputTimeout{15000};
constexpr std::chrono::milliseconds kExitTimeout{10000};
// The tool is to end within a second of its adapter going away; the bound leaves room for a loaded machine.
constexpr std::chrono::milliseconds kGoneExitBound{2000};
constexpr int kExitSuccess = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitFailure = 2;
// Hosts of a subnet that nobody owns.
const char kNobodyHost[] = "77";

std::string hostOfSubnet(const std::string& ipv4, const std::string& host) {
    return ipv4.substr(0, ipv4.rfind('.') + 1) + host;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

unsigned int occurrences(const std::string& text, const std::string& part) {
    unsigned int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// ping's output with the figures that differ from run to run replaced, so that two runs compare line by line.
std::string shape(const std::string& output) {
    std::string text = std::regex_replace(output, std::regex("time=[0-9.]+ ms"), "time=T ms");
    text = std::regex_replace(text, std::regex("time [0-9]+ms"), "time Tms");
    text = std::regex_replace(text, std::regex("= [0-9.]+/[0-9.]+/[0-9.]+/[0-9.]+ ms"), "= R ms");
    return std::regex_replace(text, std::regex("ipg/ewma [0-9.]+/[0-9.]+ ms"), "ipg/ewma G ms");
}

// A command started in a namespace, stopped on destruction unless it was waited for.
class Running {
public:
    Running(const Netns::End& end, const std::vector<std::string>& argv, const std::string& log) : log_(log) {
        std::vector<std::string> full = {"ip", "netns", "exec", end.ns};
        full.insert(full.end(), argv.begin(), argv.end());
        // `ip netns exec` and env replace themselves with the command, so the PID is the tool's own.
        pid_ = Process::spawn(full, log);
    }
    ~Running() {
        if (pid_ > 0) Process::stop(pid_);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    bool started() const { return pid_ > 0; }
    bool shows(const std::string& text) const { return Process::waitForText(log_, text, kOutputTimeout); }
    void signal(int number) const { kill(pid_, number); }
    int wait() {
        const int code = Process::wait(pid_, kExitTimeout);
        pid_ = -1;
        return code;
    }
    std::string output() const { return readFile(log_); }

private:
    std::string log_;
    pid_t pid_ = -1;
};

class PingThroughARouter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        net_.reset(new RoutedNetns);
        tool_.reset(new ToolProgram(directory_));
    }

    const Netns::End& local() const { return net_->local(); }

    std::vector<std::string> pingArguments(const std::string& destination, std::vector<std::string> extra) const {
        std::vector<std::string> arguments = {"ping", "-I", local().iface};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(destination);
        return arguments;
    }
    ProcessResult duzaviv(const std::string& destination, const std::vector<std::string>& extra) const {
        return net_->nearPair().run(local(), tool_->command(pingArguments(destination, extra)), kToolTimeout);
    }
    ProcessResult iputils(const std::string& destination, const std::vector<std::string>& extra) const {
        std::vector<std::string> argv = pingArguments(destination, extra);
        return net_->nearPair().run(local(), argv, kToolTimeout);
    }
    std::string driverStatus() const { return tool_->run({"driver", "status"}).out; }

    TempDir directory_;
    std::unique_ptr<RoutedNetns> net_;
    std::unique_ptr<ToolProgram> tool_;
};

struct ShapeRow {
    const char* name;
    std::vector<std::string> options;
    enum Target { kFarHost, kFarNobody } target;
    const char* expected;  // a line both outputs hold
    int exitCode;
};

class PingBesideIputils : public PingThroughARouter, public ::testing::WithParamInterface<ShapeRow> {};

// Same options, same destination, one after the other: every line reads the same but for the times.
TEST_P(PingBesideIputils, PrintsTheSameLines) {
    if (!Process::isInPath("ping")) GTEST_SKIP() << "iputils ping is not installed";
    const ShapeRow& row = GetParam();
    const std::string destination =
        row.target == ShapeRow::kFarHost ? net_->far().ipv4 : hostOfSubnet(net_->far().ipv4, kNobodyHost);
    const ProcessResult theirs = iputils(destination, row.options);
    const ProcessResult ours = duzaviv(destination, row.options);
    EXPECT_EQ(ours.exitCode, row.exitCode) << ours.describe();
    EXPECT_EQ(theirs.exitCode, row.exitCode) << theirs.describe();
    EXPECT_EQ(shape(ours.out), shape(theirs.out)) << "ours:\n" << ours.out << "iputils:\n" << theirs.out;
    const std::string expected =
        std::regex_replace(row.expected, std::regex("ROUTER"), net_->routerNear().ipv4);
    EXPECT_NE(ours.out.find(std::regex_replace(expected, std::regex("FAR"), net_->far().ipv4)), std::string::npos)
        << ours.out;
    EXPECT_EQ(ours.err, "");
}

const ShapeRow kShapeRows[] = {
    {"RepliesThroughTheHopCarryItsTimeToLive", {"-c", "3", "-i", "0.2"}, ShapeRow::kFarHost,
     "64 bytes from FAR: icmp_seq=3 ttl=63 time=", kExitSuccess},
    {"TimeToLiveOneExpiresAtTheRouter", {"-c", "2", "-i", "0.2", "-t", "1"}, ShapeRow::kFarHost,
     "From ROUTER icmp_seq=2 Time to live exceeded\n", kExitNoAnswer},
    {"AnUnreachableHostBehindTheRouter", {"-c", "2", "-i", "1", "-W", "3"}, ShapeRow::kFarNobody,
     "From ROUTER icmp_seq=1 Destination Host Unreachable\n", kExitNoAnswer},
    {"ErrorsAreCountedInTheSummary", {"-c", "2", "-i", "0.2", "-t", "1"}, ShapeRow::kFarHost,
     "2 packets transmitted, 0 received, +2 errors, 100% packet loss", kExitNoAnswer},
    {"QuietShowsOnlyTheSummary", {"-c", "2", "-i", "0.2", "-q"}, ShapeRow::kFarHost,
     "2 packets transmitted, 2 received, 0% packet loss", kExitSuccess},
    {"FloodDrawsADotPerRequestAndTakesItBackPerReply", {"-f", "-c", "20"}, ShapeRow::kFarHost,
     ".\b \b.\b \b", kExitSuccess},
    {"FloodMarksErrors", {"-f", "-c", "5", "-t", "1"}, ShapeRow::kFarHost, ".\bE.\bE", kExitNoAnswer},
    {"DeadlineWithACountWaitsForThatManyReplies", {"-w", "5", "-c", "2", "-i", "0.2"}, ShapeRow::kFarHost,
     "2 packets transmitted, 2 received, 0% packet loss", kExitSuccess},
};
INSTANTIATE_TEST_SUITE_P(Rows, PingBesideIputils, ::testing::ValuesIn(kShapeRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PingThroughARouter, OffLinkRequestsGoToTheGatewayFoundByARP) {
    const std::string pcap = directory_.file("router.pcap");
    const pid_t capture = net_->nearPair().startCapture(net_->routerNear(), pcap);
    ASSERT_GT(capture, 0);
    const ProcessResult result = duzaviv(net_->far().ipv4, {"-c", "2", "-i", "0.2"});
    net_->nearPair().stop(capture);
    ASSERT_EQ(result.exitCode, kExitSuccess) << result.describe();
    bool askedForTheGateway = false;
    unsigned int requests = 0;
    for (const auto& row : Tshark::fields(pcap, {"eth.src", "eth.dst", "arp.opcode", "arp.dst.proto_ipv4",
                                                 "icmp.type", "ip.dst"})) {
        if (row.at("eth.src") != lowerCase(local().mac)) continue;
        EXPECT_NE(row.at("arp.dst.proto_ipv4"), net_->far().ipv4) << "asked for an off-link address by ARP";
        if (row.at("arp.opcode") == "1" && row.at("arp.dst.proto_ipv4") == net_->routerNear().ipv4) {
            askedForTheGateway = true;
        }
        if (row.at("icmp.type") != "8") continue;
        ++requests;
        EXPECT_EQ(row.at("eth.dst"), lowerCase(net_->routerNear().mac));
        EXPECT_EQ(row.at("ip.dst"), net_->far().ipv4);
    }
    EXPECT_TRUE(askedForTheGateway);
    EXPECT_EQ(requests, 2u);
}

TEST_F(PingThroughARouter, RequestsCarryTheTimeToLiveAskedForAndAnIdentificationEach) {
    struct Row {
        std::vector<std::string> options;
        const char* timeToLive;
    };
    for (const Row& row : {Row{{}, "64"}, Row{{"-t", "9"}, "9"}}) {
        SCOPED_TRACE(row.timeToLive);
        const std::string pcap = directory_.file(std::string("far-") + row.timeToLive + ".pcap");
        const pid_t capture = net_->farPair().startCapture(net_->far(), pcap, "icmp");
        ASSERT_GT(capture, 0);
        std::vector<std::string> options = {"-c", "3", "-i", "0.2"};
        options.insert(options.end(), row.options.begin(), row.options.end());
        const ProcessResult result = duzaviv(net_->far().ipv4, options);
        net_->farPair().stop(capture);
        ASSERT_EQ(result.exitCode, kExitSuccess) << result.describe();
        std::set<std::string> identifications;
        unsigned int requests = 0;
        for (const auto& row2 : Tshark::fields(pcap, {"icmp.type", "ip.ttl", "ip.id", Tshark::kIPChecksumStatus})) {
            if (row2.at("icmp.type") != "8") continue;
            ++requests;
            // One hop on the way took one off.
            EXPECT_EQ(std::stoi(row2.at("ip.ttl")) + 1, std::stoi(row.timeToLive));
            EXPECT_EQ(row2.at(Tshark::kIPChecksumStatus), Tshark::kGood);
            identifications.insert(row2.at("ip.id"));
        }
        EXPECT_EQ(requests, 3u);
        EXPECT_EQ(identifications.size(), 3u);
    }
}

TEST_F(PingThroughARouter, DeadlineEndsARunThatGetsNoAnswer) {
    const std::string nobody = hostOfSubnet(local().ipv4, kNobodyHost);
    const Clock::time_point start = Clock::now();
    const ProcessResult result =
        duzaviv(nobody, {"-w", "1", "-i", "0.2", "--dst-mac", net_->routerNear().mac});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(result.exitCode, kExitNoAnswer) << result.describe();
    std::smatch sent;
    ASSERT_TRUE(std::regex_search(result.out, sent, std::regex("\n([0-9]+) packets transmitted, 0 received")))
        << result.out;
    // Five requests fit in a second at 0.2 s; the edges may take one more or one fewer.
    EXPECT_GE(std::stoi(sent[1]), 4) << result.out;
    EXPECT_LE(std::stoi(sent[1]), 6) << result.out;
    EXPECT_LT(took, kToolTimeout);
}

TEST_F(PingThroughARouter, TimestampsPatternAndOutstandingRequests) {
    const ProcessResult stamped = duzaviv(net_->far().ipv4, {"-D", "-c", "2", "-i", "0.2", "-p", "ab12"});
    EXPECT_EQ(stamped.exitCode, kExitSuccess) << stamped.describe();
    EXPECT_NE(stamped.out.find("PATTERN: 0xab12\nPING "), std::string::npos) << stamped.out;
    EXPECT_TRUE(std::regex_search(stamped.out, std::regex("\n\\[[0-9]{10}\\.[0-9]{6}\\] 64 bytes from " +
                                                          std::regex_replace(net_->far().ipv4, std::regex("\\."),
                                                                             "\\.") +
                                                          ": icmp_seq=2 ttl=63 time=")))
        << stamped.out;
    EXPECT_EQ(stamped.out.find("wrong data"), std::string::npos) << stamped.out;

    const std::string nobody = hostOfSubnet(local().ipv4, kNobodyHost);
    const ProcessResult outstanding =
        duzaviv(nobody, {"-O", "-c", "3", "-i", "0.2", "-W", "0.1", "--dst-mac", net_->routerNear().mac});
    EXPECT_EQ(outstanding.exitCode, kExitNoAnswer) << outstanding.describe();
    EXPECT_NE(outstanding.out.find("\nno answer yet for icmp_seq=1\nno answer yet for icmp_seq=2\n\n--- "),
              std::string::npos)
        << outstanding.out;
}

TEST_F(PingThroughARouter, SigquitPrintsTheFiguresSoFarAndTheRunGoesOn) {
    Running ping(local(), tool_->command(pingArguments(net_->far().ipv4, {"-i", "0.1"})), directory_.file("q.log"));
    ASSERT_TRUE(ping.started());
    ASSERT_TRUE(ping.shows("icmp_seq=3 ")) << ping.output();
    ping.signal(SIGQUIT);
    ASSERT_TRUE(ping.shows("% loss, min/avg/ewma/max = ")) << ping.output();
    ASSERT_TRUE(ping.shows("icmp_seq=8 ")) << ping.output();
    ping.signal(SIGINT);
    EXPECT_EQ(ping.wait(), kExitSuccess);
    const std::string text = ping.output();
    EXPECT_TRUE(std::regex_search(text, std::regex("\r[0-9]+/[0-9]+ packets, [0-9]+% loss, min/avg/ewma/max = "
                                                   "[0-9.]+/[0-9.]+/[0-9.]+/[0-9.]+ ms\n")))
        << text;
    EXPECT_NE(text.find(" packets transmitted, "), std::string::npos) << text;
}

class PingStopSignal : public PingThroughARouter, public ::testing::WithParamInterface<int> {};

// Each of them ends the run through its summary and closes the connection, so the last close removes the driver.
TEST_P(PingStopSignal, EndsWithTheSummaryAndClosesTheConnection) {
    Running ping(local(), tool_->command(pingArguments(net_->far().ipv4, {"-i", "0.1"})), directory_.file("s.log"));
    ASSERT_TRUE(ping.started());
    ASSERT_TRUE(ping.shows("icmp_seq=2 ")) << ping.output();
    ping.signal(GetParam());
    EXPECT_EQ(ping.wait(), kExitSuccess) << ping.output();
    EXPECT_NE(ping.output().find(" ping statistics ---\n"), std::string::npos) << ping.output();
    const std::string status = driverStatus();
    EXPECT_NE(status.find("install count: 0\n"), std::string::npos) << status;
    EXPECT_NE(status.find("service ZolrNdisuio: not installed\n"), std::string::npos) << status;
}

std::string signalName(int number) {
    switch (number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "signal" + std::to_string(number);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, PingStopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return signalName(info.param); });

struct GoneRow {
    const char* name;
    bool moveAway;       // else deleted
    bool lastReplyWait;  // during the long wait for the reply to the one request, else between requests
};

class PingAdapterGone : public PingThroughARouter, public ::testing::WithParamInterface<GoneRow> {};

TEST_P(PingAdapterGone, EndsAtOnceWithOneLineAndExitCodeTwo) {
    const std::vector<std::string> arguments =
        GetParam().lastReplyWait
            ? pingArguments(hostOfSubnet(local().ipv4, kNobodyHost), {"-c", "1", "-W", "20", "--dst-mac",
                                                                      net_->routerNear().mac})
            : pingArguments(net_->far().ipv4, {"-i", "0.2"});
    Running ping(local(), tool_->command(arguments), directory_.file("g.log"));
    ASSERT_TRUE(ping.started());
    ASSERT_TRUE(ping.shows(GetParam().lastReplyWait ? "bytes of data.\n" : "icmp_seq=2 ")) << ping.output();
    const Clock::time_point gone = Clock::now();
    const std::vector<std::string> change =
        GetParam().moveAway
            ? std::vector<std::string>{"ip", "-n", local().ns, "link", "set", local().iface, "netns",
                                       net_->far().ns}
            : std::vector<std::string>{"ip", "-n", local().ns, "link", "delete", local().iface};
    ASSERT_TRUE(Process::run(change).ok());
    EXPECT_EQ(ping.wait(), kExitFailure) << ping.output();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gone);
    EXPECT_LT(took, kGoneExitBound) << took.count() << " ms";
    const std::string text = ping.output();
    EXPECT_EQ(occurrences(text, "duzaviv: "), 1u) << text;
    EXPECT_NE(text.find("duzaviv: adapter '" + local().iface + "' went away"), std::string::npos) << text;
    EXPECT_NE(text.find(" ping statistics ---\n"), std::string::npos) << text;
}

const GoneRow kGoneRows[] = {
    {"Deleted", false, false},
    {"MovedToAnotherNamespace", true, false},
    {"DeletedWhileWaitingForTheLastReply", false, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, PingAdapterGone, ::testing::ValuesIn(kGoneRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PingThroughARouter, AnARPFailureEndsWithPingsErrorLineAndSummary) {
    const std::string nobody = hostOfSubnet(local().ipv4, kNobodyHost);
    const ProcessResult result = duzaviv(nobody, {"-c", "1"});
    EXPECT_EQ(result.exitCode, kExitNoAnswer) << result.describe();
    EXPECT_NE(result.out.find("From " + local().ipv4 + " icmp_seq=1 Destination Host Unreachable\n\n--- " + nobody +
                              " ping statistics ---\n1 packets transmitted, 0 received, +1 errors, 100% packet loss"),
              std::string::npos)
        << result.out;
}

}  // namespace
