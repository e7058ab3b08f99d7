// duzaviv ping beside iputils ping, through a routed hop and its ICMP errors, under signals and while its adapter
// goes away.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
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
#include "TableRows.h"

namespace {

using testing_support::Netns;
using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::RoutedNetns;
using testing_support::TempDir;
using testing_support::Tshark;
using tool_tests::ToolProgram;

using Clock = std::chrono::steady_clock;

// Bounds each ping run that is expected to end by itself, whether duzaviv or iputils.
constexpr std::chrono::milliseconds kToolTimeout{30000};
// Bounds each wait for expected text in a log, and the wait for captured frames to reach their
// file.
constexpr std::chrono::milliseconds kOutputTimeout{15000};
// Bounds the time a process may take to end once it was signalled, lost its adapter or had its
// work done.
constexpr std::chrono::milliseconds kExitTimeout{10000};
// The tool is to end within a second of its adapter going away; the bound leaves room for a loaded machine.
constexpr std::chrono::milliseconds kGoneExitBound{2000};
// Counts the first run too, so at most two repeats follow it.
constexpr int kLateReaderAttempts = 3;
// The three codes follow ping's convention, and the rows of PingBesideIputils hold iputils to the
// same values as duzaviv. A reply gives 0, a run without a reply 1, and a refusal or a lost
// adapter 2.
constexpr int kExitSuccess = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitFailure = 2;
// Hosts of a subnet that nobody owns.
const char kNobodyHost[] = "77";

std::string hostOfSubnet(const std::string& ipv4, const std::string& host) {
    return ipv4.substr(0, ipv4.rfind('.') + 1) + host;
}

// Tshark prints MAC addresses in lower case, so the tests bring their own to that form before
// comparing. The cast to unsigned char is needed because std::tolower is undefined for negative
// values, which a plain char may hold.
std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A file that cannot be opened reads as an empty string, so a poll may start before the file
// exists. The extra parentheses around the first iterator keep the line from being parsed as a
// function declaration.
std::string readFile(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Counts without overlap, since each search starts behind the previous match: "aa" is found once
// in "aaa". The part must not be empty, because the search moves on by its length.
unsigned int occurrences(const std::string& text, const std::string& part) {
    unsigned int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// ping's output with the figures that differ from run to run replaced, so that two runs compare line by line.
std::string shape(const std::string& output) {
    // Reply lines write "time=0.123 ms" with an equals sign and a space, while the summary writes
    // "time 402ms" with neither, so each form needs a pattern of its own.
    std::string text = std::regex_replace(output, std::regex("time=[0-9.]+ ms"), "time=T ms");
    text = std::regex_replace(text, std::regex("time [0-9]+ms"), "time Tms");
    // Replaces the four round-trip figures of the summary, as in "= 0.1/0.2/0.3/0.1 ms". A ", pipe
    // N" behind them stays as it is, so two outputs that differ in it still compare unequal.
    text = std::regex_replace(text, std::regex("= [0-9.]+/[0-9.]+/[0-9.]+/[0-9.]+ ms"), "= R ms");
    return std::regex_replace(text, std::regex("ipg/ewma [0-9.]+/[0-9.]+ ms"), "ipg/ewma G ms");
}

// A command started in a namespace, stopped on destruction unless it was waited for.
class Running {
public:
    // Builds "ip netns exec NAMESPACE COMMAND..." and sends its output to the log, which shows()
    // and output() read back. A failed start throws nothing here: callers check started() first.
    Running(const Netns::End& end, const std::vector<std::string>& argv, const std::string& log) : log_(log) {
        std::vector<std::string> full = {"ip", "netns", "exec", end.ns};
        full.insert(full.end(), argv.begin(), argv.end());
        // `ip netns exec` and env replace themselves with the command, so the PID is the tool's own.
        pid_ = Process::spawn(full, log);
    }
    // Covers a test that leaves early through a failed assertion. After wait() the PID is -1 and
    // nothing is stopped, since the system may have given the old number to another process.
    ~Running() {
        if (pid_ > 0) Process::stop(pid_);
    }
    // A copy would hold the same PID, and both destructors would stop it.
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    bool started() const { return pid_ > 0; }
    // Looks for the text anywhere in the log, so text printed before the call counts as well. It
    // gives false when the time runs out.
    bool shows(const std::string& text) const { return Process::waitForText(log_, text, kOutputTimeout); }
    // Call it only after started() was true and before wait(): at other times pid_ may be -1,
    // which kill() takes as every process the caller may signal.
    void signal(int number) const { kill(pid_, number); }
    // Gives up the PID whatever code came back, so the destructor has nothing left to stop. A
    // second call would have no process to wait for.
    int wait() {
        const int code = Process::wait(pid_, kExitTimeout);
        pid_ = -1;
        return code;
    }
    // Reads the log afresh on each call, so it shows partial output during the run and still works
    // after wait() has cleared the PID.
    std::string output() const { return readFile(log_); }

private:
    std::string log_;
    // Holds -1 as long as there is no process to signal, wait for or stop.
    pid_t pid_ = -1;
};

// Gives each test its own routed network and its own tool, since googletest builds a new fixture
// object per test. Pings start at local(), reach the router's near side on the same link, and
// reach far() only through the router.
class PingThroughARouter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        // The skip leaves SetUp here and googletest then passes over the test body, so the body
        // may rely on net_ and tool_ being set.
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        net_.reset(new RoutedNetns);
        tool_.reset(new ToolProgram(directory_));
    }

    const Netns::End& local() const { return net_->local(); }

    // Builds one argument list for both programs, so a comparison cannot differ in its options.
    // With {"-c", "2"} it gives "ping -I ADAPTER -c 2 DESTINATION", the destination coming last.
    std::vector<std::string> pingArguments(const std::string& destination, std::vector<std::string> extra) const {
        std::vector<std::string> arguments = {"ping", "-I", local().iface};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(destination);
        return arguments;
    }
    // Runs duzaviv in the local namespace: command() turns the ping arguments into the command
    // line that starts the tool.
    ProcessResult duzaviv(const std::string& destination, const std::vector<std::string>& extra) const {
        return net_->nearPair().run(local(), tool_->command(pingArguments(destination, extra)), kToolTimeout);
    }
    // Passes the list on unchanged, so its first word, "ping", starts the installed iputils
    // program in the same namespace.
    ProcessResult iputils(const std::string& destination, const std::vector<std::string>& extra) const {
        std::vector<std::string> argv = pingArguments(destination, extra);
        return net_->nearPair().run(local(), argv, kToolTimeout);
    }
    // Returns standard output alone and drops the exit code, so callers judge by the text.
    std::string driverStatus() const { return tool_->run({"driver", "status"}).out; }

    // Declared before tool_, which is built from it, and so destroyed after it: members go in
    // reverse order.
    TempDir directory_;
    std::unique_ptr<RoutedNetns> net_;
    std::unique_ptr<ToolProgram> tool_;
};

// One comparison of the two programs. The expected text may hold the words ROUTER and FAR, which
// the test replaces with addresses that are known only once the network exists.
struct ShapeRow {
    const char* name;
    std::vector<std::string> options;
    // kFarNobody stands for an address in the far subnet without a host, so the router has to
    // report the failure.
    enum Target { kFarHost, kFarNobody } target;
    const char* expected;  // a line both outputs hold
    // Required of both programs, not of duzaviv alone.
    int exitCode;
};

// Googletest finds this overload through the type of its argument and uses it in messages in place
// of the raw bytes of the row.
void PrintTo(const ShapeRow& row, std::ostream* out) { table_rows::printName(row, out); }

class PingBesideIputils : public PingThroughARouter, public ::testing::WithParamInterface<ShapeRow> {};

// Same options, same destination, one after the other: every line reads the same but for the times.
TEST_P(PingBesideIputils, PrintsTheSameLines) {
    // Without the installed ping there is no output to compare with, so the row is skipped rather
    // than failed.
    if (!Process::isInPath("ping")) GTEST_SKIP() << "iputils ping is not installed";
    const ShapeRow& row = GetParam();
    const std::string destination =
        row.target == ShapeRow::kFarHost ? net_->far().ipv4 : hostOfSubnet(net_->far().ipv4, kNobodyHost);
    // A ping woken too late to read a reply before its next request's turn sends that request first and shows a
    // pipe in its summary: a moment of the loaded machine rather than of the program, so the two run again, a
    // bounded number of times, while only one of them met such a moment.
    const auto piped = [](const ProcessResult& run) { return run.out.find(", pipe ") != std::string::npos; };
    ProcessResult theirs;
    ProcessResult ours;
    // The loop ends as soon as both runs show a pipe or neither does, because then the summaries
    // can match. After the third attempt the last pair is compared as it is.
    for (int attempt = 0; attempt < kLateReaderAttempts; ++attempt) {
        theirs = iputils(destination, row.options);
        ours = duzaviv(destination, row.options);
        if (piped(theirs) == piped(ours)) break;
    }
    EXPECT_EQ(ours.exitCode, row.exitCode) << ours.describe();
    EXPECT_EQ(theirs.exitCode, row.exitCode) << theirs.describe();
    // Compares the whole output rather than single lines, so order, blank lines and the summary
    // must match too.
    EXPECT_EQ(shape(ours.out), shape(theirs.out)) << "ours:\n" << ours.out << "iputils:\n" << theirs.out;
    // Fills in the addresses. The check that follows guards against two outputs that agree with
    // each other but both lack the line this row is about.
    const std::string expected =
        std::regex_replace(row.expected, std::regex("ROUTER"), net_->routerNear().ipv4);
    EXPECT_NE(ours.out.find(std::regex_replace(expected, std::regex("FAR"), net_->far().ipv4)), std::string::npos)
        << ours.out;
    EXPECT_EQ(ours.err, "");
}

// The expected ttl=63 is the usual 64 less the one router on the way, and with -t 1 the router
// drops the request and answers itself. A flood prints a dot per request; a reply erases it with
// "\b \b", and an error turns it into E with "\bE". The row for the unreachable host waits up to 3
// s because the router reports only after its own ARP attempts have failed.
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
// The row names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, PingBesideIputils, ::testing::ValuesIn(kShapeRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Watches the router's near side, where both the ARP question and the frames to be forwarded pass.
TEST_F(PingThroughARouter, OffLinkRequestsGoToTheGatewayFoundByARP) {
    const std::string pcap = directory_.file("router.pcap");
    // The capture starts before the ping, as the ARP request leaves ahead of the first echo
    // request and would be missed otherwise.
    const pid_t capture = net_->nearPair().startCapture(net_->routerNear(), pcap);
    ASSERT_GT(capture, 0);
    const ProcessResult result = duzaviv(net_->far().ipv4, {"-c", "2", "-i", "0.2"});
    net_->nearPair().stop(capture);
    ASSERT_EQ(result.exitCode, kExitSuccess) << result.describe();
    bool askedForTheGateway = false;
    unsigned int requests = 0;
    for (const auto& row : Tshark::fields(pcap, {"eth.src", "eth.dst", "arp.opcode", "arp.dst.proto_ipv4",
                                                 "icmp.type", "ip.dst"})) {
        // Looks only at frames the local adapter sent: the replies and the router's own ARP
        // traffic say nothing about how the tool picks its next hop.
        if (row.at("eth.src") != lowerCase(local().mac)) continue;
        EXPECT_NE(row.at("arp.dst.proto_ipv4"), net_->far().ipv4) << "asked for an off-link address by ARP";
        // ARP opcode 1 is a request. The question has to name the router's address, as the far
        // host is not on this link and could not answer.
        if (row.at("arp.opcode") == "1" && row.at("arp.dst.proto_ipv4") == net_->routerNear().ipv4) {
            askedForTheGateway = true;
        }
        // ICMP type 8 is an echo request. Each one must carry the router's MAC address but the far
        // host's IP address, which is what sending through a gateway means.
        if (row.at("icmp.type") != "8") continue;
        ++requests;
        EXPECT_EQ(row.at("eth.dst"), lowerCase(net_->routerNear().mac));
        EXPECT_EQ(row.at("ip.dst"), net_->far().ipv4);
    }
    EXPECT_TRUE(askedForTheGateway);
    // The count keeps the checks in the loop from passing on a capture without requests.
    EXPECT_EQ(requests, 2u);
}

struct KernelTimesRow {
    const char* name;
    bool throughTheRouter;  // else to the router's near side, on the link
};

void PrintTo(const KernelTimesRow& row, std::ostream* out) { table_rows::printName(row, out); }

class PingKernelTimes : public PingThroughARouter, public ::testing::WithParamInterface<KernelTimesRow> {};

// Each printed round trip runs from the kernel's transmit stamp of the request to the kernel's arrival stamp of its
// reply: never longer than tcpdump's request out to reply in on the adapter (ping prints to the microsecond), as a
// time taken before the request's write would make it.
TEST_P(PingKernelTimes, PrintedRoundTripsAreNoLongerThanTheWires) {
    constexpr int kExchanges = 3;
    // Rounding to the nearest microsecond can raise a printed time by up to half of one, so this
    // much is allowed above the captured time.
    constexpr double kPrintedRoundingUs = 0.5;
    // An Ethernet header of 14 bytes, an IPv4 header of 20, an ICMP header of 8 and ping's default
    // 56 bytes of data make 98.
    constexpr std::size_t kEchoFrameBytes = 14 + 20 + 8 + 56;
    const std::string pcap = directory_.file("local.pcap");
    // Nanosecond stamps are asked for because the comparison allows only half a microsecond. The
    // icmp filter keeps ARP frames out, so the file's final size can be worked out.
    const pid_t capture = net_->nearPair().startCapture(local(), pcap, "icmp", {"--time-stamp-precision=nano"});
    ASSERT_GT(capture, 0);
    const std::string target = GetParam().throughTheRouter ? net_->far().ipv4 : net_->routerNear().ipv4;
    const ProcessResult result = duzaviv(target, {"-c", std::to_string(kExchanges), "-i", "0.2"});
    // Every frame is in the file before tcpdump stops: a loaded machine may not have run it since they came.
    const std::size_t pcapBytes = 24 + 2 * kExchanges * (16 + kEchoFrameBytes);
    // Three exchanges make 24 + 2 * 3 * (16 + 98) = 708 bytes: the pcap file header, then a record
    // header and a frame for each request and reply. If the wait runs out the test goes on, and an
    // exchange absent from the file fails further down.
    const Clock::time_point deadline = Clock::now() + kOutputTimeout;
    while (Clock::now() < deadline && readFile(pcap).size() < pcapBytes) usleep(10000);
    net_->nearPair().stop(capture);
    ASSERT_EQ(result.exitCode, kExitSuccess) << result.describe();
    // Both maps are keyed by the ICMP sequence number, which joins a request, its reply and the
    // line ping printed for them.
    std::map<int, unsigned long long> requestOutNs;
    std::map<int, double> wireUs;
    for (const auto& row : Tshark::fields(pcap, {"frame.time_epoch", "icmp.type", "icmp.seq"})) {
        const int sequence = std::atoi(row.at("icmp.seq").c_str());
        const std::string& epoch = row.at("frame.time_epoch");
        const std::size_t point = epoch.find('.');
        // The fraction is read below as a whole number of nanoseconds, which is right only with
        // exactly nine digits: "5.000000120" gives 5 * 1000000000 + 120.
        ASSERT_EQ(epoch.size() - point - 1, 9u) << "not a nanosecond time: " << epoch;
        // Whole numbers are kept until the subtraction, since a double cannot hold today's
        // nanoseconds since 1970 exactly. The small difference converts without harm.
        const unsigned long long ns =
            std::stoull(epoch.substr(0, point)) * 1000000000ull + std::stoull(epoch.substr(point + 1));
        if (row.at("icmp.type") == "8") requestOutNs[sequence] = ns;
        // Type 0 is an echo reply. It is used only when its request came earlier in the file, so
        // the subtraction has a start to work from.
        if (row.at("icmp.type") == "0" && requestOutNs.count(sequence) != 0) {
            wireUs[sequence] = static_cast<double>(ns - requestOutNs[sequence]) / 1000.0;
        }
    }
    const std::regex replyLine("icmp_seq=([0-9]+) ttl=[0-9]+ time=([0-9.]+) ms");
    int printed = 0;
    for (std::sregex_iterator line(result.out.begin(), result.out.end(), replyLine), end; line != end; ++line) {
        const int sequence = std::stoi((*line)[1].str());
        // Ping prints milliseconds, so "0.123" becomes 123 microseconds, the unit of wireUs.
        const double us = std::stod((*line)[2].str()) * 1000.0;
        ++printed;
        // Stops before the lookup below, because operator[] would add a zero entry for an unknown
        // sequence and hide the real cause of the failure.
        ASSERT_EQ(wireUs.count(sequence), 1u) << "no exchange " << sequence << " on the wire\n" << Tshark::dissect(pcap, {});
        EXPECT_LE(us, wireUs[sequence] + kPrintedRoundingUs)
            << "exchange " << sequence << ": timed from before the kernel had the request\n" << result.out;
    }
    // If the pattern matched no line, the loop would check nothing and pass, so the number of
    // lines is checked as well.
    EXPECT_EQ(printed, kExchanges) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Routes, PingKernelTimes,
                         ::testing::Values(KernelTimesRow{"OnLink", false}, KernelTimesRow{"ThroughTheRouter", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Captures at the far host, behind the router, to see the requests as they arrive there.
TEST_F(PingThroughARouter, RequestsCarryTheTimeToLiveAskedForAndAnIdentificationEach) {
    struct Row {
        std::vector<std::string> options;
        const char* timeToLive;
    };
    // The first row gives no option and so checks the default of 64; the second asks for 9. They
    // arrive as 63 and 8.
    for (const Row& row : {Row{{}, "64"}, Row{{"-t", "9"}, "9"}}) {
        SCOPED_TRACE(row.timeToLive);
        // The time to live is part of the file name, so the second capture does not write over the
        // first.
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
            // A set keeps equal values once, so its size of 3 at the end means that the three
            // requests had three different identifications.
            identifications.insert(row2.at("ip.id"));
        }
        EXPECT_EQ(requests, 3u);
        EXPECT_EQ(identifications.size(), 3u);
    }
}

// The --dst-mac option names the receiver, so no ARP is needed and requests really go out. Without
// it, an address nobody owns would end in ARP errors and not in silence.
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
    // Shows that the run ended by itself and was not cut off by the tool's time limit.
    EXPECT_LT(took, kToolTimeout);
}

TEST_F(PingThroughARouter, TimestampsPatternAndOutstandingRequests) {
    const ProcessResult stamped = duzaviv(net_->far().ipv4, {"-D", "-c", "2", "-i", "0.2", "-p", "ab12"});
    EXPECT_EQ(stamped.exitCode, kExitSuccess) << stamped.describe();
    // The pattern line has to come directly before the PING line, so both are searched for as one
    // text.
    EXPECT_NE(stamped.out.find("PATTERN: 0xab12\nPING "), std::string::npos) << stamped.out;
    // The dots of the address are escaped, as a bare dot in the pattern would match any character.
    // The stamp in front has ten digits of seconds and six of microseconds.
    EXPECT_TRUE(std::regex_search(stamped.out, std::regex("\n\\[[0-9]{10}\\.[0-9]{6}\\] 64 bytes from " +
                                                          std::regex_replace(net_->far().ipv4, std::regex("\\."),
                                                                             "\\.") +
                                                          ": icmp_seq=2 ttl=63 time=")))
        << stamped.out;
    // No complaint about the data means that the replies brought back the pattern that was sent.
    EXPECT_EQ(stamped.out.find("wrong data"), std::string::npos) << stamped.out;

    const std::string nobody = hostOfSubnet(local().ipv4, kNobodyHost);
    // With -O a request still open when the next one is due gets a line of its own: 1 is reported
    // as 2 goes out, and 2 as 3 goes out. No request follows the third, so the summary comes
    // straight after. The short -W keeps that last wait brief.
    const ProcessResult outstanding =
        duzaviv(nobody, {"-O", "-c", "3", "-i", "0.2", "-W", "0.1", "--dst-mac", net_->routerNear().mac});
    EXPECT_EQ(outstanding.exitCode, kExitNoAnswer) << outstanding.describe();
    EXPECT_NE(outstanding.out.find("\nno answer yet for icmp_seq=1\nno answer yet for icmp_seq=2\n\n--- "),
              std::string::npos)
        << outstanding.out;
}

TEST_F(PingThroughARouter, SigquitPrintsTheFiguresSoFarAndTheRunGoesOn) {
    // There is no -c here, so the run goes on until SIGINT ends it.
    Running ping(local(), tool_->command(pingArguments(net_->far().ipv4, {"-i", "0.1"})), directory_.file("q.log"));
    ASSERT_TRUE(ping.started());
    ASSERT_TRUE(ping.shows("icmp_seq=3 ")) << ping.output();
    ping.signal(SIGQUIT);
    ASSERT_TRUE(ping.shows("% loss, min/avg/ewma/max = ")) << ping.output();
    // Sequence 8 is five intervals of 0.1 s behind the reply that SIGQUIT was held back for, so
    // the run has to go on after the signal to get there.
    ASSERT_TRUE(ping.shows("icmp_seq=8 ")) << ping.output();
    ping.signal(SIGINT);
    EXPECT_EQ(ping.wait(), kExitSuccess);
    const std::string text = ping.output();
    // The figures start with a carriage return and not a new line, which puts them over whatever
    // stands on the terminal's current line.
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
    // Waits for a reply first: it shows that the run is under way, and it makes 0 the right exit
    // code.
    ASSERT_TRUE(ping.shows("icmp_seq=2 ")) << ping.output();
    ping.signal(GetParam());
    EXPECT_EQ(ping.wait(), kExitSuccess) << ping.output();
    EXPECT_NE(ping.output().find(" ping statistics ---\n"), std::string::npos) << ping.output();
    // Asked only after wait() returned, because the connection counts as closed once the ping has
    // ended.
    const std::string status = driverStatus();
    EXPECT_NE(status.find("install count: 0\n"), std::string::npos) << status;
    EXPECT_NE(status.find("service ZolrNdisuio: not installed\n"), std::string::npos) << status;
}

// Gives the parameter a readable test name. A number without a case becomes "signal" and the
// number, which is still a valid and unique name.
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

// Pairs a way of losing the adapter with the moment it happens, since a ping between requests and
// one in its last wait are different states to be woken from.
struct GoneRow {
    const char* name;
    enum Change { kDelete, kMoveAway, kTakeDown } change;
    bool lastReplyWait;  // during the long wait for the reply to the one request, else between requests
};

void PrintTo(const GoneRow& row, std::ostream* out) { table_rows::printName(row, out); }

class PingAdapterGone : public PingThroughARouter, public ::testing::WithParamInterface<GoneRow> {};

TEST_P(PingAdapterGone, EndsAtOnceWithOneLineAndExitCodeTwo) {
    // In the long wait the single request goes to a MAC address that accepts the frame for an IP
    // address nobody has, so no reply comes. The 20 s of -W are longer than kExitTimeout, so an
    // exit in time can only come from the lost adapter.
    const std::vector<std::string> arguments =
        GetParam().lastReplyWait
            ? pingArguments(hostOfSubnet(local().ipv4, kNobodyHost), {"-c", "1", "-W", "20", "--dst-mac",
                                                                      net_->routerNear().mac})
            : pingArguments(net_->far().ipv4, {"-i", "0.2"});
    Running ping(local(), tool_->command(arguments), directory_.file("g.log"));
    ASSERT_TRUE(ping.started());
    // The long wait prints no reply line to look for, so the opening line is the sign that the
    // ping has started.
    ASSERT_TRUE(ping.shows(GetParam().lastReplyWait ? "bytes of data.\n" : "icmp_seq=2 ")) << ping.output();
    // Deleting is the default, and the two other changes replace the whole command. A move to the
    // far namespace leaves the adapter in being but out of the tool's sight.
    std::vector<std::string> change = {"ip", "-n", local().ns, "link", "delete", local().iface};
    if (GetParam().change == GoneRow::kMoveAway) {
        change = {"ip", "-n", local().ns, "link", "set", local().iface, "netns", net_->far().ns};
    } else if (GetParam().change == GoneRow::kTakeDown) {
        change = {"ip", "-n", local().ns, "link", "set", local().iface, "down"};
    }
    // The change waits for the kernel's lock of all links, which other tests' namespaces hold at times on a loaded
    // machine, so the tool's time runs from the moment the change is done.
    const Clock::time_point asked = Clock::now();
    ASSERT_TRUE(Process::run(change).ok());
    const Clock::time_point gone = Clock::now();
    // The code is 2 even where replies came before: losing the adapter outweighs them.
    EXPECT_EQ(ping.wait(), kExitFailure) << ping.output();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gone);
    EXPECT_LT(took, kGoneExitBound)
        << took.count() << " ms after the change, which took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(gone - asked).count() << " ms";
    const std::string text = ping.output();
    // Counts the program's prefix, so a second message about the same loss fails the test.
    EXPECT_EQ(occurrences(text, "duzaviv: "), 1u) << text;
    // An adapter that is down still exists and is reported with other words than one that was
    // deleted or moved.
    const std::string became = GetParam().change == GoneRow::kTakeDown ? "' is down\n" : "' went away";
    EXPECT_NE(text.find("duzaviv: adapter '" + local().iface + became), std::string::npos) << text;
    EXPECT_EQ(text.find("Win32 error"), std::string::npos) << text;
    // The summary is still printed, so the replies counted up to then are not lost to the user.
    EXPECT_NE(text.find(" ping statistics ---\n"), std::string::npos) << text;
}

const GoneRow kGoneRows[] = {
    {"Deleted", GoneRow::kDelete, false},
    {"MovedToAnotherNamespace", GoneRow::kMoveAway, false},
    {"DeletedWhileWaitingForTheLastReply", GoneRow::kDelete, true},
    {"TakenDown", GoneRow::kTakeDown, false},
    {"TakenDownWhileWaitingForTheLastReply", GoneRow::kTakeDown, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, PingAdapterGone, ::testing::ValuesIn(kGoneRows),
                         [](const auto& info) { return std::string(info.param.name); });

// No --dst-mac is given here, so the tool has to ask by ARP and gets no answer. The failure is
// reported for the request as an error from the local address, and the exit code is 1 for no
// answer rather than 2.
TEST_F(PingThroughARouter, AnARPFailureEndsWithPingsErrorLineAndSummary) {
    const std::string nobody = hostOfSubnet(local().ipv4, kNobodyHost);
    const ProcessResult result = duzaviv(nobody, {"-c", "1"});
    EXPECT_EQ(result.exitCode, kExitNoAnswer) << result.describe();
    EXPECT_NE(result.out.find("From " + local().ipv4 + " icmp_seq=1 Destination Host Unreachable\n\n--- " + nobody +
                              " ping statistics ---\n1 packets transmitted, 0 received, +1 errors, 100% packet loss"),
              std::string::npos)
        << result.out;
}

// One link: the peer's address on a bridge in its namespace, and a second host on that bridge in a namespace of its
// own, both answering echo requests sent to the subnet's broadcast address.
class PingOnALink : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        if (!Process::isInPath("ping")) GTEST_SKIP() << "iputils ping is not installed";
        net_.reset(new Netns);
        tool_.reset(new ToolProgram(directory_));
        // The process ID keeps test programs that run side by side apart, and the counter does so
        // for the tests within one process, as namespace names are shared by the whole machine.
        static unsigned int created = 0;
        secondHost_ = "duzaviv-host-" + std::to_string(getpid()) + "-" + std::to_string(created++);
        const std::string& peerNs = net_->peer().ns;
        const std::string prefix = "/" + std::to_string(Netns::kPrefixLength);
        secondAddress_ = hostOfSubnet(net_->peer().ipv4, "3");
        // Ends in 255, which is the broadcast address where the last octet is the whole host part.
        broadcast_ = hostOfSubnet(net_->peer().ipv4, "255");
        // The order matters: the peer's address leaves its adapter before that becomes a port of
        // the bridge, and then moves to the bridge itself. The veth pair joins the second
        // namespace to the same bridge. "brd +" has ip derive the broadcast address from the
        // prefix, and the two sysctl steps make the kernels answer broadcast echoes, which they
        // ignore by default.
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", secondHost_},
            {"ip", "-n", peerNs, "link", "add", "bridge", "type", "bridge"},
            {"ip", "-n", peerNs, "addr", "del", net_->peer().ipv4 + prefix, "dev", net_->peer().iface},
            {"ip", "-n", peerNs, "link", "set", net_->peer().iface, "master", "bridge"},
            {"ip", "-n", peerNs, "addr", "add", net_->peer().ipv4 + prefix, "brd", "+", "dev", "bridge"},
            {"ip", "-n", peerNs, "link", "set", "bridge", "up"},
            {"ip", "-n", peerNs, "link", "add", "to-host", "type", "veth", "peer", "name", "host", "netns",
             secondHost_},
            {"ip", "-n", peerNs, "link", "set", "to-host", "master", "bridge"},
            {"ip", "-n", peerNs, "link", "set", "to-host", "up"},
            {"ip", "-n", secondHost_, "addr", "add", secondAddress_ + prefix, "brd", "+", "dev", "host"},
            {"ip", "-n", secondHost_, "link", "set", "host", "up"},
            {"ip", "netns", "exec", peerNs, "sysctl", "-qw", "net.ipv4.icmp_echo_ignore_broadcasts=0"},
            {"ip", "netns", "exec", secondHost_, "sysctl", "-qw", "net.ipv4.icmp_echo_ignore_broadcasts=0"},
        };
        // Stops at the first failed step, since the later ones build on it. TearDown still runs
        // after such a failure.
        for (const std::vector<std::string>& step : steps) {
            const ProcessResult result = Process::run(step);
            ASSERT_TRUE(result.ok()) << result.describe();
        }
        // Both hosts answer once the bridge forwards: bounded in tries and time.
        bool answered = false;
        // Uses the installed ping, so trouble in building the link shows up here and is not blamed
        // on duzaviv. Each try waits up to one second for its reply.
        for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
            answered = net_->run(net_->local(), {"ping", "-c", "1", "-W", "1", secondAddress_}).ok();
        }
        ASSERT_TRUE(answered) << "the second host never answered";
    }
    // Runs after a skipped SetUp too, when the name is still empty. The result is not checked,
    // because the namespace may be absent if its creation failed.
    void TearDown() override {
        if (!secondHost_.empty()) Process::run({"ip", "netns", "delete", secondHost_});
    }

    // The arguments after "ping -I ADAPTER", or after "ping" alone when they name the adapter themselves.
    ProcessResult ping(bool ours, std::vector<std::string> arguments, bool namesAdapter = false) const {
        // Both insertions go to the front, so the adapter comes first and "ping" is then put
        // before it: {"-c", "1", HOST} becomes "ping -I ADAPTER -c 1 HOST".
        if (!namesAdapter) arguments.insert(arguments.begin(), {"-I", net_->local().iface});
        arguments.insert(arguments.begin(), "ping");
        return net_->run(net_->local(), ours ? tool_->command(arguments) : arguments, kToolTimeout);
    }

    TempDir directory_;
    std::unique_ptr<Netns> net_;
    std::unique_ptr<ToolProgram> tool_;
    // Set before the namespace is created, so TearDown also cleans up after a SetUp that failed
    // halfway.
    std::string secondHost_;
    std::string secondAddress_;
    std::string broadcast_;
};

// Returns the summary without its running time: "3 packets transmitted, 3 received, 0% packet
// loss, time 402ms" loses everything from ", time" on. Without a summary it returns an empty
// string. Two such results would be equal, so the tests also compare with a fixed text.
std::string summaryLine(const std::string& output) {
    std::smatch line;
    return std::regex_search(output, line, std::regex("\n([0-9]+ packets transmitted[^\n]*), time")) ? line.str(1)
                                                                                                       : "";
}

// Each request to the broadcast address has two replies: the first shown as a reply, the second as ping marks it.
TEST_F(PingOnALink, ABroadcastRequestIsAnsweredByEveryHostAndTheRestAreDuplicates) {
    // The option -b is needed to ping a broadcast address at all; the refusal at the end of the
    // test shows the other case.
    const std::vector<std::string> arguments = {"-b", "-c", "3", "-i", "0.2", broadcast_};
    const ProcessResult theirs = ping(false, arguments);
    const ProcessResult ours = ping(true, arguments);
    ASSERT_EQ(theirs.exitCode, kExitSuccess) << theirs.describe();
    EXPECT_EQ(ours.exitCode, kExitSuccess) << ours.describe();
    // As ping, the run ends with the first reply to its last request, before the other host's.
    EXPECT_EQ(summaryLine(ours.out), "3 packets transmitted, 3 received, +2 duplicates, 0% packet loss") << ours.out;
    EXPECT_EQ(summaryLine(ours.out), summaryLine(theirs.out)) << "ours:\n" << ours.out << "iputils:\n" << theirs.out;
    EXPECT_EQ(occurrences(ours.out, " ms (DUP!)\n"), 2u) << ours.out;
    // Counts the first replies: their lines end right after "ms", while a duplicate has " (DUP!)"
    // before the line break and does not match.
    EXPECT_EQ(occurrences(std::regex_replace(ours.out, std::regex("ttl=64 time=[0-9.]+ ms\n"), "REPLY\n"), "REPLY\n"),
              3u)
        << ours.out;
    // Either host may be first for a given request, so only the presence of both addresses is
    // checked, not their order.
    for (const std::string& host : {net_->peer().ipv4, secondAddress_}) {
        EXPECT_NE(ours.out.find("64 bytes from " + host + ": icmp_seq="), std::string::npos) << ours.out;
    }
    EXPECT_NE(ours.err.find("WARNING: pinging broadcast address"), std::string::npos) << ours.err;

    // Without -b a broadcast address is refused, as ping refuses it.
    const ProcessResult refused = ping(true, {"-c", "1", broadcast_});
    EXPECT_EQ(refused.exitCode, kExitFailure) << refused.describe();
    EXPECT_NE(refused.err.find("give -b"), std::string::npos) << refused.err;
}

// Several requests out at once: the replies come back for each, and ping's pipe shows how many were out.
TEST_F(PingOnALink, APreloadSendsItsRequestsAtOnce) {
    // Three of the five requests leave together before a reply can be read, and the other two
    // follow at the interval. That is why the summary has to show a pipe of 3.
    const ProcessResult ours = ping(true, {"-c", "5", "-l", "3", "-i", "0.2", net_->peer().ipv4});
    EXPECT_EQ(ours.exitCode, kExitSuccess) << ours.describe();
    EXPECT_EQ(summaryLine(ours.out), "5 packets transmitted, 5 received, 0% packet loss") << ours.out;
    EXPECT_NE(ours.out.find(" ms, pipe 3\n"), std::string::npos) << ours.out;
    // Looks for each number on its own, so one reply counted twice could not stand in for a lost
    // one.
    for (int sequence = 1; sequence <= 5; ++sequence) {
        EXPECT_NE(ours.out.find("icmp_seq=" + std::to_string(sequence) + " ttl=64"), std::string::npos) << ours.out;
    }
}

// -Q and -M reach the wire as ping puts them there, and -I takes the adapter's address as ping takes it.
TEST_F(PingOnALink, TypeOfServiceDontFragmentAndTheSourceAddressAsPingSendsThem) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        bool namesAdapter;
    };
    // The type of service is given once in hexadecimal and once in decimal, where 184 is 0xb8, so
    // both spellings are covered.
    const std::vector<Row> rows = {
        {"Defaults", {}, false},
        {"TypeOfServiceInHex", {"-Q", "0x10"}, false},
        {"TypeOfServiceAndNoDontFragment", {"-Q", "184", "-M", "dont"}, false},
        {"DontFragment", {"-M", "do", "-t", "9"}, false},
        {"AdapterByItsAddress", {"-I", net_->local().ipv4}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = row.options;
        // These come behind the options of the row, so the destination is the last argument.
        for (const std::string& option : {std::string("-c"), std::string("2"), std::string("-i"),
                                          std::string("0.2"), net_->peer().ipv4}) {
            arguments.push_back(option);
        }
        // Index 0 holds the iputils run and index 1 the duzaviv run, following the loop variable.
        std::vector<std::string> fields[2];
        std::string outputs[2];
        for (int ours = 0; ours < 2; ++ours) {
            const std::string pcap = directory_.file(std::string(row.name) + (ours ? "-ours" : "-iputils") + ".pcap");
            const pid_t capture = net_->startCapture(net_->peer(), pcap, "icmp");
            ASSERT_GT(capture, 0);
            const ProcessResult result = ping(ours == 1, arguments, row.namesAdapter);
            net_->stop(capture);
            ASSERT_EQ(result.exitCode, kExitSuccess) << result.describe();
            outputs[ours] = shape(result.out);
            for (const auto& frame : Tshark::fields(pcap, {"icmp.type", "ip.dsfield", "ip.flags.df", "ip.ttl",
                                                           "ip.src", "ip.len"})) {
                if (frame.at("icmp.type") != "8") continue;
                std::string text;
                // Joins the fields of a request into one text, so a mismatch shows their names and
                // values together. The identification is left out, as it may differ between two
                // correct runs.
                for (const auto& field : frame) text += field.first + "=" + field.second + " ";
                fields[ours].push_back(text);
            }
        }
        EXPECT_EQ(fields[1], fields[0]);
        // Two empty lists would be equal, so the number of requests is checked as well.
        EXPECT_EQ(fields[1].size(), 2u);
        EXPECT_EQ(outputs[1], outputs[0]);
    }
}

// -I with an address whose label is an alias of the adapter's name, or which is the adapter's second one, finds the
// adapter itself and sends from that address, as ping does; an address nobody has is refused.
TEST_F(PingOnALink, AdapterByAnAliasOrSecondAddress) {
    const std::string prefix = "/" + std::to_string(Netns::kPrefixLength);
    const std::string alias = hostOfSubnet(net_->local().ipv4, "200");
    const std::string second = hostOfSubnet(net_->local().ipv4, "201");
    // Both addresses go on the same adapter. The first gets the label ADAPTER:7, which looks like
    // an adapter's name although no adapter is called that, so the tool has to get from the label
    // to the real one.
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"ip", "-n", net_->local().ns, "addr", "add", alias + prefix, "dev",
                                   net_->local().iface, "label", net_->local().iface + ":7"},
          std::vector<std::string>{"ip", "-n", net_->local().ns, "addr", "add", second + prefix, "dev",
                                   net_->local().iface}}) {
        const ProcessResult added = Process::run(step);
        ASSERT_TRUE(added.ok()) << added.describe();
    }
    struct Row {
        const char* name;
        std::string address;
        bool answered;
    };
    const std::vector<Row> rows = {
        {"AliasLabel", alias, true},
        {"SecondAddress", second, true},
        {"NobodysAddress", hostOfSubnet(net_->local().ipv4, "202"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string pcap = directory_.file(std::string(row.name) + ".pcap");
        const pid_t capture = net_->startCapture(net_->peer(), pcap, "icmp");
        ASSERT_GT(capture, 0);
        const ProcessResult result = ping(true, {"-I", row.address, "-c", "1", net_->peer().ipv4}, true);
        net_->stop(capture);
        // The refused address needs only the exit code and the message, so this row skips the
        // checks on the output and the capture.
        if (!row.answered) {
            EXPECT_NE(result.exitCode, kExitSuccess) << result.describe();
            EXPECT_NE(result.err.find("no adapter has the address " + row.address), std::string::npos) << result.err;
            continue;
        }
        ASSERT_EQ(result.exitCode, kExitSuccess) << result.describe();
        EXPECT_NE(result.out.find("from " + row.address + " "), std::string::npos) << result.out;
        std::vector<std::string> sources;
        for (const auto& frame : Tshark::fields(pcap, {"icmp.type", "ip.src"})) {
            if (frame.at("icmp.type") == "8") sources.push_back(frame.at("ip.src"));
        }
        // Comparing whole lists checks two things at once: exactly one request left, and it
        // carried the address given to -I.
        EXPECT_EQ(sources, std::vector<std::string>{row.address});
    }
}

// A host that answers later than the interval: every reply is shown when it comes, as ping shows it, none counted lost.
TEST_F(PingOnALink, RepliesLaterThanTheIntervalAreShownAndCounted) {
    if (!Process::isInPath("python3")) GTEST_SKIP() << "python3 is not installed";
    // Keeps the peer's kernel from answering echo requests, as its quick replies would arrive
    // ahead of the late ones this test needs.
    const ProcessResult quiet =
        Process::run({"ip", "netns", "exec", net_->peer().ns, "sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1"});
    ASSERT_TRUE(quiet.ok()) << quiet.describe();
    std::string outputs[2];
    for (int ours = 0; ours < 2; ++ours) {
        SCOPED_TRACE(ours ? "duzaviv" : "iputils");
        const std::string log = directory_.file(std::string("responder-") + (ours ? "ours" : "iputils") + ".log");
        const pid_t responder = net_->spawn(net_->peer(), {SLOW_ECHO_RESPONDER, "bridge", "0.35", "3"}, log);
        ASSERT_GT(responder, 0);
        // The kernel is silent now, so a request sent before the responder is ready would stay
        // without an answer and count as lost.
        ASSERT_TRUE(Process::waitForText(log, "answering", kOutputTimeout));
        // With a delay of 0.35 s the three requests, sent at about 0, 0.1 and 0.2 s, are out
        // before the first reply comes. The 2 s of -W leave time for the reply to the last one.
        const ProcessResult result = ping(ours == 1, {"-c", "3", "-i", "0.1", "-W", "2", net_->peer().ipv4});
        EXPECT_EQ(Process::wait(responder, kExitTimeout), 0) << readFile(log);
        EXPECT_EQ(result.exitCode, kExitSuccess) << result.describe();
        outputs[ours] = result.out;
    }
    EXPECT_EQ(summaryLine(outputs[1]), "3 packets transmitted, 3 received, 0% packet loss") << outputs[1];
    for (int sequence = 1; sequence <= 3; ++sequence) {
        // Accepts 300 to 999 ms: the time has to include the delay of the responder, with room for
        // a loaded machine above it.
        EXPECT_TRUE(std::regex_search(outputs[1], std::regex("icmp_seq=" + std::to_string(sequence) +
                                                             " ttl=64 time=[3-9][0-9]{2} ms\n")))
            << outputs[1];
    }
    // The shapes keep the order of the lines, so each late reply has to appear in the same place
    // as in ping's output.
    EXPECT_EQ(shape(outputs[1]), shape(outputs[0])) << "ours:\n" << outputs[1] << "iputils:\n" << outputs[0];
}

}  // namespace
