// `duzaviv capture -Q` beside `tcpdump -Q`: live, between namespaces the tests make, where the peer pings the local
// end, so that its ARP request and echo requests come in and the local stack's ARP reply and echo replies go out; and
// from a pcapng file whose frames carry their directions.
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../wire/GoldenFrames.h"
#include "MixedFrames.h"
#include "Netns.h"
#include "PcapngBuilder.h"
#include "Process.h"
#include "TableRows.h"
#include "TempDir.h"
#include "Tshark.h"

namespace {

using testing_support::Netns;
using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::TempDir;
using testing_support::Tshark;
using tool_testing::Frame;
using tool_testing::PcapngBuilder;

constexpr std::chrono::milliseconds kToolTimeout{30000};
constexpr std::chrono::milliseconds kOutputTimeout{15000};
constexpr std::chrono::milliseconds kPollInterval{20};
constexpr int kExitSuccess = 0;
// The frames of the exchange, and nothing else a stack might send meanwhile.
constexpr char kFilter[] = "icmp or arp";
constexpr int kPings = 3;
constexpr std::size_t kArpFrameBytes = 42;
constexpr std::size_t kEchoFrameBytes = 98;  // ping's 56 bytes of data
constexpr std::size_t kPcapHeaderBytes = 24;
constexpr std::size_t kPcapRecordBytes = 16;
// tshark's frame.packet_flags_direction.
constexpr char kInboundField[] = "0x00000001";
constexpr char kOutboundField[] = "0x00000002";

std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The lines of a capture's output that show frames: those that begin with the time of day ("05:38:30.").
std::vector<std::string> frameLines(const std::string& text) {
    constexpr std::size_t kFractionAt = sizeof "00:00:00" - 1;
    std::vector<std::string> kept;
    for (const std::string& line : tool_testing::lines(text)) {
        if (line.size() > kFractionAt && line[2] == ':' && line[5] == ':' && line[kFractionAt] == '.') {
            kept.push_back(line);
        }
    }
    return kept;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

struct DirectionRow {
    const char* name;
    std::vector<std::string> ours;    // the capture's options
    std::vector<std::string> theirs;  // tcpdump's, for the same frames
    bool inbound;                     // the frames the adapter receives are taken
    bool outbound;                    // those the host sends on it
};

void PrintTo(const DirectionRow& row, std::ostream* out) { table_rows::printName(row, out); }

// The host's own frames: the ARP reply and the echo replies; the peer's: the ARP request and the echo requests.
std::size_t framesOf(const DirectionRow& row) { return (row.inbound ? 1 + kPings : 0) + (row.outbound ? 1 + kPings : 0); }

std::size_t pcapSizeOf(const DirectionRow& row) {
    const std::size_t oneWay = kPcapRecordBytes + kArpFrameBytes + kPings * (kPcapRecordBytes + kEchoFrameBytes);
    return kPcapHeaderBytes + (row.inbound ? oneWay : 0) + (row.outbound ? oneWay : 0);
}

class CaptureDirections : public ::testing::TestWithParam<DirectionRow> {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        if (!Process::isInPath("tcpdump")) GTEST_SKIP() << "tcpdump is not installed (apt-get install tcpdump)";
        if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
        pair_.reset(new Netns());
    }

    std::vector<std::string> tool(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {"env", "DUZAVIV_MACHINE=" + directory_.file("machine"), DUZAVIV_TOOL};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    // Starts argv in the local end's namespace and returns once it listens; -1 when it did not.
    pid_t startListening(const std::vector<std::string>& argv, const std::string& log) {
        const pid_t pid = pair_->spawn(pair_->local(), argv, log);
        if (pid > 0 && !Process::waitForText(log, "listening on " + pair_->local().iface, kOutputTimeout)) {
            pair_->stop(pid);
            return -1;
        }
        return pid;
    }

    pid_t startOurCapture(const std::vector<std::string>& options, const std::string& log) {
        std::vector<std::string> arguments = {"capture", "-I", pair_->local().iface};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(kFilter);
        return startListening(tool(arguments), log);
    }

    void pingFromPeer() {
        const ProcessResult pinged = pair_->run(
            pair_->peer(), {"ping", "-n", "-c", std::to_string(kPings), "-i", "0.2", "-W", "2", pair_->local().ipv4});
        ASSERT_TRUE(pinged.ok()) << pinged.describe();
    }

    TempDir directory_;
    std::unique_ptr<Netns> pair_;
};

// Waits, at most kOutputTimeout, until the file holds size bytes.
void awaitFileSize(const std::string& path, std::size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + kOutputTimeout;
    while (fileText(path).size() < size && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Waits, at most kOutputTimeout, until the file holds that many frame lines.
void awaitFrameLines(const std::string& path, std::size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + kOutputTimeout;
    while (frameLines(fileText(path)).size() < lines && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollInterval);
    }
}

// The same frames as tcpdump with the same direction, in the same order, whole; the pcapng file tells each one's
// direction as tshark reads it: the peer's frames inbound, the host's own outbound.
TEST_P(CaptureDirections, AreTcpdumpsFramesInOrderEachWithItsDirection) {
    const DirectionRow& row = GetParam();
    const std::string theirs = directory_.file("tcpdump.pcap");
    const std::string ours = directory_.file("capture.pcapng");
    const std::string log = directory_.file("capture.log");
    const pid_t tcpdump = pair_->startCapture(pair_->local(), theirs, kFilter, row.theirs);
    ASSERT_GT(tcpdump, 0) << fileText(theirs + ".log");
    std::vector<std::string> options = {"-w", ours};
    options.insert(options.end(), row.ours.begin(), row.ours.end());
    const pid_t capture = startOurCapture(options, log);
    ASSERT_GT(capture, 0) << fileText(log);
    pingFromPeer();
    awaitFileSize(theirs, pcapSizeOf(row));
    EXPECT_EQ(pair_->stop(capture), kExitSuccess) << fileText(log);
    pair_->stop(tcpdump);

    const std::vector<Frame> expected = tool_testing::tsharkBytes(theirs);
    EXPECT_EQ(expected.size(), framesOf(row)) << "tcpdump's frames";
    EXPECT_EQ(tool_testing::tsharkBytes(ours), expected);
    const std::vector<Tshark::Row> fields = Tshark::fields(ours, {"eth.src", "frame.packet_flags_direction"});
    ASSERT_EQ(fields.size(), expected.size());
    const std::string peerMac = lowerCase(pair_->peer().mac);
    const std::string localMac = lowerCase(pair_->local().mac);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string source = fields[i].at("eth.src");
        ASSERT_TRUE(source == peerMac || source == localMac) << "frame " << i << " from " << source;
        EXPECT_EQ(fields[i].at("frame.packet_flags_direction"), source == peerMac ? kInboundField : kOutboundField)
            << "frame " << i << " from " << source;
    }
}

const DirectionRow kDirectionRows[] = {
    {"InByDefault", {}, {"-Q", "in"}, true, false},
    {"In", {"-Q", "in"}, {"-Q", "in"}, true, false},
    {"Out", {"-Q", "out"}, {"-Q", "out"}, false, true},
    {"InOut", {"-Q", "inout"}, {"-Q", "inout"}, true, true},
    {"InOutByItsLongName", {"--direction=inout"}, {"--direction=inout"}, true, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureDirections, ::testing::ValuesIn(kDirectionRows),
                         [](const auto& info) { return std::string(info.param.name); });

class CaptureDirectionLines : public CaptureDirections {};

// With -e, each line as tcpdump prints it, byte for byte, its time included: on an Ethernet adapter tcpdump marks no
// direction, with both directions shown or one.
TEST_P(CaptureDirectionLines, AreTcpdumpsByteForByte) {
    const DirectionRow& row = GetParam();
    const std::string theirs = directory_.file("tcpdump.txt");
    const std::string ours = directory_.file("capture.txt");
    std::vector<std::string> tcpdump = {"tcpdump", "-i", pair_->local().iface, "-n", "-l", "--immediate-mode"};
    tcpdump.insert(tcpdump.end(), row.theirs.begin(), row.theirs.end());
    tcpdump.push_back(kFilter);
    const pid_t theirPid = startListening(tcpdump, theirs);
    ASSERT_GT(theirPid, 0) << fileText(theirs);
    std::vector<std::string> options = {"-n", "-l"};
    options.insert(options.end(), row.ours.begin(), row.ours.end());
    const pid_t ourPid = startOurCapture(options, ours);
    ASSERT_GT(ourPid, 0) << fileText(ours);
    pingFromPeer();
    awaitFrameLines(theirs, framesOf(row));
    awaitFrameLines(ours, framesOf(row));
    EXPECT_EQ(pair_->stop(ourPid), kExitSuccess) << fileText(ours);
    pair_->stop(theirPid);
    const std::vector<std::string> expected = frameLines(fileText(theirs));
    EXPECT_EQ(expected.size(), framesOf(row)) << fileText(theirs);
    EXPECT_EQ(joined(frameLines(fileText(ours))), joined(expected));
}

const DirectionRow kLineRows[] = {
    {"LinkHeaderOfReceivedFrames", {"-e"}, {"-e", "-Q", "in"}, true, false},
    {"LinkHeaderOfSentFrames", {"-e", "-Q", "out"}, {"-e", "-Q", "out"}, false, true},
    {"LinkHeaderBothWays", {"-e", "-Q", "inout"}, {"-e", "-Q", "inout"}, true, true},
    {"BothWays", {"-Q", "inout"}, {"-Q", "inout"}, true, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureDirectionLines, ::testing::ValuesIn(kLineRows),
                         [](const auto& info) { return std::string(info.param.name); });

Frame golden(const std::uint8_t* bytes, std::size_t size) { return Frame(bytes, bytes + size); }

struct FileRow {
    const char* name;
    std::vector<std::string> options;  // the same for both
};

void PrintTo(const FileRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CaptureDirectionsOfAFile : public ::testing::TestWithParam<FileRow> {};

// A file's frames are all read whatever -Q says, as tcpdump -r reads them, and a pcapng copy keeps their directions.
TEST_P(CaptureDirectionsOfAFile, AreAllReadAsTcpdumpReadsThemAndKeptInACopy) {
    std::string reason;
    if (!Process::isInPath("tcpdump")) GTEST_SKIP() << "tcpdump is not installed (apt-get install tcpdump)";
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    TempDir directory;
    const std::string original = directory.file("directions.pcapng");
    const std::string copy = directory.file("copy.pcapng");
    constexpr std::uint64_t kBaseNs = 1700000000123456789ull;
    PcapngBuilder file;
    file.section(false)
        .interface(1, 0, 9)
        .flaggedPacket(0, kBaseNs, golden(golden::kEchoReply, sizeof golden::kEchoReply), 0x1)
        .flaggedPacket(0, kBaseNs + 1000, golden(golden::kArpReply, sizeof golden::kArpReply), 0x2)
        .enhancedPacket(0, kBaseNs + 2000, golden(golden::kUdpDatagram, sizeof golden::kUdpDatagram));
    ASSERT_TRUE(file.store(original));

    std::vector<std::string> tcpdump = {"tcpdump", "-n", "-r", original};
    std::vector<std::string> capture = {DUZAVIV_TOOL, "capture", "-r", original};
    tcpdump.insert(tcpdump.end(), GetParam().options.begin(), GetParam().options.end());
    capture.insert(capture.end(), GetParam().options.begin(), GetParam().options.end());
    const ProcessResult theirs = Process::run(tcpdump, kToolTimeout);
    const ProcessResult ours = Process::run(capture, kToolTimeout);
    ASSERT_TRUE(theirs.ok()) << theirs.describe();
    ASSERT_TRUE(ours.ok()) << ours.describe();
    EXPECT_EQ(frameLines(theirs.out).size(), 3u) << theirs.out;
    EXPECT_EQ(ours.out, theirs.out);

    capture.insert(capture.end(), {"-w", copy});
    const ProcessResult copied = Process::run(capture, kToolTimeout);
    ASSERT_TRUE(copied.ok()) << copied.describe();
    const std::vector<Tshark::Row> rows = Tshark::fields(copy, {"frame.packet_flags_direction"});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("frame.packet_flags_direction"), kInboundField);
    EXPECT_EQ(rows[1].at("frame.packet_flags_direction"), kOutboundField);
    EXPECT_EQ(rows[2].at("frame.packet_flags_direction"), "") << "a frame of no known direction gets no flags";
}

const FileRow kFileRows[] = {
    {"In", {"-Q", "in"}},
    {"Out", {"-Q", "out"}},
    {"InOut", {"-Q", "inout"}},
    {"LinkHeaderBothWays", {"-e", "-Q", "inout"}},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureDirectionsOfAFile, ::testing::ValuesIn(kFileRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
