// `duzaviv capture -r` and `-w` beside tcpdump and tshark reading and writing the same files. No adapter is used.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../wire/GoldenFrames.h"
#include "MixedFrames.h"
#include "PcapngBuilder.h"
#include "Process.h"
#include "TempDir.h"
#include "Tshark.h"

namespace {

using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::TempDir;
using testing_support::Tshark;
using tool_testing::Frame;
using tool_testing::lines;
using tool_testing::tsharkBytes;
using tool_testing::MixedFrame;

constexpr std::chrono::milliseconds kTimeout{30000};
constexpr std::uint64_t kBaseNs = 1700000000123456789ull;
// A step of a millisecond and a nanosecond: every digit of a nanosecond time stamp changes.
constexpr std::uint64_t kStepNs = 1000001;

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) result.push_back(word);
    return result;
}

ProcessResult duzaviv(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {DUZAVIV_TOOL, "capture"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Process::run(argv, kTimeout);
}

ProcessResult tcpdump(const std::vector<std::string>& arguments) {
    // -S: sequence numbers as they are on the wire, as duzaviv shows them.
    std::vector<std::string> argv = {"tcpdump", "-n", "-S"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Process::run(argv, kTimeout);
}

std::vector<MixedFrame> framesWhere(bool sameLine) {
    std::vector<MixedFrame> chosen;
    for (const MixedFrame& frame : tool_testing::mixedFrames()) {
        if (frame.sameLineAsTcpdump == sameLine) chosen.push_back(frame);
    }
    return chosen;
}

class CaptureFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Process::isInPath("tcpdump")) GTEST_SKIP() << "tcpdump is not installed (apt-get install tcpdump)";
        tool_testing::writeMixedPcap(mixed_, framesWhere(true), kBaseNs, true, kStepNs);
    }

    TempDir directory_;
    const std::string mixed_ = directory_.file("mixed.pcap");
};

struct StyleRow {
    const char* name;
    std::vector<std::string> options;
};

class CaptureLines : public CaptureFile, public ::testing::WithParamInterface<StyleRow> {};

void expectSameLines(const ProcessResult& ours, const ProcessResult& theirs, bool noneExpected = false) {
    ASSERT_EQ(ours.exitCode, 0) << ours.describe();
    ASSERT_EQ(theirs.exitCode, 0) << theirs.describe();
    const std::vector<std::string> expected = lines(theirs.out);
    const std::vector<std::string> got = lines(ours.out);
    ASSERT_EQ(expected.empty(), noneExpected) << theirs.describe();
    for (std::size_t i = 0; i < expected.size() || i < got.size(); ++i) {
        EXPECT_EQ(i < got.size() ? got[i] : "(none)", i < expected.size() ? expected[i] : "(none)") << "line " << i;
    }
}

TEST_P(CaptureLines, ReadingAFileShowsWhatTcpdumpShows) {
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {"-r", mixed_});
    expectSameLines(duzaviv(arguments), tcpdump(arguments));
}

const StyleRow kStyleRows[] = {
    {"Default", {}},
    {"LinkHeader", {"-e"}},
    {"Quiet", {"-q"}},
    {"QuietLinkHeader", {"-q", "-e"}},
    {"Hex", {"-x"}},
    {"HexAndASCII", {"-X"}},
    {"HexOfWholeFrames", {"-e", "-xx"}},
    {"HexAndASCIIOfWholeFrames", {"-XX"}},
    {"NanosecondTimes", {"--time-stamp-precision=nano"}},
    {"Count", {"-c", "5"}},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureLines, ::testing::ValuesIn(kStyleRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureFile, An8023FrameShowsItsLengthAndBytes) {
    const std::string path = directory_.file("8023.pcap");
    tool_testing::writeMixedPcap(path, framesWhere(false), kBaseNs);
    const ProcessResult result = duzaviv({"-r", path});
    ASSERT_EQ(result.exitCode, 0) << result.describe();
    const std::vector<std::string> got = lines(result.out);
    ASSERT_EQ(got.size(), 4u) << result.out;
    EXPECT_EQ(got[0].substr(got[0].find(' ') + 1), "02:00:c6:13:00:01 > 01:80:c2:00:00:00, 802.3, length 38: ");
    EXPECT_EQ(got[1], "\t0x0000:  4242 0300 0000 0000 0000 0000 0000 0000  BB..............");
}

struct FilterRow {
    const char* name;
    const char* expression;
    bool nothing = false;  // no frame of the mix matches
};

class CaptureFilter : public CaptureFile, public ::testing::WithParamInterface<FilterRow> {};

// The same lines mean the same frames, in the same order: the filter let through exactly what tcpdump's did.
TEST_P(CaptureFilter, LetsThroughWhatTcpdumpLetsThrough) {
    const std::vector<std::string> expression = words(GetParam().expression);
    std::vector<std::string> arguments = {"-r", mixed_};
    arguments.insert(arguments.end(), expression.begin(), expression.end());
    const ProcessResult theirs = tcpdump(arguments);
    expectSameLines(duzaviv(arguments), theirs, GetParam().nothing);
}

const FilterRow kFilterRows[] = {
    {"Host", "host 198.19.200.1"},
    {"SourceHost", "src host 198.19.200.2"},
    {"Net", "net 198.19.5.0/24"},
    {"Port", "port 6000"},
    {"DestinationPort", "dst port 7777"},
    {"PortRange", "portrange 5000-6000"},
    {"UDP", "udp"},
    {"TCP", "tcp"},
    {"ICMP", "icmp"},
    {"ARP", "arp"},
    {"IPv6", "ip6"},
    {"ICMPv6", "icmp6"},
    {"Proto", "ip proto 253"},
    {"EtherProto", "ether proto 0x88b5"},
    {"EtherHost", "ether src 02:00:c6:13:00:02"},
    {"Broadcast", "ether broadcast"},
    {"VLAN", "vlan"},
    {"VLANId", "vlan 10"},
    {"VLANAndUDP", "vlan and udp"},
    {"AndOr", "icmp or arp"},
    {"AndNot", "udp and not port 6000"},
    {"NotIP", "not ip"},
    {"Grouped", "host 198.19.200.2 and ( tcp or icmp )"},
    {"TCPFlags", "tcp[tcpflags] & tcp-syn != 0"},
    {"Fragments", "ip[6:2] & 0x3fff != 0"},
    {"Greater", "greater 90"},
    {"Nothing", "host 198.19.99.99", true},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureFilter, ::testing::ValuesIn(kFilterRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureFile, ABadExpressionIsOneLineWithLibpcapsReason) {
    const ProcessResult result = duzaviv({"-r", mixed_, "hostt", "198.18.0.1"});
    EXPECT_EQ(result.exitCode, 2) << result.describe();
    EXPECT_EQ(result.out, "");
    ASSERT_EQ(lines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("duzaviv: bad filter expression 'hostt 198.18.0.1': ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("syntax error"), std::string::npos) << result.err;
}

struct CopyRow {
    const char* name;
    bool nanoseconds;
    bool toStandardOutput;
    const char* fileName = "copy.pcap";
    std::vector<std::string> format = {};
    bool pcapng = false;  // pcapng keeps nanoseconds whatever the precision
};

class CaptureCopy : public CaptureFile, public ::testing::WithParamInterface<CopyRow> {};

// tshark reads what -w wrote, to a file or through a pipe, with every frame's bytes and time.
TEST_P(CaptureCopy, TsharkReadsEveryFrameWithItsBytesAndTime) {
    const CopyRow& row = GetParam();
    const std::string copy = directory_.file(row.fileName);
    std::vector<std::string> arguments = {"-r", mixed_, "-w", row.toStandardOutput ? "-" : copy};
    if (row.nanoseconds) arguments.push_back("--time-stamp-precision=nano");
    arguments.insert(arguments.end(), row.format.begin(), row.format.end());
    const ProcessResult result = duzaviv(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.describe();
    if (row.toStandardOutput) {
        std::FILE* file = std::fopen(copy.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(result.out.data(), 1, result.out.size(), file);
        std::fclose(file);
    } else {
        EXPECT_EQ(result.out, "");
    }
    const std::vector<MixedFrame> frames = framesWhere(true);
    const ProcessResult format = Process::run({"capinfos", "-t", copy}, kTimeout);
    EXPECT_EQ(format.out.find("pcapng") != std::string::npos, row.pcapng) << format.describe();
    const std::vector<Frame> bytes = tsharkBytes(copy);
    ASSERT_EQ(bytes.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(bytes[i], frames[i].bytes) << frames[i].name;
    const auto rows = Tshark::fields(copy, {"frame.time_epoch", "frame.len"});
    ASSERT_EQ(rows.size(), frames.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint64_t timeNs = kBaseNs + i * kStepNs;
        const std::uint64_t shown = row.nanoseconds || row.pcapng ? timeNs : timeNs / 1000 * 1000;
        char expected[32];
        std::snprintf(expected, sizeof expected, "%llu.%09llu", static_cast<unsigned long long>(shown / 1000000000),
                      static_cast<unsigned long long>(shown % 1000000000));
        EXPECT_EQ(rows[i].at("frame.time_epoch"), expected) << frames[i].name;
    }
}

const CopyRow kCopyRows[] = {
    {"Microseconds", false, false},
    {"Nanoseconds", true, false},
    {"MicrosecondsToStandardOutput", false, true},
    {"NanosecondsToStandardOutput", true, true},
    {"PcapngByItsName", false, false, "copy.pcapng", {}, true},
    {"PcapngAsked", false, false, "copy.ng", {"--pcapng"}, true},
    {"PcapngToStandardOutput", false, true, "copy.ng", {"--pcapng"}, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureCopy, ::testing::ValuesIn(kCopyRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureFile, ASnapshotLengthKeepsTheFirstBytesAndTheWholeLength) {
    const std::string copy = directory_.file("short.pcap");
    const ProcessResult result = duzaviv({"-r", mixed_, "-w", copy, "-s", "40", "icmp"});
    ASSERT_EQ(result.exitCode, 0) << result.describe();
    const auto rows = Tshark::fields(copy, {"frame.cap_len", "frame.len"});
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        EXPECT_EQ(row.at("frame.cap_len"), "40");
        EXPECT_GT(std::stoi(row.at("frame.len")), 40);
    }
}

TEST_F(CaptureFile, AFileThatIsNotPcapIsOneLine) {
    const std::string path = directory_.file("text.pcap");
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("this is not a capture, only some text that is long enough\n", file);
    std::fclose(file);
    const ProcessResult result = duzaviv({"-r", path});
    EXPECT_EQ(result.exitCode, 2) << result.describe();
    EXPECT_EQ(result.err, "duzaviv: '" + path + "' is not a pcap file\n");
}

TEST_F(CaptureFile, AFileCutShortShowsItsWholeFramesAndSaysSo) {
    const std::string path = directory_.file("cut.pcap");
    tool_testing::writeMixedPcap(path, framesWhere(true), kBaseNs);
    std::FILE* file = std::fopen(path.c_str(), "r+");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    ASSERT_EQ(truncate(path.c_str(), size - 3), 0);
    const ProcessResult result = duzaviv({"-r", path});
    EXPECT_EQ(result.exitCode, 2) << result.describe();
    EXPECT_EQ(lines(result.out).size(), framesWhere(true).size() - 1) << result.out;
    EXPECT_NE(result.err.find("is cut short in record " + std::to_string(framesWhere(true).size())),
              std::string::npos)
        << result.err;
}

struct PcapngRow {
    const char* name;
    std::vector<std::string> options;
    bool standardInput;
};

class CapturePcapng : public CaptureFile, public ::testing::WithParamInterface<PcapngRow> {};

// tshark's copy of the mix in its own format, shown by both tools.
TEST_P(CapturePcapng, ShowsWhatTcpdumpShowsOfTheSameFile) {
    std::string reason;
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    const std::string nano = directory_.file("nano.pcap");
    tool_testing::writeMixedPcap(nano, framesWhere(true), kBaseNs, true, kStepNs);
    const std::string copy = directory_.file("copy.pcapng");
    const ProcessResult converted = Process::run({"tshark", "-r", nano, "-F", "pcapng", "-w", copy}, kTimeout);
    ASSERT_EQ(converted.exitCode, 0) << converted.describe();
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {"-r", copy});
    const ProcessResult theirs = tcpdump(arguments);
    if (!GetParam().standardInput) {
        expectSameLines(duzaviv(arguments), theirs);
        return;
    }
    std::string command = std::string("cat '") + copy + "' | '" + DUZAVIV_TOOL + "' capture -r -";
    for (const std::string& option : GetParam().options) command += " '" + option + "'";
    expectSameLines(Process::run({"sh", "-c", command}, kTimeout), theirs);
}

const PcapngRow kPcapngRows[] = {
    {"File", {}, false},
    {"NanosecondTimes", {"--time-stamp-precision=nano"}, false},
    {"LinkHeaderAndHex", {"-e", "-xx"}, false},
    {"Expression", {"udp", "or", "arp"}, false},
    {"StandardInput", {}, true},
    {"StandardInputWithExpression", {"tcp"}, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, CapturePcapng, ::testing::ValuesIn(kPcapngRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureFile, FramesOfOtherLinkTypesArePassedOverAndCounted) {
    const std::string path = directory_.file("raw.pcapng");
    const Frame echo(golden::kEchoReply, golden::kEchoReply + sizeof golden::kEchoReply);
    tool_testing::PcapngBuilder file;
    file.section(false)
        .interface(101, 0)  // raw IP
        .interface(1, 0)
        .enhancedPacket(0, 1, Frame(echo.begin() + 14, echo.end()))
        .enhancedPacket(1, 2, echo)
        .enhancedPacket(0, 3, Frame(echo.begin() + 14, echo.end()));
    ASSERT_TRUE(file.store(path));
    const ProcessResult result = duzaviv({"-r", path});
    ASSERT_EQ(result.exitCode, 0) << result.describe();
    EXPECT_EQ(lines(result.out).size(), 1u) << result.out;
    EXPECT_NE(result.out.find("ICMP echo reply"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("duzaviv: passed over 2 frames of interfaces that are not Ethernet\n"),
              std::string::npos)
        << result.err;
}

TEST_F(CaptureFile, ADamagedPcapngFileShowsItsWholeFramesAndNamesTheDamage) {
    const std::string path = directory_.file("damaged.pcapng");
    const Frame echo(golden::kEchoReply, golden::kEchoReply + sizeof golden::kEchoReply);
    tool_testing::PcapngBuilder file;
    file.section(true).interface(1, 0).enhancedPacket(0, 1, echo).enhancedPacket(0, 2, echo);
    file.bytes()[file.lastBlock() + 23] = 0xF0;  // the captured length, big-endian: 240 bytes
    ASSERT_TRUE(file.store(path));
    const ProcessResult result = duzaviv({"-r", path});
    EXPECT_EQ(result.exitCode, 2) << result.describe();
    EXPECT_EQ(lines(result.out).size(), 1u) << result.out;
    EXPECT_NE(result.err.find("duzaviv: '" + path + "' has a damaged enhanced packet block at byte " +
                              std::to_string(file.lastBlock()) + ": its frame of 240 bytes is longer than the block\n"),
              std::string::npos)
        << result.err;
}

}  // namespace
