// `duzaviv capture` on a veth end and `duzaviv send -r` on the other, beside tcpdump, between namespaces the tests
// make. Frames come from the mixed file, so the peer stacks stay silent and every frame is known.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MixedFrames.h"
#include "Netns.h"
#include "Process.h"
#include "TempDir.h"
#include "Tshark.h"
#include "TableRows.h"

namespace {

using testing_support::Netns;
using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::TempDir;
using testing_support::Tshark;
using tool_testing::Frame;
using tool_testing::lines;
using tool_testing::tsharkBytes;
using tool_testing::MixedFrame;

constexpr std::chrono::milliseconds kToolTimeout{30000};
constexpr std::chrono::milliseconds kOutputTimeout{15000};
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 2;
constexpr std::uint64_t kBaseNs = 1700000000000000000ull;
constexpr unsigned kLargestFrame = 1514;  // the largest frame a replay sends on the veth
constexpr unsigned kFirstNumberedPort = 10000;
// A real-time priority for a sender whose pace is measured: on a machine whose processors are all busy, an ordinary
// process that wakes on time waits for the next scheduler tick, and the spacings would show the load, not the pace.
const char kSenderPriority[] = "10";

// tcpdump's buffer is cut into slots of its snapshot length: at the default length it holds only a few dozen frames,
// which a tcpdump kept off the CPU for some milliseconds on a loaded machine overflows. A snapshot of the largest
// frame a replay sends cuts none of them and leaves room for many more.
std::vector<std::string> wholeFrames(std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"-s", std::to_string(kLargestFrame)});
    return options;
}

std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A line without the time stamp that begins it.
std::string untimed(const std::string& line) {
    const std::size_t blank = line.find(' ');
    return line[0] == '\t' || blank == std::string::npos ? line : line.substr(blank + 1);
}

std::vector<MixedFrame> replayable() {
    std::vector<MixedFrame> frames;
    for (const MixedFrame& frame : tool_testing::mixedFrames()) {
        if (frame.sameLineAsTcpdump) frames.push_back(frame);
    }
    return frames;
}

// The size of a microsecond pcap file that holds the frames.
std::size_t wholeFileSize(const std::vector<MixedFrame>& frames) {
    std::size_t size = 24;
    for (const MixedFrame& frame : frames) size += 16 + frame.bytes.size();
    return size;
}

// Waits, at most kOutputTimeout, until a capture has written a file of that size.
void awaitFileSize(const std::string& path, std::size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + kOutputTimeout;
    while (fileText(path).size() < size && std::chrono::steady_clock::now() < deadline) {
        Process::waitForText(path + ".unused", "never printed", std::chrono::milliseconds(20));
    }
}

class CaptureLive : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        if (!Process::isInPath("tcpdump")) GTEST_SKIP() << "tcpdump is not installed (apt-get install tcpdump)";
        pair_.reset(new Netns());
        tool_testing::writeMixedPcap(mixed_, replayable(), kBaseNs);
    }

    std::vector<std::string> tool(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {"env", "DUZAVIV_MACHINE=" + directory_.file("machine"), DUZAVIV_TOOL};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }
    // Starts a capture on the local end and returns once it listens.
    pid_t startCapture(const std::vector<std::string>& arguments, const std::string& log) {
        std::vector<std::string> all = {"capture", "-I", pair_->local().iface};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const pid_t pid = pair_->spawn(pair_->local(), tool(all), log);
        if (pid > 0 && !Process::waitForText(log, "listening on " + pair_->local().iface, kOutputTimeout)) {
            pair_->stop(pid);
            return -1;
        }
        return pid;
    }
    // A steady rate rather than a burst: the kernel's per-CPU receive backlog, shared with every namespace, may be
    // full of another test's flood, and a burst then loses frames there before any capture sees them.
    ProcessResult replayFromPeer(const std::string& pcap, const std::vector<std::string>& pace = {"--pps", "5000"},
                                 bool realTime = false) {
        std::vector<std::string> arguments = {"send", "-I", pair_->peer().iface, "-r", pcap};
        arguments.insert(arguments.end(), pace.begin(), pace.end());
        std::vector<std::string> argv = tool(arguments);
        if (realTime && realTimeAllowed()) argv.insert(argv.begin(), {"chrt", "--fifo", kSenderPriority});
        return pair_->run(pair_->peer(), argv, kToolTimeout);
    }
    // Whether this system lets the test run a program at a real-time priority.
    static bool realTimeAllowed() {
        static const bool allowed = Process::run({"chrt", "--fifo", kSenderPriority, "true"}).ok();
        return allowed;
    }

    TempDir directory_;
    std::unique_ptr<Netns> pair_;
    const std::string mixed_ = directory_.file("mixed.pcap");
};

constexpr int kReplayAttempts = 3;

// What tcpdump says, once stopped, that the kernel dropped from its capture buffer.
unsigned long droppedFromTheCapture(const std::string& log) {
    std::smatch found;
    const std::string text = fileText(log);
    return std::regex_search(text, found, std::regex("([0-9]+) packets? dropped by kernel")) ? std::stoul(found[1]) : 0;
}

// The local stack answers none of the mix, so tcpdump on the local end sees exactly what the replay wrote. A frame the
// kernel drops between the ends (its per-CPU backlog may be full of another test's flood) or from tcpdump's buffer is
// no fault of the replay: the replay is made again, a bounded number of times, while the pair's drop counters or
// tcpdump show such a loss.
void expectReplayArrivesWhole(Netns& pair, const std::function<ProcessResult()>& replay, const std::string& seen,
                              const std::vector<MixedFrame>& frames = replayable()) {
    const std::string log = seen + ".log";
    ProcessResult sent;
    std::vector<Frame> got;
    std::string losses;
    bool droppedByTheKernel = true;
    for (int attempt = 0; attempt < kReplayAttempts && droppedByTheKernel; ++attempt) {
        std::remove(seen.c_str());
        std::remove(log.c_str());
        const pid_t tcpdump = pair.startCapture(pair.local(), seen, "", wholeFrames());
        ASSERT_GT(tcpdump, 0);
        const std::uint64_t droppedBefore = pair.droppedFrames();
        sent = replay();
        ASSERT_EQ(sent.exitCode, kExitSuccess) << sent.describe();
        awaitFileSize(seen, wholeFileSize(frames));
        pair.stop(tcpdump);
        got = tsharkBytes(seen);
        const std::uint64_t droppedBetween = pair.droppedFrames() - droppedBefore;
        const unsigned long droppedFromTcpdump = droppedFromTheCapture(log);
        losses += "attempt " + std::to_string(attempt + 1) + ": " + std::to_string(got.size()) + " frames seen, " +
                  std::to_string(droppedBetween) + " dropped between the ends, " +
                  std::to_string(droppedFromTcpdump) + " by tcpdump's buffer; tcpdump said: " + fileText(log) + "\n";
        droppedByTheKernel = got.size() < frames.size() && (droppedBetween > 0 || droppedFromTcpdump > 0);
    }
    EXPECT_EQ(sent.out.rfind("sent " + std::to_string(frames.size()) + " frames (", 0), 0u) << sent.out;
    EXPECT_NE(sent.out.find(" on " + pair.peer().iface + " in "), std::string::npos) << sent.out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(i < got.size() ? got[i] : Frame{}, frames[i].bytes) << frames[i].name;
    }
    EXPECT_EQ(got.size(), frames.size()) << losses << "replay said: " << sent.out;
}

TEST_F(CaptureLive, APcapngFileIsReplayedFrameForFrame) {
    const std::string copy = directory_.file("mixed.pcapng");
    const ProcessResult converted = Process::run({"editcap", "-F", "pcapng", mixed_, copy}, kToolTimeout);
    ASSERT_EQ(converted.exitCode, 0) << converted.describe();
    expectReplayArrivesWhole(*pair_, [&] { return replayFromPeer(copy); }, directory_.file("peer.pcap"));
}

TEST_F(CaptureLive, ADurationEndsAReplayWaitingOnASilentPipe) {
    std::vector<MixedFrame> three = replayable();
    three.resize(3);
    const std::string pcap = directory_.file("three.pcap");
    tool_testing::writeMixedPcap(pcap, three, kBaseNs);
    const std::string bytes = fileText(pcap);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const std::string log = directory_.file("send.log");
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = pair_->spawn(pair_->peer(), tool({"send", "-I", pair_->peer().iface, "-r", "-", "--duration", "1"}),
                                   log, ends[0]);
    close(ends[0]);
    const int code = Process::wait(pid, kToolTimeout);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    close(ends[1]);
    EXPECT_EQ(code, kExitSuccess) << fileText(log);
    // It cannot end before its second; a replay that waits for the writer would reach the tool's time-out.
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, kToolTimeout.count() / 1000.0 / 2);
    const std::string text = fileText(log);
    EXPECT_EQ(text.rfind("sent 3 frames (", 0), 0u) << text;
    EXPECT_NE(text.find("\nActual: 3 packets ("), std::string::npos) << text;
}

TEST_F(CaptureLive, AReplaySkipsAndCountsFramesTheAdapterCannotTake) {
    std::vector<MixedFrame> whole = replayable();
    whole.resize(3);
    std::vector<MixedFrame> frames = whole;
    frames.insert(frames.begin() + 1, MixedFrame{"TooLong", Frame(1515, 0x5A)});
    frames.insert(frames.begin() + 2, MixedFrame{"NoHeader", Frame(13, 0x5A)});
    const std::string odd = directory_.file("odd.pcap");
    tool_testing::writeMixedPcap(odd, frames, kBaseNs);
    const std::string seen = directory_.file("seen.pcap");
    const pid_t tcpdump = pair_->startCapture(pair_->local(), seen);
    ASSERT_GT(tcpdump, 0);
    const ProcessResult sent = replayFromPeer(odd);
    EXPECT_EQ(sent.exitCode, kExitSuccess) << sent.describe();
    EXPECT_EQ(sent.out.rfind("sent 3 frames (", 0), 0u) << sent.out;
    EXPECT_NE(sent.out.find("; skipped 2 that were shorter than an Ethernet header or longer than 1514 bytes\n"),
              std::string::npos)
        << sent.out;
    awaitFileSize(seen, wholeFileSize(whole));
    pair_->stop(tcpdump);
    const std::vector<Frame> got = tsharkBytes(seen);
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], whole[i].bytes) << whole[i].name;
}

struct TimeRow {
    const char* name;
    std::vector<std::string> options;
    bool nanoseconds;
};

void PrintTo(const TimeRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CaptureTimes : public CaptureLive, public ::testing::WithParamInterface<TimeRow> {};

// Both take the kernel's one arrival time of each frame: our file holds tcpdump's nanosecond stamp, cut to the
// microsecond unless ours is in nanoseconds too.
TEST_P(CaptureTimes, AreTheKernelsAsTcpdumpRecordsThem) {
    const std::string theirs = directory_.file("tcpdump.pcap");
    const std::string ours = directory_.file("duzaviv.pcap");
    const std::string log = directory_.file("capture.log");
    const pid_t tcpdump =
        pair_->startCapture(pair_->local(), theirs, "", wholeFrames({"--time-stamp-precision=nano"}));
    ASSERT_GT(tcpdump, 0);
    std::vector<std::string> arguments = {"-w", ours};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    const pid_t capture = startCapture(arguments, log);
    ASSERT_GT(capture, 0);
    const std::string paced = directory_.file("paced.pcap");
    // 2 ms apart, so that each time stands on its own.
    tool_testing::writeMixedPcap(paced, replayable(), kBaseNs, false, 2000000);
    ASSERT_EQ(replayFromPeer(paced, {}).exitCode, kExitSuccess);
    awaitFileSize(ours, wholeFileSize(replayable()));
    awaitFileSize(theirs, wholeFileSize(replayable()));
    EXPECT_EQ(pair_->stop(capture), kExitSuccess);
    pair_->stop(tcpdump);
    const auto expected = Tshark::fields(theirs, {"frame.time_epoch", "frame.len"});
    const auto got = Tshark::fields(ours, {"frame.time_epoch", "frame.len"});
    ASSERT_EQ(got.size(), replayable().size());
    ASSERT_EQ(expected.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].at("frame.len"), expected[i].at("frame.len"));
        const std::string& theirTime = expected[i].at("frame.time_epoch");
        const std::string wanted = GetParam().nanoseconds ? theirTime : theirTime.substr(0, theirTime.size() - 3);
        EXPECT_EQ(got[i].at("frame.time_epoch").substr(0, wanted.size()), wanted) << "frame " << i;
    }
}

const TimeRow kTimeRows[] = {
    {"Batched", {}, false},
    {"FramePerFrame", {"-U"}, false},
    {"Nanoseconds", {"--time-stamp-precision=nano"}, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureTimes, ::testing::ValuesIn(kTimeRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct PaceRow {
    const char* name;
    std::vector<std::string> options;
    double spacingMs;                // between two frames as they arrive, unless the pace is a bitrate
    double megabitsPerSecond = 0;    // --mbps: each frame as far after the one before as its own bits take
    bool runtFirst = false;          // the file begins with a record too short to send, which the pace ignores
};

void PrintTo(const PaceRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CaptureReplayPace : public CaptureLive, public ::testing::WithParamInterface<PaceRow> {};

// The spacing the pace asks for before frame i (from 1) of the frames sent.
double wantedSpacingMs(const PaceRow& row, const std::vector<MixedFrame>& frames, std::size_t i) {
    if (row.megabitsPerSecond == 0) return row.spacingMs;
    // As tcpreplay's, the first frame's own bits count before the second.
    std::size_t bytes = frames[i].bytes.size() + (i == 1 ? frames[0].bytes.size() : 0);
    return bytes * 8 / (row.megabitsPerSecond * 1000);
}

TEST_P(CaptureReplayPace, FramesAreAsFarApartAsAsked) {
    const PaceRow& row = GetParam();
    const std::string paced = directory_.file("paced.pcap");
    const std::vector<MixedFrame> all = replayable();
    const std::vector<MixedFrame> ten(all.begin(), all.begin() + 10);
    std::vector<MixedFrame> inFile = ten;
    // A pace counted from the file's first record rather than from the first frame sent loses its way here.
    if (row.runtFirst) inFile.insert(inFile.begin(), MixedFrame{"Runt", Frame(13, 0x5A)});
    // 25 ms apart in the file.
    tool_testing::writeMixedPcap(paced, inFile, kBaseNs, false, 25000000);
    const std::string seen = directory_.file("seen.pcap");
    const pid_t tcpdump = pair_->startCapture(pair_->local(), seen, "", wholeFrames());
    ASSERT_GT(tcpdump, 0);
    const ProcessResult sent = replayFromPeer(paced, row.options, true);
    ASSERT_EQ(sent.exitCode, kExitSuccess) << sent.describe();
    awaitFileSize(seen, wholeFileSize(ten));
    pair_->stop(tcpdump);
    const auto rows = Tshark::fields(seen, {"frame.time_delta", "frame.time_relative"});
    ASSERT_EQ(rows.size(), ten.size());
    std::vector<double> spacings;
    std::vector<double> errors;
    std::vector<double> offsets;
    std::vector<double> lateness;
    double span = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        spacings.push_back(std::stod(rows[i].at("frame.time_delta")) * 1000);
        errors.push_back(spacings.back() - wantedSpacingMs(row, ten, i));
        span += wantedSpacingMs(row, ten, i);
        offsets.push_back(std::stod(rows[i].at("frame.time_relative")) * 1000);
        lateness.push_back(offsets.back() - span);
    }
    // The replay keeps to a schedule, so a sender woken late on a loaded machine makes one spacing long and the next
    // short, and moves only that one frame off its time on the schedule (a late first frame moves the schedule's
    // start, which the median time off it takes out): the schedule shows in the median spacing and in every frame's
    // time but those of the two latest wake-ups.
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    EXPECT_NEAR(median(errors), 0.0, 1.0) << testing::PrintToString(spacings);
    const double start = median(lateness);
    const auto near = [&](double late) { return std::abs(late - start) <= 5.0; };
    EXPECT_GE(std::count_if(lateness.begin(), lateness.end(), near), std::ptrdiff_t(lateness.size() - 2))
        << "spacings " << testing::PrintToString(spacings) << ", times " << testing::PrintToString(offsets);
    // The time reported runs from the first frame sent to the last.
    const std::string actual = "\nActual: " + std::to_string(ten.size()) + " packets (";
    const std::size_t at = sent.out.find(actual);
    ASSERT_NE(at, std::string::npos) << sent.out;
    const std::size_t in = sent.out.find(" sent in ", at);
    ASSERT_NE(in, std::string::npos) << sent.out;
    const double seconds = std::stod(sent.out.substr(in + 9));
    EXPECT_GE(seconds * 1000, span - 10.0) << sent.out;
    EXPECT_LE(seconds * 1000, span + 1000.0) << sent.out;
}

const PaceRow kPaceRows[] = {
    {"TheFilesOwn", {}, 25.0},
    {"FramesPerSecond", {"--pps", "100"}, 10.0},
    {"TheFilesOwnAfterARunt", {}, 25.0, 0, true},
    {"FramesPerSecondAfterARunt", {"--pps", "100"}, 10.0, 0, true},
    {"TheFilesOwnTwiceAsFast", {"--multiplier", "2"}, 12.5},
    {"TheFilesOwnAtHalfSpeed", {"--multiplier", "0.5"}, 50.0},
    {"Megabits", {"--mbps", "0.05"}, 0, 0.05},
    {"MegabitsAfterARunt", {"--mbps", "0.05"}, 0, 0.05, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureReplayPace, ::testing::ValuesIn(kPaceRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReportRow {
    const char* name;
    std::vector<std::string> options;  // the same for tcpreplay and for us
};

void PrintTo(const ReportRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CaptureReplayReport : public CaptureLive, public ::testing::WithParamInterface<ReportRow> {};

// The kinds of the report's lines as tcpreplay words them, up to tcpreplay's own device statistics, and without its
// flow counts: those it alone prints. And the packets and bytes of each "Actual:" line.
struct ReportShape {
    std::vector<std::string> lines;
    std::vector<std::string> counts;
};

ReportShape reportShape(const std::string& text) {
    static const std::regex actual(R"(^Actual: (\d+) packets \((\d+) bytes\) sent in \d+\.(\d\d|\d{6}) seconds$)");
    static const std::regex rated(R"(^Rated: \d+\.\d Bps, \d+\.\d{2,3} Mbps, \d+\.\d\d pps$)");
    static const std::regex clock(R"(^Test (start|complete): \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}( \.\.\.)?$)");
    static const std::regex loop(R"(^Loop \d+( of \d+)?\.\.\.$)");
    ReportShape shape;
    for (const std::string& line : lines(text)) {
        if (line.rfind("Statistics for network device", 0) == 0) break;
        if (line.rfind("Flows: ", 0) == 0) continue;
        std::smatch match;
        if (std::regex_match(line, match, actual)) {
            shape.lines.push_back("Actual");
            shape.counts.push_back(match[1].str() + "/" + match[2].str());
        } else if (std::regex_match(line, rated)) {
            shape.lines.push_back("Rated");
        } else if (std::regex_match(line, match, loop)) {
            shape.lines.push_back("Loop");
        } else if (std::regex_match(line, match, clock)) {
            shape.lines.push_back("Test " + match[1].str());
        } else if (line.rfind("sent ", 0) != 0) {
            shape.lines.push_back("unknown: " + line);
        }
    }
    return shape;
}

// Both replay the same file with the same options, tcpreplay first; what they report reads alike line by line.
TEST_P(CaptureReplayReport, ReadsAsTcpreplaysDoes) {
    if (!Process::isInPath("tcpreplay")) GTEST_SKIP() << "tcpreplay is not installed (apt-get install tcpreplay)";
    std::vector<std::string> theirs = {"tcpreplay", "-i", pair_->peer().iface};
    theirs.insert(theirs.end(), GetParam().options.begin(), GetParam().options.end());
    theirs.push_back(mixed_);
    const ProcessResult tcpreplay = pair_->run(pair_->peer(), theirs, kToolTimeout);
    ASSERT_EQ(tcpreplay.exitCode, kExitSuccess) << tcpreplay.describe();
    std::vector<std::string> ours = {"send", "-I", pair_->peer().iface, "-r", mixed_};
    ours.insert(ours.end(), GetParam().options.begin(), GetParam().options.end());
    const ProcessResult sent = pair_->run(pair_->peer(), tool(ours), kToolTimeout);
    ASSERT_EQ(sent.exitCode, kExitSuccess) << sent.describe();
    const ReportShape expected = reportShape(tcpreplay.out);
    const ReportShape got = reportShape(sent.out);
    EXPECT_EQ(got.lines, expected.lines) << "tcpreplay:\n" << tcpreplay.out << "duzaviv:\n" << sent.out;
    // The interim reports fall at moments that differ by a frame or two; the closing one is exact.
    ASSERT_FALSE(got.counts.empty());
    ASSERT_FALSE(expected.counts.empty());
    EXPECT_EQ(got.counts.back(), expected.counts.back()) << sent.out;
}

const ReportRow kReportRows[] = {
    {"AtTheFilesPace", {}},
    {"Limited", {"--limit", "4", "--topspeed"}},
    {"Looped", {"--loop", "3", "--pps", "2000"}},
    {"StatsEachSecond", {"--stats", "1", "--limit", "13", "--pps", "10"}},
    {"StatsEachLoop", {"--stats", "0", "--loop", "2", "--topspeed"}},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureReplayReport, ::testing::ValuesIn(kReportRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct LiveFilterRow {
    const char* name;
    const char* expression;
};

void PrintTo(const LiveFilterRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CaptureLiveFilter : public CaptureLive, public ::testing::WithParamInterface<LiveFilterRow> {};

std::size_t taggedFrames(const std::vector<MixedFrame>& frames) {
    std::size_t count = 0;
    for (const MixedFrame& frame : frames) count += frame.bytes[12] == 0x81 && frame.bytes[13] == 0x00;
    return count;
}

// What the capture shows of a replay through a filter is what tcpdump shows of the file through the same filter,
// and the kernel's count shows that only the matching frames (and the tagged ones, judged after the kernel) came up.
TEST_P(CaptureLiveFilter, ShowsWhatTcpdumpShowsOfTheSameFrames) {
    const ProcessResult expected = Process::run({"tcpdump", "-n", "-S", "-r", mixed_, GetParam().expression});
    ASSERT_EQ(expected.exitCode, 0) << expected.describe();
    const std::vector<std::string> wanted = lines(expected.out);
    ASSERT_FALSE(wanted.empty());
    std::size_t frames = 0;
    for (const std::string& line : wanted) frames += line[0] != '\t';
    const ProcessResult tagged = Process::run({"tcpdump", "-n", "-e", "-r", mixed_, GetParam().expression});
    std::size_t taggedMatches = 0;
    for (const std::string& line : lines(tagged.out)) taggedMatches += line.find(", ethertype 802.1Q (") != std::string::npos;
    const std::string log = directory_.file("capture.log");
    const pid_t capture = startCapture({GetParam().expression}, log);
    ASSERT_GT(capture, 0);
    const ProcessResult sent = replayFromPeer(mixed_);
    ASSERT_EQ(sent.exitCode, kExitSuccess) << sent.describe();
    const std::string lastLine = untimed(wanted.back()[0] == '\t' ? wanted[wanted.size() - 2] : wanted.back());
    ASSERT_TRUE(Process::waitForText(log, lastLine, kOutputTimeout)) << fileText(log);
    EXPECT_EQ(pair_->stop(capture), kExitSuccess);
    std::vector<std::string> got;
    std::string counts;
    for (const std::string& line : lines(fileText(log))) {
        const bool countLine = line.find(" captured, ") != std::string::npos;
        if (countLine) counts = line;
        if (line.rfind("listening on ", 0) != 0 && !countLine) {
            got.push_back(untimed(line));
        }
    }
    ASSERT_EQ(got.size(), wanted.size()) << fileText(log) << expected.out;
    for (std::size_t i = 0; i < wanted.size(); ++i) EXPECT_EQ(got[i], untimed(wanted[i]));
    const std::size_t received = frames - taggedMatches + taggedFrames(replayable());
    EXPECT_EQ(counts, std::to_string(frames) + (frames == 1 ? " frame" : " frames") + " captured, " +
                          std::to_string(received) +
                          " received by filter, 0 dropped by kernel");
}

const LiveFilterRow kLiveFilterRows[] = {
    {"ICMP", "icmp"},
    {"HostAndProtocol", "host 198.19.200.2 and tcp"},
    {"Net", "net 198.19.5.0/24"},
    {"IPProto", "ip proto 253"},
    {"VLANId", "vlan 10"},
    {"PortOrARP", "udp port 6000 or arp"},
    {"NotIP", "not ip and not ip6"},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureLiveFilter, ::testing::ValuesIn(kLiveFilterRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureLive, AFileIsWrittenWithinASecondWhileTheCaptureGoesOn) {
    const std::string pcap = directory_.file("live.pcap");
    const std::string log = directory_.file("capture.log");
    const pid_t capture = startCapture({"-w", pcap}, log);
    ASSERT_GT(capture, 0);
    const ProcessResult sent = replayFromPeer(mixed_);
    ASSERT_EQ(sent.exitCode, kExitSuccess) << sent.describe();
    const std::size_t whole = wholeFileSize(replayable());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (fileText(pcap).size() < whole && std::chrono::steady_clock::now() < deadline) {
        Process::waitForText(log, "never printed", std::chrono::milliseconds(50));
    }
    EXPECT_EQ(fileText(pcap).size(), whole) << "while the capture still runs";
    EXPECT_EQ(pair_->stop(capture), kExitSuccess);
    EXPECT_NE(fileText(log).find(std::to_string(replayable().size()) + " frames captured, "), std::string::npos)
        << fileText(log);
    EXPECT_EQ(tsharkBytes(pcap).size(), replayable().size());
}

// UDP over IPv4 from 198.19.200.1 to 198.19.200.2 of the mixed file's hosts (so the local stack stays silent),
// its source port telling its place in the stream.
Frame numberedFrame(std::size_t index) {
    Frame frame = {0x02, 0x00, 0xc6, 0x13, 0x00, 0x02, 0x02, 0x00, 0xc6, 0x13, 0x00, 0x01, 0x08, 0x00,
                   0x45, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x40, 0x11, 0x00, 0x00,
                   198,  19,   200,  1,    198,  19,   200,  2,
                   0x00, 0x00, 0x17, 0x70, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const unsigned port = kFirstNumberedPort + static_cast<unsigned>(index);
    frame[34] = static_cast<std::uint8_t>(port >> 8);
    frame[35] = static_cast<std::uint8_t>(port);
    return frame;
}

std::vector<MixedFrame> numberedFrames(std::size_t count) {
    std::vector<MixedFrame> frames;
    for (std::size_t i = 0; i < count; ++i) frames.push_back({"frame " + std::to_string(i), numberedFrame(i), true});
    return frames;
}

struct WholeRunRow {
    const char* name;
    std::vector<std::string> pace;
    std::size_t numberedFrames;  // 0: the mixed file
};

void PrintTo(const WholeRunRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CaptureReplayWhole : public CaptureLive, public ::testing::WithParamInterface<WholeRunRow> {};

// Paced frame by frame or sent at top speed in runs of many frames a write, every frame arrives whole and in order.
TEST_P(CaptureReplayWhole, FramesArriveWholeAndInOrder) {
    const WholeRunRow& row = GetParam();
    std::string file = mixed_;
    std::vector<MixedFrame> frames = replayable();
    if (row.numberedFrames > 0) {
        file = directory_.file("numbered.pcap");
        frames = numberedFrames(row.numberedFrames);
        tool_testing::writeMixedPcap(file, frames, kBaseNs);
    }
    expectReplayArrivesWhole(*pair_, [&] { return replayFromPeer(file, row.pace); }, directory_.file("peer.pcap"),
                             frames);
}

// The long run crosses the tool's runs, the library's requests and the system's sends, each bounded on its own.
const WholeRunRow kWholeRunRows[] = {
    {"AtAFixedRate", {"--pps", "5000"}, 0},
    {"AtTopSpeed", {"--topspeed"}, 0},
    {"AtTopSpeedOverManyRuns", {"--topspeed"}, 1200},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureReplayWhole, ::testing::ValuesIn(kWholeRunRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedReplayRow {
    const char* name;
    std::vector<std::string> pace;
};

void PrintTo(const RefusedReplayRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CaptureReplayRefused : public CaptureLive, public ::testing::WithParamInterface<RefusedReplayRow> {};

// An adapter taken down under a replay that loops without end: the replay fails in one line naming the first frame
// the adapter did not take, the one after those its closing report counts as sent, however many a write carried.
TEST_P(CaptureReplayRefused, NamesTheFrameAfterTheLastOneSent) {
    std::vector<std::string> arguments = {"send", "-I", pair_->peer().iface, "-r", mixed_, "--loop", "0"};
    arguments.insert(arguments.end(), GetParam().pace.begin(), GetParam().pace.end());
    const std::string log = directory_.file("send.log");
    const pid_t sender = pair_->spawn(pair_->peer(), tool(arguments), log);
    ASSERT_GT(sender, 0);
    // Some frames first: the report is only worth reading with a count in it.
    Process::waitForText(log, "never printed", std::chrono::milliseconds(300));
    ASSERT_TRUE(pair_->run(pair_->peer(), {"ip", "link", "set", "dev", pair_->peer().iface, "down"}).ok());
    EXPECT_EQ(Process::wait(sender, kToolTimeout), kExitFailure) << fileText(log);
    const std::string text = fileText(log);
    std::smatch sent;
    ASSERT_TRUE(std::regex_search(text, sent, std::regex("(^|\n)sent ([0-9]+) frames \\(")) && sent[2].length() > 0)
        << text;
    const unsigned long long count = std::stoull(sent[2].str());
    EXPECT_GT(count, 0u) << text;
    EXPECT_NE(text.find("did not take frame " + std::to_string(count + 1) + " (Win32 error "), std::string::npos)
        << text;
    EXPECT_NE(text.find("is the adapter still there and up?"), std::string::npos) << text;
}

const RefusedReplayRow kRefusedReplayRows[] = {
    {"AtTopSpeedInRuns", {"--topspeed"}},
    {"AtAFixedRate", {"--pps", "20000"}},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureReplayRefused, ::testing::ValuesIn(kRefusedReplayRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The places in the stream of the numbered frames a capture printed (one line each), in the order printed.
std::vector<long> numbersPrinted(const std::string& text) {
    std::vector<long> numbers;
    const std::regex line("^[0-9:.]+ IP 198\\.19\\.200\\.1\\.([0-9]+) > 198\\.19\\.200\\.2\\.6000: UDP, length 4$");
    for (const std::string& each : lines(text)) {
        std::smatch found;
        if (std::regex_match(each, found, line)) numbers.push_back(std::stol(found[1]) - kFirstNumberedPort);
    }
    return numbers;
}

struct Arrival {
    std::uint64_t timeNs;  // of the wall clock
    long number;           // the frame's place in the stream
};

// The numbered frames of a file tcpdump wrote, in the order they came.
std::vector<Arrival> arrivals(const std::string& pcap) {
    const ProcessResult read =
        Process::run({"tcpdump", "-n", "-tt", "--time-stamp-precision=nano", "-r", pcap}, kToolTimeout);
    std::vector<Arrival> found;
    for (const std::string& each : lines(read.out)) {
        const std::vector<long> number = numbersPrinted(each);
        const std::size_t point = each.find('.');
        if (number.empty() || point == std::string::npos || point + 10 > each.size()) continue;
        const std::uint64_t seconds = std::stoull(each.substr(0, point));
        const std::uint64_t fraction = std::stoull(each.substr(point + 1, 9));
        found.push_back({seconds * 1000000000ull + fraction, number[0]});
    }
    return found;
}

std::uint64_t wallClockNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

struct LinesRow {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const LinesRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CaptureLines : public CaptureLive, public ::testing::WithParamInterface<LinesRow> {};

constexpr std::size_t kPacedFrames = 3000;
constexpr std::chrono::milliseconds kStopAfter{1000};

// Lines that go to a file come in blocks unless -l asks for each frame as it comes; either way a capture stopped
// while frames still come has printed, in order, every frame that arrived before the stop, and counts what it printed.
TEST_P(CaptureLines, AStopWhileFramesComeLosesNoneThatCameBefore) {
    const std::string paced = directory_.file("paced.pcap");
    tool_testing::writeMixedPcap(paced, numberedFrames(kPacedFrames), kBaseNs);
    const std::string seen = directory_.file("seen.pcap");
    const pid_t tcpdump = pair_->startCapture(pair_->local(), seen, "udp", wholeFrames());
    ASSERT_GT(tcpdump, 0);
    const std::string log = directory_.file("lines.log");
    const pid_t capture = startCapture(GetParam().options, log);
    ASSERT_GT(capture, 0);
    // Some three seconds of frames, stopped after one.
    const std::string sendLog = directory_.file("send.log");
    const pid_t sender = pair_->spawn(
        pair_->peer(), tool({"send", "-I", pair_->peer().iface, "-r", paced, "--pps", "1000"}), sendLog);
    ASSERT_GT(sender, 0);
    Process::waitForText(sendLog, "never printed", kStopAfter);
    const std::uint64_t stoppedAt = wallClockNs();
    EXPECT_EQ(pair_->stop(capture), kExitSuccess);
    EXPECT_EQ(Process::wait(sender, kToolTimeout), kExitSuccess) << fileText(sendLog);
    pair_->stop(tcpdump);

    const std::vector<long> printed = numbersPrinted(fileText(log));
    ASSERT_FALSE(printed.empty()) << fileText(log);
    EXPECT_LT(printed.size(), kPacedFrames) << "the stop came after the last frame";
    // The frames tcpdump saw on the same end, in the same order: a frame the pair itself dropped is missing from both.
    const std::vector<Arrival> came = arrivals(seen);
    ASSERT_LE(printed.size(), came.size()) << fileText(log);
    for (std::size_t i = 0; i < printed.size(); ++i) ASSERT_EQ(printed[i], came[i].number) << "line " << i;
    const std::size_t before = static_cast<std::size_t>(std::count_if(
        came.begin(), came.end(), [stoppedAt](const Arrival& arrival) { return arrival.timeNs < stoppedAt; }));
    EXPECT_GE(printed.size(), before) << fileText(log);
    EXPECT_NE(fileText(log).find("\n" + std::to_string(printed.size()) + " frames captured, "), std::string::npos)
        << fileText(log);
}

INSTANTIATE_TEST_SUITE_P(Delivery, CaptureLines,
                         ::testing::Values(LinesRow{"InBlocks", {"-n"}}, LinesRow{"LineByLine", {"-n", "-l"}}),
                         [](const ::testing::TestParamInfo<LinesRow>& row) { return std::string(row.param.name); });

TEST_F(CaptureLive, WritesThePcapStreamToStandardOutput) {
    const std::string pcap = directory_.file("stdout.pcap");
    const std::string log = directory_.file("capture.log");
    const std::string command = "exec " + [this] {
        std::string text;
        for (const std::string& word : tool({"capture", "-I", pair_->local().iface, "-c", "5", "-w", "-"})) {
            text += "'" + word + "' ";
        }
        return text;
    }() + "> '" + pcap + "'";
    const pid_t capture = pair_->spawn(pair_->local(), {"sh", "-c", command}, log);
    ASSERT_GT(capture, 0);
    ASSERT_TRUE(Process::waitForText(log, "listening on", kOutputTimeout));
    const ProcessResult sent = replayFromPeer(mixed_);
    ASSERT_EQ(sent.exitCode, kExitSuccess) << sent.describe();
    EXPECT_EQ(Process::wait(capture, kOutputTimeout), kExitSuccess) << fileText(log);
    const std::vector<Frame> got = tsharkBytes(pcap);
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], replayable()[i].bytes);
}

TEST_F(CaptureLive, APcapngFileNamesTheAdapterAndEndsWithItsCounts) {
    const std::string pcapng = directory_.file("live.pcapng");
    const std::string log = directory_.file("capture.log");
    const pid_t capture = startCapture({"-c", "5", "-w", pcapng}, log);
    ASSERT_GT(capture, 0);
    const ProcessResult sent = replayFromPeer(mixed_);
    ASSERT_EQ(sent.exitCode, kExitSuccess) << sent.describe();
    EXPECT_EQ(Process::wait(capture, kOutputTimeout), kExitSuccess) << fileText(log);
    const auto rows = Tshark::fields(pcapng, {"frame.interface_name"});
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& row : rows) EXPECT_EQ(row.at("frame.interface_name"), pair_->local().iface);
    const std::vector<Frame> got = tsharkBytes(pcapng);
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], replayable()[i].bytes);
    const ProcessResult info = Process::run({"capinfos", pcapng}, kToolTimeout);
    EXPECT_NE(info.out.find("Number of stat entries = 1"), std::string::npos) << info.describe();
    EXPECT_NE(info.out.find("Capture application: duzaviv"), std::string::npos) << info.describe();
}

// Each rotated pcapng file of a live capture is whole and ends with the adapter's counts so far.
TEST_F(CaptureLive, RotatedPcapngFilesEachEndWithTheCounts) {
    const std::string big = directory_.file("big.pcap");
    std::vector<MixedFrame> frames;
    for (int i = 0; i < 2500; ++i) {
        Frame frame(1000, 0);
        const Frame head = {0x02, 0x00, 0xc6, 0x13, 0x00, 0x02, 0x02, 0x00, 0xc6, 0x13, 0x00, 0x01, 0x88, 0xb5};
        std::copy(head.begin(), head.end(), frame.begin());
        frame[14] = static_cast<std::uint8_t>(i);
        frame[15] = static_cast<std::uint8_t>(i >> 8);
        frames.push_back({"frame " + std::to_string(i), frame, true});
    }
    tool_testing::writeMixedPcap(big, frames, kBaseNs);
    const std::string folder = directory_.file("rotated");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string log = directory_.file("capture.log");
    const pid_t capture = startCapture({"-w", folder + "/live.pcapng", "-C", "1"}, log);
    ASSERT_GT(capture, 0);
    const ProcessResult sent = replayFromPeer(big, {"--pps", "10000"});
    ASSERT_EQ(sent.exitCode, kExitSuccess) << sent.describe();
    // The last block of frames comes within the block time-out.
    Process::waitForText(log, "never printed", std::chrono::milliseconds(500));
    EXPECT_EQ(pair_->stop(capture), kExitSuccess) << fileText(log);
    std::size_t total = 0;
    for (const char* name : {"live.pcapng", "live.pcapng1", "live.pcapng2"}) {
        const std::string path = folder + "/" + name;
        const ProcessResult info = Process::run({"capinfos", path}, kToolTimeout);
        ASSERT_TRUE(info.ok()) << info.describe();
        EXPECT_NE(info.out.find("Number of stat entries = 1"), std::string::npos) << info.out;
        total += tsharkBytes(path).size();
    }
    EXPECT_GT(total, 1900u);
}

// Waits for the wall clock's x.200 s a whole second or more from now: a burst sent then is taken in a later second
// than anything before it, and the next one two seconds on in a later one again, however late a block hands it over.
void awaitTheNextSecondButOne() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    std::this_thread::sleep_until(time_point_cast<seconds>(now) + seconds(2) + milliseconds(200));
}

unsigned long countBefore(const std::string& text, const std::string& words) {
    std::smatch found;
    return std::regex_search(text, found, std::regex("([0-9]+) " + words)) ? std::stoul(found[1]) : 0;
}

// -G with -W: the file set holds the frames tcpdump's holds, and the frame that finds the last file full, which
// neither writes, is counted by both.
TEST_F(CaptureLive, TheFilesOfPeriodsEndAtTheirNumberAsTcpdumpsDo) {
    std::vector<MixedFrame> five = replayable();
    five.resize(5);
    const std::string burst = directory_.file("burst.pcap");
    tool_testing::writeMixedPcap(burst, five, kBaseNs);
    const std::string ours = directory_.file("ours");
    const std::string theirs = directory_.file("theirs");
    ASSERT_EQ(mkdir(ours.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    const std::vector<std::string> rotation = {"-G", "1", "-W", "2"};
    std::vector<std::string> tcpdump = {"tcpdump", "-n", "--immediate-mode", "-i", pair_->local().iface,
                                        "-w", theirs + "/g-%s"};
    // Run as root, tcpdump gives up its rights before it opens a rotated file, and then cannot write ours.
    if (geteuid() == 0) tcpdump.insert(tcpdump.end(), {"-Z", "root"});
    tcpdump.insert(tcpdump.end(), rotation.begin(), rotation.end());
    const std::string theirLog = directory_.file("tcpdump.log");
    const pid_t theirCapture = pair_->spawn(pair_->local(), tcpdump, theirLog);
    ASSERT_GT(theirCapture, 0);
    ASSERT_TRUE(Process::waitForText(theirLog, "listening on", kOutputTimeout)) << fileText(theirLog);
    std::vector<std::string> arguments = {"-w", ours + "/g-%s"};
    arguments.insert(arguments.end(), rotation.begin(), rotation.end());
    const std::string ourLog = directory_.file("capture.log");
    const pid_t ourCapture = startCapture(arguments, ourLog);
    ASSERT_GT(ourCapture, 0);
    // The first file stays empty; the first burst fills the second, the next finds it the last.
    for (int i = 0; i < 2; ++i) {
        awaitTheNextSecondButOne();
        const ProcessResult sent = replayFromPeer(burst);
        ASSERT_EQ(sent.exitCode, kExitSuccess) << sent.describe();
    }
    int ourCode = -1;
    int theirCode = -1;
    const bool oursEnded = Process::ended(ourCapture, kOutputTimeout, &ourCode);
    const bool theirsEnded = Process::ended(theirCapture, kOutputTimeout, &theirCode);
    if (!oursEnded) pair_->stop(ourCapture);
    if (!theirsEnded) pair_->stop(theirCapture);
    ASSERT_TRUE(theirsEnded) << fileText(theirLog);
    EXPECT_TRUE(oursEnded && ourCode == kExitSuccess) << fileText(ourLog);
    EXPECT_NE(fileText(ourLog).find("Maximum file limit reached: 2\n"), std::string::npos) << fileText(ourLog);

    std::vector<std::vector<Frame>> ourFiles;
    std::vector<std::vector<Frame>> theirFiles;
    for (const auto& set : {std::make_pair(ours, &ourFiles), std::make_pair(theirs, &theirFiles)}) {
        const ProcessResult names = Process::run({"ls", set.first}, kToolTimeout);
        for (const std::string& name : lines(names.out)) set.second->push_back(tsharkBytes(set.first + "/" + name));
    }
    ASSERT_EQ(theirFiles.size(), 2u) << fileText(theirLog);
    EXPECT_EQ(theirFiles[1].size(), five.size()) << fileText(theirLog);
    EXPECT_EQ(ourFiles, theirFiles);
    EXPECT_EQ(countBefore(fileText(ourLog), "frames? captured"), countBefore(fileText(theirLog), "packets? captured"))
        << fileText(ourLog) << fileText(theirLog);
}

constexpr int kDumpcapRounds = 20;
constexpr std::size_t kDumpcapFrames = 5;

// dumpcap writes what Wireshark users have: its own section and interface options, statistics at the end.
TEST_F(CaptureLive, WhatDumpcapWroteIsReadAsTcpdumpAndTsharkReadIt) {
    if (!Process::isInPath("dumpcap")) GTEST_SKIP() << "dumpcap is not installed (apt-get install wireshark-common)";
    const std::string pcapng = directory_.file("dumpcap.pcapng");
    const std::string log = directory_.file("dumpcap.log");
    const std::string count = std::to_string(kDumpcapFrames);
    const pid_t dumpcap =
        pair_->spawn(pair_->local(), {"dumpcap", "-i", pair_->local().iface, "-c", count, "-w", pcapng}, log);
    ASSERT_GT(dumpcap, 0);
    ASSERT_TRUE(Process::waitForText(log, "Capturing on", kOutputTimeout)) << fileText(log);
    // dumpcap says it captures a little before it does, so the mix goes out again until dumpcap has its count and
    // ends by itself: which of the frames the file holds does not matter, as both readers read the same file.
    // The look between rounds leaves dumpcap running, so a round that comes before it captures is followed by another.
    bool ended = false;
    int code = -1;
    for (int round = 0; round < kDumpcapRounds && !ended; ++round) {
        const ProcessResult sent = replayFromPeer(mixed_);
        ASSERT_EQ(sent.exitCode, kExitSuccess) << sent.describe();
        ended = Process::ended(dumpcap, std::chrono::milliseconds(500), &code);
    }
    if (!ended) pair_->stop(dumpcap);
    EXPECT_TRUE(ended) << fileText(log);
    EXPECT_EQ(code, 0) << fileText(log);
    const ProcessResult theirs = Process::run({"tcpdump", "-n", "-S", "-r", pcapng}, kToolTimeout);
    const ProcessResult ours = Process::run(tool({"capture", "-r", pcapng}), kToolTimeout);
    ASSERT_EQ(theirs.exitCode, 0) << theirs.describe();
    ASSERT_EQ(ours.exitCode, 0) << ours.describe();
    EXPECT_EQ(tsharkBytes(pcapng).size(), kDumpcapFrames);
    EXPECT_FALSE(theirs.out.empty());
    EXPECT_EQ(ours.out, theirs.out);
    // Our reading copied to a nanosecond pcap file holds, as tshark reads both, the same times, lengths and bytes.
    const std::string copy = directory_.file("copy.pcap");
    const ProcessResult copied = Process::run(tool({"capture", "-r", pcapng, "--nano", "-w", copy}), kToolTimeout);
    ASSERT_EQ(copied.exitCode, 0) << copied.describe();
    const std::vector<std::string> fields = {"frame.time_epoch", "frame.len", "frame.cap_len"};
    EXPECT_EQ(Tshark::fields(copy, fields), Tshark::fields(pcapng, fields));
    EXPECT_EQ(tsharkBytes(copy), tsharkBytes(pcapng));
}

TEST_F(CaptureLive, ADownAdapterIsRefusedInOneLine) {
    ASSERT_TRUE(pair_->run(pair_->local(), {"ip", "link", "set", "dev", pair_->local().iface, "down"}).ok());
    const ProcessResult result =
        pair_->run(pair_->local(), tool({"capture", "-I", pair_->local().iface}), kToolTimeout);
    EXPECT_EQ(result.exitCode, kExitFailure) << result.describe();
    EXPECT_EQ(result.err, "duzaviv: adapter '" + pair_->local().iface + "' is down; bring it up with 'ip link set " +
                              pair_->local().iface + " up'\n");
}

struct GoneRow {
    const char* name;
    bool toFile;
    std::function<std::vector<std::string>(const Netns&)> command;  // run in the local namespace
    bool takenDown;  // the adapter stays but is down, rather than gone from the namespace
    // The tool's last line for the adapter named iface.
    std::string ending(const std::string& iface) const {
        if (takenDown) {
            return "duzaviv: adapter '" + iface + "' went down; bring it up with 'ip link set " + iface +
                   " up' and capture again";
        }
        return "duzaviv: adapter '" + iface + "' went away (deleted, or moved to another network namespace)";
    }
};

void PrintTo(const GoneRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CaptureAdapterGone : public CaptureLive, public ::testing::WithParamInterface<GoneRow> {};

// Once the capture has taken the replay, the adapter goes (or goes down): the capture ends soon after, with its frames kept,
// its counts, one line and exit status 2, and without spinning.
TEST_P(CaptureAdapterGone, EndsTheCaptureWithinASecond) {
    const GoneRow& row = GetParam();
    const std::string pcap = directory_.file("gone.pcap");
    const std::string log = directory_.file("capture.log");
    const pid_t capture = startCapture(row.toFile ? std::vector<std::string>{"-w", pcap} : std::vector<std::string>{},
                                       log);
    ASSERT_GT(capture, 0);
    ASSERT_EQ(replayFromPeer(mixed_).exitCode, kExitSuccess);
    const std::vector<MixedFrame> frames = replayable();
    if (row.toFile) {
        const auto deadline = std::chrono::steady_clock::now() + kOutputTimeout;
        while (fileText(pcap).size() < wholeFileSize(frames) && std::chrono::steady_clock::now() < deadline) {
            Process::waitForText(log, "never printed", std::chrono::milliseconds(20));
        }
        ASSERT_EQ(fileText(pcap).size(), wholeFileSize(frames));
    } else {
        // The last frame of the mix.
        ASSERT_TRUE(Process::waitForText(log, "ethertype Unknown (0x88b5)", kOutputTimeout)) << fileText(log);
    }
    // The change waits for the kernel's lock of all links, which other tests' namespaces hold at times on a loaded
    // machine, so the capture's time runs from the moment the change is done.
    ASSERT_TRUE(pair_->run(pair_->local(), row.command(*pair_)).ok());
    const auto before = std::chrono::steady_clock::now();
    int status = 0;
    rusage usage{};
    pid_t ended = 0;
    while ((ended = wait4(capture, &status, WNOHANG, &usage)) == 0 &&
           std::chrono::steady_clock::now() - before < std::chrono::seconds(5)) {
        Process::waitForText(log, "never printed", std::chrono::milliseconds(20));
    }
    const auto took = std::chrono::steady_clock::now() - before;
    if (ended != capture) pair_->stop(capture);
    ASSERT_EQ(ended, capture) << "still capturing 5 s later: " << fileText(log);
    pair_->stop(capture);  // forgets the child that ended
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitFailure);
    const std::vector<std::string> output = lines(fileText(log));
    ASSERT_GE(output.size(), 3u) << fileText(log);
    const std::string count = std::to_string(frames.size());
    EXPECT_EQ(output[output.size() - 2], count + " frames captured, " + count + " received by filter, 0 dropped by kernel");
    EXPECT_EQ(output.back(), row.ending(pair_->local().iface));
    const double cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(cpuSeconds, 0.5);
    if (row.toFile) {
        EXPECT_EQ(tsharkBytes(pcap).size(), frames.size());
    }
}

std::vector<std::string> deleteLocal(const Netns& pair) { return {"ip", "link", "delete", "dev", pair.local().iface}; }

std::vector<std::string> takeLocalDown(const Netns& pair) { return {"ip", "link", "set", "dev", pair.local().iface, "down"}; }

// The kernel takes a deleted adapter down before it removes it: the deletions must not read as "went down".
const GoneRow kGoneRows[] = {
    {"DeletedWhileShowingLines", false, deleteLocal, false},
    {"DeletedWhileWritingAFile", true, deleteLocal, false},
    {"MovedToAnotherNamespace", false,
     [](const Netns& pair) {
         return std::vector<std::string>{"ip", "link", "set", "dev", pair.local().iface, "netns", pair.peer().ns,
                                         "name", "moved0"};
     },
     false},
    {"TakenDownWhileWritingAFile", true, takeLocalDown, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureAdapterGone, ::testing::ValuesIn(kGoneRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The kernel's count of promiscuous users of the local end, as `ip -d link` shows it; -1 unread.
int localPromiscuity(const Netns& pair) {
    const ProcessResult shown = pair.run(pair.local(), {"ip", "-d", "link", "show", "dev", pair.local().iface});
    const std::string key = " promiscuity ";
    const std::size_t at = shown.out.find(key);
    return shown.ok() && at != std::string::npos ? std::atoi(shown.out.c_str() + at + key.size()) : -1;
}

struct PromiscuousRow {
    const char* name;
    std::vector<std::string> options;  // the same for tcpdump and for the capture
    int usersDuring;                   // tcpdump's and the capture's
    bool addressedOnly;                // of tcpdump's frames, only those an adapter's own filter passes
};

// The frames addressed to the station of mac: to it, or to a group (broadcast, multicast).
std::vector<Frame> addressedTo(const std::vector<Frame>& frames, const std::string& mac) {
    std::vector<Frame> kept;
    for (const Frame& frame : frames) {
        char text[sizeof "00:00:00:00:00:00"] = "";
        if (frame.size() >= 6) {
            std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", frame[0] & 0xFF, frame[1] & 0xFF,
                          frame[2] & 0xFF, frame[3] & 0xFF, frame[4] & 0xFF, frame[5] & 0xFF);
        }
        if (frame.size() >= 6 && ((frame[0] & 0x01) != 0 || text == mac)) kept.push_back(frame);
    }
    return kept;
}

class CapturePromiscuous : public CaptureLive, public ::testing::WithParamInterface<PromiscuousRow> {};

// Beside tcpdump with the same option, the capture takes the same frames of the mix (most are addressed to other
// stations) and the adapter is promiscuous as long as the capture runs and not after. A veth passes up every frame
// whatever its filter, so tcpdump -p there sees them all; the capture with -p takes those a real adapter's own filter
// passes.
TEST_P(CapturePromiscuous, TakesWhatTcpdumpTakesAndLeavesTheAdapterAsItWas) {
    const PromiscuousRow& row = GetParam();
    const std::string seen = directory_.file("tcpdump.pcap");
    const std::string pcap = directory_.file("capture.pcap");
    const std::string log = directory_.file("capture.log");
    const pid_t tcpdump = pair_->startCapture(pair_->local(), seen, "", wholeFrames(row.options));
    ASSERT_GT(tcpdump, 0);
    std::vector<std::string> arguments = {"-w", pcap};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    const pid_t capture = startCapture(arguments, log);
    ASSERT_GT(capture, 0) << fileText(log);
    EXPECT_EQ(localPromiscuity(*pair_), row.usersDuring);
    const ProcessResult sent = replayFromPeer(mixed_);
    ASSERT_EQ(sent.exitCode, kExitSuccess) << sent.describe();
    const std::size_t whole = wholeFileSize(replayable());
    awaitFileSize(seen, whole);
    EXPECT_EQ(pair_->stop(capture), kExitSuccess) << fileText(log);
    pair_->stop(tcpdump);
    EXPECT_EQ(localPromiscuity(*pair_), 0);
    const std::vector<Frame> all = tsharkBytes(seen);
    const std::vector<Frame> expected = row.addressedOnly ? addressedTo(all, pair_->local().mac) : all;
    EXPECT_EQ(all.size(), replayable().size());
    EXPECT_EQ(tsharkBytes(pcap), expected);
    EXPECT_TRUE(row.addressedOnly ? expected.size() < all.size() : expected.size() == all.size())
        << "the mix has frames for other stations";
}

const PromiscuousRow kPromiscuousRows[] = {
    {"Promiscuous", {}, 2, false},
    {"NotPromiscuous", {"-p"}, 0, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, CapturePromiscuous, ::testing::ValuesIn(kPromiscuousRows),
                         [](const auto& info) { return std::string(info.param.name); });

// tcpdump -D's lines of the Ethernet interfaces that `ip -o link` shows in the end's namespace, numbered again from 1
// in tcpdump's order.
std::string tcpdumpEthernetLines(const Netns& pair, const Netns::End& end) {
    const ProcessResult links = pair.run(end, {"ip", "-o", "link", "show"});
    std::vector<std::string> ethernet;
    std::istringstream linkLines(links.out);
    for (std::string line; std::getline(linkLines, line);) {
        if (line.find(" link/ether ") == std::string::npos) continue;
        const std::size_t start = line.find(": ") + 2;
        ethernet.push_back(line.substr(start, line.find_first_of("@:", start) - start));
    }
    const ProcessResult listed = pair.run(end, {"tcpdump", "-D"});
    std::istringstream lines(listed.out);
    std::string kept;
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t dot = line.find('.');
        const std::string rest = dot == std::string::npos ? "" : line.substr(dot + 1);
        const std::string name = rest.substr(0, rest.find(' '));
        if (std::find(ethernet.begin(), ethernet.end(), name) == ethernet.end()) continue;
        kept += std::to_string(++number) + "." + rest + "\n";
    }
    return kept;
}

// The adapter list (capture -D, adapters) is tcpdump -D's for the Ethernet adapters, byte for byte: an adapter up with a link, one up
// without a carrier, one down.
TEST_F(CaptureLive, TheAdapterListIsTcpdumpsForTheEthernetAdapters) {
    const Netns::End& end = pair_->local();
    ASSERT_TRUE(pair_->run(end, {"ip", "link", "add", "xa", "type", "veth", "peer", "name", "xb"}).ok());
    ASSERT_TRUE(pair_->run(end, {"ip", "link", "set", "xa", "up"}).ok());
    ASSERT_TRUE(pair_->run(end, {"ip", "link", "set", "lo", "up"}).ok());
    const std::string expected = tcpdumpEthernetLines(*pair_, end);
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 3) << expected;
    for (const std::vector<std::string>& command : {std::vector<std::string>{"capture", "-D"},
                                                    std::vector<std::string>{"adapters"}}) {
        const ProcessResult listed = pair_->run(end, tool(command), kToolTimeout);
        EXPECT_EQ(listed.exitCode, kExitSuccess) << listed.describe();
        EXPECT_EQ(listed.out, expected) << command[0];
    }
}

}  // namespace
