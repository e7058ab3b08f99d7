// `duzaviv capture -r` and `-w` beside tcpdump and tshark reading and writing the same files. No adapter is used.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../wire/GoldenFrames.h"
#include "MixedFrames.h"
#include "PcapngBuilder.h"
#include "PcapWriter.h"
#include "Process.h"
#include "TempDir.h"
#include "Tshark.h"
#include "TableRows.h"

namespace {

using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::TempDir;
using testing_support::Tshark;
using tool_testing::Frame;
using tool_testing::lines;
using tool_testing::tsharkBytes;
using tool_testing::MixedFrame;

// Handed to the process runs in these tests and to the wait for the readers that are fed through
// pipes.
constexpr std::chrono::milliseconds kTimeout{30000};
// The fraction of this second, .123456789, has nine nonzero digits, so a time cut to microseconds
// (.123456) can be told from one that kept its nanoseconds.
constexpr std::uint64_t kBaseNs = 1700000000123456789ull;
// A step of a millisecond and a nanosecond: every digit of a nanosecond time stamp changes.
constexpr std::uint64_t kStepNs = 1000001;

// Splits at runs of white space and knows no quoting, so each word becomes one argument. Empty
// text gives an empty list.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) result.push_back(word);
    return result;
}

// Runs the tool directly and not through a shell, so parentheses, ampersands and brackets in a
// filter reach it as they are written.
ProcessResult duzaviv(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {DUZAVIV_TOOL, "capture"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Process::run(argv, kTimeout);
}

// Takes the same arguments as duzaviv() above, so a test can build one list and hand it to both.
// The two fixed options come first, ahead of whatever the test passes.
ProcessResult tcpdump(const std::vector<std::string>& arguments) {
    // -S: sequence numbers as they are on the wire, as duzaviv shows them.
    std::vector<std::string> argv = {"tcpdump", "-n", "-S"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Process::run(argv, kTimeout);
}

// Picks one half of the mix and keeps its order. Tests call this again to learn what a file should
// hold and match frames by index, so the result must be the same at each call.
std::vector<MixedFrame> framesWhere(bool sameLine) {
    std::vector<MixedFrame> chosen;
    for (const MixedFrame& frame : tool_testing::mixedFrames()) {
        if (frame.sameLineAsTcpdump == sameLine) chosen.push_back(frame);
    }
    return chosen;
}

// The base of the tests that read the mix. The members' order matters: directory_ is declared
// before mixed_, whose initialiser asks it for a path. A derived fixture with a SetUp of its own
// has to call this one and then look at IsSkipped(), because GTEST_SKIP returns from this function
// alone.
class CaptureFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Process::isInPath("tcpdump")) GTEST_SKIP() << "tcpdump is not installed (apt-get install tcpdump)";
        // Frame i is stamped kBaseNs + i * kStepNs, which the copy test works out again to check
        // times. Only the frames that both tools show alike go in, and the rest have a test of
        // their own.
        tool_testing::writeMixedPcap(mixed_, framesWhere(true), kBaseNs, true, kStepNs);
    }

    TempDir directory_;
    const std::string mixed_ = directory_.file("mixed.pcap");
};

// A row's options go to both tools as they stand. They may end in filter words, as in {"-v",
// "not", "ip6"}.
struct StyleRow {
    const char* name;
    std::vector<std::string> options;
};

// gtest finds this overload through the row's namespace when it prints a parameter, so it has to
// stay beside the type. Without it gtest would dump the row as raw bytes.
void PrintTo(const StyleRow& row, std::ostream* out) { table_rows::printName(row, out); }

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in next to the one CaptureFile already has.
class CaptureLines : public CaptureFile, public ::testing::WithParamInterface<StyleRow> {};

// Compares the two outputs line by line, so a failure names the first line that differs and not a
// whole dump. The ASSERTs return from this helper only, so a caller's later statements would still
// run.
void expectSameLines(const ProcessResult& ours, const ProcessResult& theirs, bool noneExpected = false) {
    ASSERT_EQ(ours.exitCode, 0) << ours.describe();
    ASSERT_EQ(theirs.exitCode, 0) << theirs.describe();
    const std::vector<std::string> expected = lines(theirs.out);
    const std::vector<std::string> got = lines(ours.out);
    // Two empty outputs would compare equal, so tcpdump's output must be empty exactly when the
    // caller says so. This keeps a row from passing because neither tool printed a frame.
    ASSERT_EQ(expected.empty(), noneExpected) << theirs.describe();
    for (std::size_t i = 0; i < expected.size() || i < got.size(); ++i) {
        EXPECT_EQ(i < got.size() ? got[i] : "(none)", i < expected.size() ? expected[i] : "(none)") << "line " << i;
    }
}

// The row's options come before -r, so a row with filter words puts them ahead of the file name,
// and both tools must accept them there.
TEST_P(CaptureLines, ReadingAFileShowsWhatTcpdumpShows) {
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {"-r", mixed_});
    expectSameLines(duzaviv(arguments), tcpdump(arguments));
}

// Names become part of the gtest names, so each must be unique in the table and hold only letters
// and digits.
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
    // -v shows the IPv4 header's fields, the checksums tcpdump -v checks and the datagram an ICMP error quotes.
    {"VerboseIPv4", {"-v", "not", "ip6"}},
    {"VerboseIPv4LinkHeader", {"-v", "-e", "not", "ip6"}},
    {"VerboseIPv6", {"-v", "ip6"}},
    // -vv checks UDP's checksum over IPv4 too.
    {"VeryVerbose", {"-vv"}},
    {"VeryVerboseLinkHeader", {"-vv", "-e"}},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureLines, ::testing::ValuesIn(kStyleRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The frames of verbose-frames.pcap (made by verbose-frames.py beside it), in their order in the file: IPv4 options,
// IPv6 headers and extension headers, checksums right and wrong, neighbour discovery and MLD, ICMP errors quoting cut
// datagrams, headers the capture cut or their senders made wrong.
const char* const kVerboseFrames[] = {
    "IPv6FlowLabel",
    "IPv6ClassAndFlowLabel",
    "IPv6UDPBadSum",
    "IPv6UDPZeroSum",
    "IPv6TCP",
    "IPv6TCPBadSum",
    "IPv6Echo",
    "IPv6EchoBadSum",
    "IPv6HopByHop",
    "IPv6HopByHopPad1",
    "IPv6DestinationOptions",
    "IPv6FirstFragment",
    "IPv6LaterFragment",
    "IPv6NoNextHeader",
    "IPv6Solicitation",
    "IPv6SolicitationWithMTU",
    "IPv6SolicitationBare",
    "IPv6Advertisement",
    "IPv6AdvertisementSolicited",
    "IPv6MLDReport",
    "IPv6RouterSolicitation",
    "IPv6RouterAdvertisement",
    "IPv6RouterAdvertisementFlags",
    "IPv6RouterAdvertisementForEver",
    "IPv6Redirect",
    "IPv6MLDv2ReportWithSources",
    "IPv6MLDv2QuerySuppressed",
    "IPv6MLDv2QueryLongDelay",
    "IPv6HeaderCut",
    "IPv4OptionsNopEol",
    "IPv4RecordRouteEmpty",
    "IPv4RecordRouteHalf",
    "IPv4RecordRouteFull",
    "IPv4RecordRouteTooShort",
    "IPv4LooseSourceRoute",
    "IPv4StrictSourceRoute",
    "IPv4TimestampsOnly",
    "IPv4TimestampsAndAddresses",
    "IPv4TimestampsPrespecified",
    "IPv4TimestampsOverflowed",
    "IPv4TimestampBadType",
    "IPv4RouterAlert",
    "IPv4RouterAlertValue",
    "IPv4RouterAlertBadLength",
    "IPv4Security",
    "IPv4UnknownOption",
    "IPv4UnknownOptionTooShort",
    "IPv4OptionPastTheHeader",
    "IPv4OptionsAndBadHeaderSum",
    "IPv4UDP",
    "IPv4UDPBadSum",
    "IPv4UDPZeroSum",
    "IPv4TCP",
    "IPv4HeaderCut",
    "IPv4Echo",
    "RoutingSegments",
    "RoutingSegmentsTagged",
    "RoutingSource",
    "RoutingLowPower",
    "RoutingUnknownType",
    "UnreachableQuotingCutUDP",
    "TimeExceededQuotingCutTCP",
    "UnreachableQuotingCutIP",
    "IPv6UnreachableQuotingCutUDP",
    "IPv6TimeExceededQuotingCutTCP",
    "IPv6UnreachableUnknownCode",
    "IPv6UnreachableQuotingCutPorts",
    "IPv6TooBigQuotingCutIPv6",
    "UDPLongerThanItsDatagram",
    "TCPHeaderTooShort",
    "TCPHeaderTooLong",
    "HopByHopOptionPastItsHeader",
    "DestinationOptionPastItsHeader",
    "HopByHopRouterAlertBadLength",
    "HopByHopUnknownOption",
    "HopByHopNotFirst",
    "RoutingUnknownTypeCut",
    "RoutingSourceCut",
    "RoutingSourceCutBeforeSegments",
    "RoutingThenNoNextHeader",
    "RoutingOddLength",
    "IPv6UnknownType",
    "IPv6MtraceResponse",
    "IPv6HomeAgentDiscovery",
    "IPv6ParameterProblemUnknownCode",
    "IPv6ParameterProblemQuotingCutIPv6",
    "ParameterProblemWithCode",
    "IPv6RouterAdvertisementLongLinkAddress",
    "IPv4RecordRouteNoPointer",
    "IPv4RecordRouteUnalignedPointer",
    "IPv4RecordRoutePointerPastTheEnd",
    "IPv4TimestampPointerTooSmall",
    "IPv4TimestampPointerPastTheEnd",
    "MLDv2ReportTooFewSources",
    "MLDv2ReportTooFewGroups",
    "RouterSolicitationUnknownOption",
    "RouterSolicitationLongMTUOption",
    "RouterSolicitationEmptyOption",
    "RouterSolicitationOptionPastTheEnd",
    "RouterAdvertisementIPv6Only",
    "RouterSolicitationRedirectedHeader",
    "RouterSolicitationDNSServers",
    "RouterSolicitationNoDNSServers",
    "UDPCutBeforeItsPorts",
    "TCPCutBeforeItsPorts",
    "ParameterProblemQuotingCutIP",
    "ParameterProblemQuotingLessThanAWord",
    "MLDv2ReportUnknownRecordType",
    "IPv4RouterAlertLong",
    "RouterSolicitationShortPrefixOption",
    "RouterSolicitationShortPrefixOptionCut",
    "RouterSolicitationRedirectedHeaderOneUnit",
    "UDPShorterThanItsHeader",
    "UDPShorterThanItsHeaderAfterDestinationOptions",
    "UDPCutBeforeItsPortsAfterHopByHop",
    "TCPCutBeforeItsPortsAfterHopByHop",
    "TCPCutBeforeItsPortsAfterFragment",
    "RPLSolicitation",
    "RPLInformation",
    "RPLInformationEveryFlag",
    "RPLInformationTooShort",
    "RPLInformationOptionPastTheEnd",
    "RPLInformationOptionCutBeforeItsLength",
    "RPLAdvertisement",
    "RPLAdvertisementWithoutItsDODAG",
    "RPLAdvertisementCut",
    "RPLAcknowledgement",
    "RPLAcknowledgementWithoutItsDODAG",
    "RPLAcknowledgementCut",
    "RPLSecured",
    "RPLUnknownCode",
    "NodeQueryNoop",
    "NodeQueryNoopWithASubject",
    "NodeQueryNameOfAnAddress",
    "NodeQueryNameOfAName",
    "NodeQueryNameOfAnIPv4Address",
    "NodeQueryAddressesEveryFlag",
    "NodeQueryAddressesNoFlags",
    "NodeQueryUnknownType",
    "NodeQuerySubjectTooLong",
    "NodeQuerySubjectCut",
    "NodeQueryNameUnterminated",
    "NodeQueryNameLabelPastTheEnd",
    "NodeQueryNameOfNoLabels",
    "NodeQueryNoSubject",
    "NodeQueryUnknownSubject",
    "NodeQueryCut",
    "NodeReplyName",
    "NodeReplyAddresses",
    "NodeReplyNoop",
    "NodeReplyRefused",
    "NodeReplyUnknownCode",
    "NodeReplyNameCut",
    "NodeReplyUnknownType",
    "NodeReplyCut",
    "RenumberingCommand",
    "RenumberingCommandWithAUsePrefix",
    "RenumberingUsePrefixPastItsPart",
    "RenumberingCommandUnknownOperation",
    "RenumberingCommandTwoMatches",
    "RenumberingCommandWithoutAMatch",
    "RenumberingCommandMatchCut",
    "RenumberingResult",
    "RenumberingReset",
    "RenumberingUnknownCode",
    "RenumberingCut",
    "RPLCutBeforeItsChecksum",
    "RPLCutAfterItsType",
    "RenumberingCutBeforeItsChecksum",
    "RenumberingCutAfterItsType",
    "NodeQueryCutBeforeItsChecksum",
    "NodeQueryCutAfterItsType",
    "NodeReplyCutAfterItsType",
    "EthernetHeaderCut",
};

// Each frame's lines, a frame's first line beginning with its time stamp and the lines after it indented.
std::vector<std::string> framesOf(const std::string& text) {
    // Turns the output into one string per frame, so that an index into the result is the frame's
    // place in the file. With "-v", a header line and the indented line under it become a single
    // entry joined by a newline.
    std::vector<std::string> frames;
    for (const std::string& line : lines(text)) {
        // The first line opens a frame even if it is indented, so back() below is never called on
        // an empty vector. An empty line is taken as part of the frame before it.
        if (frames.empty() || (!line.empty() && line[0] != '\t' && line[0] != ' ')) {
            frames.push_back(line);
        } else {
            frames.back() += "\n" + line;
        }
    }
    return frames;
}

// The position in this list is the style index: the frames stored for kVerbosities[2] are those of
// the "-vv" run.
const std::vector<std::string> kVerbosities[] = {{}, {"-v"}, {"-vv"}, {"-v", "-e"}};

// Runs each tool once per verbosity over the whole file, 8 processes in all, and keeps the frames
// split apart. Each row then only looks up its own frame, where running the tools per row would
// start 8 processes for every frame name.
class VerboseLines : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        // Leaves both stores empty when tcpdump is absent. SetUp makes the same check and skips
        // each row, so no test body reaches the empty stores.
        if (!Process::isInPath("tcpdump")) return;
        const std::string file = DUZAVIV_SOURCE_DIR "/tests/tool/verbose-frames.pcap";
        for (const std::vector<std::string>& style : kVerbosities) {
            std::vector<std::string> arguments = style;
            arguments.insert(arguments.end(), {"-r", file});
            const ProcessResult ours = duzaviv(arguments);
            const ProcessResult theirs = tcpdump(arguments);
            // A run that failed still stores an entry, an empty one. That keeps the entries in
            // step with kVerbosities, and the count check in the test then fails for that style.
            ourFrames().push_back(ours.exitCode == 0 ? framesOf(ours.out) : std::vector<std::string>{});
            theirFrames().push_back(theirs.exitCode == 0 ? framesOf(theirs.out) : std::vector<std::string>{});
        }
    }
    void SetUp() override {
        if (!Process::isInPath("tcpdump")) GTEST_SKIP() << "tcpdump is not installed (apt-get install tcpdump)";
    }
    // A static local inside a function is built at its first use, so it does not depend on the
    // order in which static objects are initialised. The reference lets SetUpTestSuite fill the
    // same object the tests read.
    static std::vector<std::vector<std::string>>& ourFrames() {
        static std::vector<std::vector<std::string>> frames;
        return frames;
    }
    static std::vector<std::vector<std::string>>& theirFrames() {
        static std::vector<std::vector<std::string>> frames;
        return frames;
    }
};

// Byte for byte the lines tcpdump -n prints of the frame at its default verbosity, with -v, -vv, and -v -e.
TEST_P(VerboseLines, AreTcpdumps) {
    // The name's place in kVerboseFrames is the frame's place in the file, so the list must follow
    // the file's order: "IPv6UDPBadSum" is entry 2 and is compared with the third frame. The
    // comparison goes through std::string so that it is of the text and not of pointers.
    const std::size_t index = static_cast<std::size_t>(
        std::find_if(std::begin(kVerboseFrames), std::end(kVerboseFrames),
                     [](const char* name) { return std::string(name) == GetParam(); }) -
        std::begin(kVerboseFrames));
    for (std::size_t style = 0; style < ourFrames().size(); ++style) {
        std::string options;
        for (const std::string& option : kVerbosities[style]) options += " " + option;
        // Every frame of the file has a row: a file of more or fewer frames than rows fails every row.
        ASSERT_EQ(theirFrames()[style].size(), std::size(kVerboseFrames)) << "tcpdump" << options;
        // With both counts equal to the number of names, the index is within both vectors on the
        // next line.
        ASSERT_EQ(ourFrames()[style].size(), std::size(kVerboseFrames)) << "duzaviv" << options;
        EXPECT_EQ(ourFrames()[style][index], theirFrames()[style][index]) << "with" << options;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, VerboseLines, ::testing::ValuesIn(kVerboseFrames),
                         [](const auto& info) { return std::string(info.param); });

// Uses the frames of the mix left out of mixed_ because the tools word them differently, so the
// expected text is written here and not taken from tcpdump.
TEST_F(CaptureFile, An8023FrameShowsItsLengthAndBytes) {
    const std::string path = directory_.file("8023.pcap");
    tool_testing::writeMixedPcap(path, framesWhere(false), kBaseNs);
    const ProcessResult result = duzaviv({"-r", path});
    ASSERT_EQ(result.exitCode, 0) << result.describe();
    const std::vector<std::string> got = lines(result.out);
    // One header line and the dump: 38 bytes at 16 to a line take 3 lines (16 + 16 + 6), which
    // makes 4.
    ASSERT_EQ(got.size(), 4u) << result.out;
    // The text up to the first space is the time stamp. It is dropped so that the comparison does
    // not depend on the time zone the tests run in.
    EXPECT_EQ(got[0].substr(got[0].find(' ') + 1), "02:00:c6:13:00:01 > 01:80:c2:00:00:00, 802.3, length 38: ");
    EXPECT_EQ(got[1], "\t0x0000:  4242 0300 0000 0000 0000 0000 0000 0000  BB..............");
}

// Rows that should match some frame leave the last member out and get false.
struct FilterRow {
    const char* name;
    const char* expression;
    bool nothing = false;  // no frame of the mix matches
};

void PrintTo(const FilterRow& row, std::ostream* out) { table_rows::printName(row, out); }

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

// The message must quote the words joined again by one space, though they were passed as two
// arguments. After that prefix only "syntax error" is looked for, since the rest of the reason is
// libpcap's own wording. Nothing may go to standard output, and the exit code is 2.
TEST_F(CaptureFile, ABadExpressionIsOneLineWithLibpcapsReason) {
    const ProcessResult result = duzaviv({"-r", mixed_, "hostt", "198.18.0.1"});
    EXPECT_EQ(result.exitCode, 2) << result.describe();
    EXPECT_EQ(result.out, "");
    ASSERT_EQ(lines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("duzaviv: bad filter expression 'hostt 198.18.0.1': ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("syntax error"), std::string::npos) << result.err;
}

// One way of writing the copy. The last three members have defaults, so the plain pcap rows stop
// after the two flags. For rows that write to standard output, fileName is where the test stores
// what it received.
struct CopyRow {
    const char* name;
    bool nanoseconds;
    bool toStandardOutput;
    const char* fileName = "copy.pcap";
    std::vector<std::string> format = {};
    bool pcapng = false;  // pcapng keeps nanoseconds whatever the precision
};

void PrintTo(const CopyRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CaptureCopy : public CaptureFile, public ::testing::WithParamInterface<CopyRow> {};

// tshark reads what -w wrote, to a file or through a pipe, with every frame's bytes and time.
TEST_P(CaptureCopy, TsharkReadsEveryFrameWithItsBytesAndTime) {
    const CopyRow& row = GetParam();
    const std::string copy = directory_.file(row.fileName);
    // The name "-" sends the capture to standard output. A row that tests the choice of format by
    // file name needs its real path here, as "copy.pcapng" with no format option.
    std::vector<std::string> arguments = {"-r", mixed_, "-w", row.toStandardOutput ? "-" : copy};
    if (row.nanoseconds) arguments.push_back("--time-stamp-precision=nano");
    arguments.insert(arguments.end(), row.format.begin(), row.format.end());
    const ProcessResult result = duzaviv(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.describe();
    // Stores the captured output in a file so that the checks below are the same for both ways.
    // The length is passed along because a capture holds zero bytes, which would end a C string
    // early.
    if (row.toStandardOutput) {
        std::FILE* file = std::fopen(copy.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(result.out.data(), 1, result.out.size(), file);
        std::fclose(file);
    } else {
        // When the frames go to a named file, standard output must stay empty.
        EXPECT_EQ(result.out, "");
    }
    const std::vector<MixedFrame> frames = framesWhere(true);
    // Asks capinfos for the file's type, so the format is judged by an independent reader and not
    // by the file's name. The check works both ways: a plain pcap row fails if pcapng was written.
    const ProcessResult format = Process::run({"capinfos", "-t", copy}, kTimeout);
    EXPECT_EQ(format.out.find("pcapng") != std::string::npos, row.pcapng) << format.describe();
    const std::vector<Frame> bytes = tsharkBytes(copy);
    ASSERT_EQ(bytes.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(bytes[i], frames[i].bytes) << frames[i].name;
    const auto rows = Tshark::fields(copy, {"frame.time_epoch", "frame.len"});
    ASSERT_EQ(rows.size(), frames.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint64_t timeNs = kBaseNs + i * kStepNs;
        // Integer division cuts the last three digits and does not round. Frame 1 has
        // 1700000000124456790 ns: a nanosecond or pcapng copy must show 1700000000.124456790, a
        // microsecond copy 1700000000.124456000.
        const std::uint64_t shown = row.nanoseconds || row.pcapng ? timeNs : timeNs / 1000 * 1000;
        char expected[32];
        // The fraction is padded to nine digits because tshark prints it so, and without the zeros
        // 5000 ns would read as .5000. Ten digits of seconds, the point and nine digits fit the 32
        // bytes with room to spare.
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

// The two lengths must differ: 40 bytes are stored, while the length on the wire stays that of the
// whole frame. The check that rows exist matters, since the loop would pass over an empty file
// without testing anything.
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

// The text is 58 bytes, more than the 24 of a pcap file header, so the file is refused for what it
// holds and not for being too short.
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

// Takes 3 bytes off the end, which leaves the last record's frame incomplete and those before it
// untouched. All but the last frame must still be shown, one line each, with exit code 2. Records
// are counted from 1, so the one named in the message equals the number of frames written.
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

// Options go to both tools, but standardInput changes only how duzaviv gets the file: tcpdump
// reads it by name in either case.
struct PcapngRow {
    const char* name;
    std::vector<std::string> options;
    bool standardInput;
};

void PrintTo(const PcapngRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CapturePcapng : public CaptureFile, public ::testing::WithParamInterface<PcapngRow> {};

// tshark's copy of the mix in its own format, shown by both tools.
TEST_P(CapturePcapng, ShowsWhatTcpdumpShowsOfTheSameFile) {
    std::string reason;
    // The fixture's SetUp looks for tcpdump alone, and this test also needs tshark to make its
    // input.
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
    // The file arrives through a real pipe, which cannot be sought in, so the reader has to manage
    // with a single pass. The shell parses this line, hence the quotes around the paths and around
    // each option.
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

// Interfaces are numbered in the order they are added, so 0 is raw IP and 1 is Ethernet. The raw
// frames are the same echo reply without its 14 bytes of Ethernet header. One line must be shown
// for the frame on interface 1, and the two on interface 0 are counted on standard error with exit
// code 0.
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

// In an enhanced packet block the type, total length and interface take 4 bytes each and the time
// stamp 8, so the captured length is bytes 20 to 23. In a big-endian section byte 23 is its
// lowest, and 0xF0 there makes 240. The change has to come before store(). The first frame is
// still shown, and the message gives the offset of the damaged block.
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

// Frames of 1000 bytes, some 3 MB of them: enough for a few files of a million bytes.
constexpr std::size_t kRotationFrames = 3000;
// With its 16-byte record header a frame takes 1016 bytes of a pcap file, and the whole input is
// 24 + 3000 * 1016 = 3048024 bytes. The file names and frame counts expected in the tables below
// follow from this size, so changing it means working them out again.
constexpr std::size_t kRotationFrameSize = 1000;

// Writes the index into bytes 14 to 17, lowest byte first, so no two frames are alike: frame 300
// holds 2c 01 00 00 there. A frame that is lost, repeated or out of turn then shows up in a
// comparison of bytes.
Frame rotationFrame(std::size_t index) {
    Frame frame(kRotationFrameSize, 0);
    const Frame head = {0x02, 0x00, 0xc6, 0x13, 0x00, 0x02, 0x02, 0x00, 0xc6, 0x13, 0x00, 0x01, 0x88, 0xb5};
    std::copy(head.begin(), head.end(), frame.begin());
    for (std::size_t i = 0; i < 4; ++i) frame[14 + i] = static_cast<std::uint8_t>(index >> (8 * i));
    return frame;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string fileText(const std::string& path) {
    const std::vector<std::uint8_t> bytes = fileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    // readdir gives no particular order, so the names are sorted as text. That puts "out" before
    // "out1", but would put "out10" before "out2", and expected lists must be written in this
    // order. A folder that cannot be opened gives an empty list.
    std::vector<std::string> names;
    if (DIR* directory = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(directory)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The list is taken by value, so the caller's own copy stays free of -Z and can still be given to
// duzaviv.
std::vector<std::string> withRoot(std::vector<std::string> arguments) {
    // Run as root, tcpdump gives up its rights before it opens a rotated file, and then cannot write ours.
    if (geteuid() == 0) arguments.insert(arguments.begin(), {"-Z", "root"});
    return arguments;
}

// The expected files are listed in sorted order, as namesIn() returns them.
struct RotationRow {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> files;  // as tcpdump names them
};

// Writes the numbered frames to one input file and makes a folder for each tool. The tools can
// then use the same file names without overwriting each other, and a folder's listing holds
// nothing but what one tool wrote.
class RotationFiles : public CaptureFile {
protected:
    void SetUp() override {
        CaptureFile::SetUp();
        // The skip in CaptureFile::SetUp ends that function but not this one, so without this line
        // the input would be written for a test that will not run.
        if (IsSkipped()) return;
        testing_support::PcapWriter writer(input_);
        for (std::size_t i = 0; i < kRotationFrames; ++i) writer.write(rotationFrame(i));
        ASSERT_TRUE(writer.close());
        ASSERT_EQ(mkdir(ours_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(theirs_.c_str(), 0755), 0);
    }

    const std::string input_ = directory_.file("rotation.pcap");
    const std::string ours_ = directory_.file("ours");
    const std::string theirs_ = directory_.file("theirs");
};

void PrintTo(const RotationRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CaptureRotation : public RotationFiles, public ::testing::WithParamInterface<RotationRow> {};

// The same names, and files of the same bytes, as tcpdump writes from the same frames.
TEST_P(CaptureRotation, WritesTheFilesTcpdumpWrites) {
    // The output path is element 3, which is replaced below for tcpdump. New arguments therefore
    // have to go after it, as the row's options do.
    std::vector<std::string> arguments = {"-r", input_, "-w", ours_ + "/out"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    const ProcessResult ours = duzaviv(arguments);
    ASSERT_EQ(ours.exitCode, 0) << ours.describe();
    arguments[3] = theirs_ + "/out";
    const ProcessResult theirs = tcpdump(withRoot(arguments));
    ASSERT_EQ(theirs.exitCode, 0) << theirs.describe();
    // The table is held against tcpdump first and the tool against tcpdump next. A failure here
    // points to the expected names, and one on the next line to the tool.
    EXPECT_EQ(namesIn(theirs_), GetParam().files);
    ASSERT_EQ(namesIn(ours_), namesIn(theirs_));
    for (const std::string& name : namesIn(ours_)) {
        // Compared inside EXPECT_TRUE, so a mismatch reports the file's name and not its bytes.
        EXPECT_TRUE(fileBytes(ours_ + "/" + name) == fileBytes(theirs_ + "/" + name)) << name;
    }
}

// A new file is begun once the current one has passed the limit. With -C 1 that is after 985
// frames (24 + 985 * 1016 = 1000784), so 3000 frames need four files of 985, 985, 985 and 45. With
// -W the names go round and earlier files are overwritten, so two names remain for -W 2. The
// numbers are as wide as the highest one: 9 for ten files, 10 for eleven.
const RotationRow kRotationRows[] = {
    {"Size", {"-C", "1"}, {"out", "out1", "out2", "out3"}},
    {"SizeInTwoFiles", {"-C", "1", "-W", "2"}, {"out0", "out1"}},
    {"SizeInTenFiles", {"-C", "1", "-W", "10"}, {"out0", "out1", "out2", "out3"}},
    {"SizeInElevenFiles", {"-C", "1", "-W", "11"}, {"out00", "out01", "out02", "out03"}},
    {"SizeInOneFile", {"-C", "1", "-W", "1"}, {"out"}},
    {"LargerSize", {"-C", "2"}, {"out", "out1"}},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureRotation, ::testing::ValuesIn(kRotationRows),
                         [](const auto& info) { return std::string(info.param.name); });

// pcapng files are larger per frame, so they hold fewer; each is whole, and together they hold every frame once.
TEST_F(RotationFiles, PcapngFilesAreEachWholeAndHoldEveryFrameInTurn) {
    const ProcessResult ours = duzaviv({"-r", input_, "-w", ours_ + "/out.pcapng", "-C", "1"});
    ASSERT_EQ(ours.exitCode, 0) << ours.describe();
    const std::vector<std::string> names = namesIn(ours_);
    ASSERT_EQ(names, (std::vector<std::string>{"out.pcapng", "out.pcapng1", "out.pcapng2", "out.pcapng3"}));
    // Runs on across the files and is not reset, so a frame missing or repeated at a change of
    // file puts every later comparison out of step.
    std::size_t next = 0;
    for (const std::string& name : names) {
        const std::string path = ours_ + "/" + name;
        const ProcessResult info = Process::run({"capinfos", "-t", path}, kTimeout);
        EXPECT_NE(info.out.find("pcapng"), std::string::npos) << info.describe();
        const std::vector<Frame> frames = tsharkBytes(path);
        // The index moves on inside the comparison, so the number printed on failure is already
        // one higher and counts frames from 1.
        for (const Frame& frame : frames) EXPECT_TRUE(frame == rotationFrame(next++)) << name << " frame " << next;
        // The last file holds whatever was left over, so only the ones before it must have passed
        // the limit of a million bytes.
        if (name != names.back()) {
            EXPECT_GT(fileBytes(path).size(), 1000000u) << name;
        }
    }
    EXPECT_EQ(next, kRotationFrames);
}

// Must divide kRotationFrames evenly, since each burst is a whole number of records: 3000 / 3
// gives 1000 frames.
constexpr int kBursts = 3;

// The wall clock's next x.200 s: a burst begun there has most of its second to arrive before the turn of the second,
// which would split it between two periods of -G 1.
std::chrono::system_clock::time_point nextFifthOfASecond() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    // The cast drops the fraction of the second. At 10.150 s the result is 10.200 s. At 10.700 s
    // the sum, 10.200, has passed, and a second is added to give 11.200 s.
    auto start = time_point_cast<seconds>(now) + milliseconds(200);
    if (start <= now) start += seconds(1);
    return start;
}

// SIGPIPE ignored for the object's life: a reader that reached its file limit leaves the rest of its input unread.
class PipeReaderMayLeave {
public:
    // A signal's disposition belongs to the whole process, so one object covers both feeding
    // threads and has to outlive them. With the signal ignored, a write to a pipe without a reader
    // returns an error, which writeAll turns into false, where by default it would end the test
    // program.
    PipeReaderMayLeave() : previous_(signal(SIGPIPE, SIG_IGN)) {}
    ~PipeReaderMayLeave() { signal(SIGPIPE, previous_); }
    // A copy would restore the old handler when it is destroyed, while the first object still
    // needs the signal ignored.
    PipeReaderMayLeave(const PipeReaderMayLeave&) = delete;
    PipeReaderMayLeave& operator=(const PipeReaderMayLeave&) = delete;

private:
    void (*previous_)(int);
};

// Writes all the bytes to the descriptor; false when the reader went.
bool writeAll(int descriptor, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        // write may take fewer bytes than it was given, so the rest is offered again. A burst is
        // about a million bytes, more than a pipe normally holds, so this blocks until the reader
        // has taken enough.
        const ssize_t written = write(descriptor, bytes, size);
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The reader, started at start, and its standard input fed in kBursts bursts, the first at once and each next one a
// second after the one before began, so that each begins a new period of -G 1 whatever the load did to the last.
void feedInBursts(const std::string& input, const std::vector<std::string>& reader, const std::string& log,
                  std::chrono::system_clock::time_point start, ProcessResult* result) {
    // Read before the wait for start, so that loading the file does not delay the first burst.
    const std::vector<std::uint8_t> bytes = fileBytes(input);
    const std::size_t record = 16 + kRotationFrameSize;
    // The file header goes with the first third of the records.
    const std::size_t third = kRotationFrames / kBursts * record;
    int feed[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe's ends out of other programs started meanwhile. Two of these
    // functions run at once, and a reader that inherited the other's write end would keep that
    // pipe open, so the other reader would never see the end of its input.
    if (pipe2(feed, O_CLOEXEC) != 0) return;
    // Started with the first burst, as tcpdump counts its first period from its own start.
    std::this_thread::sleep_until(start);
    const pid_t pid = Process::spawn(reader, log, feed[0]);
    // The reader has its own copy by now. If this one stayed open the pipe would still have a
    // reader after the program left, and a write would block on a full pipe and not fail.
    close(feed[0]);
    bool fed = pid > 0;
    for (int burst = 0; fed && burst < kBursts; ++burst) {
        // Waits for a fixed point in time and not for a length of time, so a slow burst does not
        // push back the ones after it.
        std::this_thread::sleep_until(start + std::chrono::seconds(burst));
        // Skips the 24-byte file header and cuts between records. With third = 1016000 the bursts
        // are bytes 0 to 1016024, on to 2032024, and on to 3048024, the end of the file. A cut
        // inside a record would leave the reader waiting a second for the rest of a frame.
        const std::size_t from = burst == 0 ? 0 : 24 + burst * third;
        const std::size_t to = burst + 1 == kBursts ? bytes.size() : 24 + (burst + 1) * third;
        fed = writeAll(feed[1], bytes.data() + from, to - from);
    }
    // Closing the write end is what tells the reader its input is over, so it has to come before
    // the wait.
    close(feed[1]);
    if (pid > 0) result->exitCode = Process::wait(pid, kTimeout);
}

// Follows the sorted names, which for these files is also the order in which they were begun.
std::vector<std::size_t> frameCounts(const std::string& folder) {
    std::vector<std::size_t> counts;
    for (const std::string& name : namesIn(folder)) counts.push_back(tsharkBytes(folder + "/" + name).size());
    return counts;
}

// The counts are expected of both tools, while limitReached is looked for in duzaviv's log alone.
struct PeriodRow {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::size_t> frames;  // in each file, by name
    bool limitReached;
};

void PrintTo(const PeriodRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CapturePeriods : public RotationFiles, public ::testing::WithParamInterface<PeriodRow> {};

// The %s in the file name becomes the period's start in seconds since the epoch, which differs
// from run to run. The test therefore compares how many frames each file holds, and not names or
// contents as the rotation by size does.
TEST_P(CapturePeriods, BeginANewFileAsTcpdumpDoes) {
    const PeriodRow& row = GetParam();
    std::vector<std::string> ours = {DUZAVIV_TOOL, "capture", "-r", "-", "-w", ours_ + "/g-%s", "-G", "1"};
    ours.insert(ours.end(), row.options.begin(), row.options.end());
    std::vector<std::string> theirs = withRoot({"-r", "-", "-w", theirs_ + "/g-%s", "-G", "1"});
    // Put in after withRoot has had its turn, so the program's name ends up first and -Z right
    // behind it.
    theirs.insert(theirs.begin(), "tcpdump");
    theirs.insert(theirs.end(), row.options.begin(), row.options.end());
    ProcessResult ourRun;
    ProcessResult theirRun;
    // Both at once, so that the test takes the bursts' time once.
    const PipeReaderMayLeave readersMayLeave;
    // One start for both tools, so that their periods and bursts fall in the same seconds.
    const auto start = nextFifthOfASecond();
    std::thread theirFeed([&] { feedInBursts(input_, theirs, directory_.file("theirs.log"), start, &theirRun); });
    feedInBursts(input_, ours, directory_.file("ours.log"), start, &ourRun);
    // The thread fills theirRun through a pointer, so it has to be joined before the result is
    // read.
    theirFeed.join();
    EXPECT_EQ(theirRun.exitCode, 0) << theirRun.describe() << fileText(directory_.file("theirs.log"));
    EXPECT_EQ(ourRun.exitCode, 0) << ourRun.describe() << fileText(directory_.file("ours.log"));
    EXPECT_EQ(frameCounts(ours_), row.frames);
    EXPECT_EQ(frameCounts(theirs_), row.frames);
    const std::string limit = "Maximum file limit reached: ";
    EXPECT_EQ(fileText(directory_.file("ours.log")).find(limit) != std::string::npos, row.limitReached)
        << fileText(directory_.file("ours.log"));
    // The names: the second each period began, and with -C the file's number after it.
    const std::vector<std::string> names = namesIn(ours_);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) EXPECT_LT(names[i], names[i + 1]);
    for (const std::string& name : names) {
        // After "g-" only digits may follow, which fails if %s was left as it is. A file number
        // from -C is more digits on the end: "g-17000000001" sorts after "g-1700000000" and before
        // "g-1700000001", so a period's second file stays next to its first.
        EXPECT_TRUE(name.size() > 2 && name.rfind("g-", 0) == 0 &&
                    name.find_first_not_of("0123456789", 2) == std::string::npos)
            << name;
    }
}

// Without -C, -W limits the periods. With 2 the third burst would need a third file, so the tool
// stops there and says so. With 3 no fourth period begins and the limit is not reported. With -C 1
// a file passes a million bytes at its 985th frame, which leaves 15 of the burst's 1000 for the
// next.
const PeriodRow kPeriodRows[] = {
    {"Seconds", {}, {1000, 1000, 1000}, false},
    {"SecondsInTwoFiles", {"-W", "2"}, {1000, 1000}, true},
    {"SecondsInOneFile", {"-W", "1"}, {1000}, true},
    {"SecondsInThreeFiles", {"-W", "3"}, {1000, 1000, 1000}, false},
    // A burst is larger than a million bytes: its last frames go to the period's second file, named with a 1.
    {"SecondsAndSize", {"-C", "1"}, {985, 15, 985, 15, 985, 15}, false},
    // -W then numbers the files of a period; the periods themselves are not limited.
    {"SecondsAndSizeInTwoFiles", {"-C", "1", "-W", "2"}, {985, 15, 985, 15, 985, 15}, false},
};
INSTANTIATE_TEST_SUITE_P(Rows, CapturePeriods, ::testing::ValuesIn(kPeriodRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
