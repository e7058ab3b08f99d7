#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArpingOptions.h"
#include "CaptureOptions.h"
#include "DriverOptions.h"
#include "PingOptions.h"
#include "SendOptions.h"
#include "ToolError.h"
#include "TableRows.h"

namespace {

using duzaviv::ArpingOptions;
using duzaviv::CaptureOptions;
using duzaviv::DriverOptions;
using duzaviv::PingOptions;
using duzaviv::SendOptions;
using duzaviv::UsageError;

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::ostringstream text;
    for (std::uint8_t byte : bytes) text << std::hex << int(byte) << ' ';
    return text.str();
}

// Every field in one line, so that a failing row shows all of them at once.
std::string describe(const PingOptions& o) {
    std::ostringstream text;
    text << "help=" << o.help << " adapter=" << o.adapter << " count=" << o.count << " interval=" << o.intervalMs
         << " timeout=" << o.timeoutMs << " size=" << o.size << " quiet=" << o.quiet << " srcMAC=" << o.srcMAC
         << " dstMAC=" << o.dstMAC << " srcIPv4=" << o.srcIPv4 << " destination=" << o.destination
         << " ttl=" << o.timeToLive << " deadline=" << o.deadlineMs << " timestamps=" << o.timestamps
         << " flood=" << o.flood << " intervalGiven=" << o.intervalGiven << " outstanding=" << o.reportOutstanding
         << " pattern=" << hex(o.pattern) << " b=" << o.broadcast << " preload=" << o.preload
         << " tos=" << int(o.typeOfService) << " df=" << o.dontFragment << " version=" << o.version;
    return text.str();
}

std::string describe(const CaptureOptions& o) {
    std::ostringstream text;
    text << "help=" << o.help << " adapter=" << o.adapter << " read=" << o.readFile << " filtered=" << o.filtered
         << " etherType=" << o.etherType << " filter=" << o.filter << " count=" << o.count << " file=" << o.file
         << " snap=" << o.snapLength << " hex=" << o.hex << " ascii=" << o.ascii << " e=" << o.linkHeader
         << " q=" << o.quiet << " v=" << o.verbose << " direction=" << int(o.direction)
         << " U=" << o.flushEachFrame << " nano=" << o.nanoseconds << " pcapng=" << o.pcapng
         << " C=" << o.rotationSize << " G=" << o.rotationSeconds << " W=" << o.rotationFiles;
    return text.str();
}

std::string describe(const ArpingOptions& o) {
    std::ostringstream text;
    text << "help=" << o.help << " version=" << o.version << " adapter=" << o.adapter << " count=" << o.count
         << " deadline=" << o.deadlineMs << " interval=" << o.intervalMs << " source=" << o.source
         << " mode=" << int(o.mode) << " b=" << o.keepBroadcasting << " f=" << o.quitOnFirstReply
         << " q=" << o.quiet << " destination=" << o.destination;
    return text.str();
}

std::string describe(const DriverOptions& o) {
    std::ostringstream text;
    text << "help=" << o.help << " action=" << int(o.action);
    return text.str();
}

std::string describe(const SendOptions& o) {
    std::ostringstream text;
    text << "help=" << o.help << " adapter=" << o.adapter << " kind=" << int(o.kind) << " frame=" << hex(o.frame)
         << " payload=" << hex(o.payload) << " srcMAC=" << o.srcMAC << " dstMAC=" << o.dstMAC
         << " srcIPv4=" << o.srcIPv4 << " dstIPv4=" << o.dstIPv4 << " ports=" << o.srcPort << "," << o.dstPort
         << " echo=" << o.identifier << "," << o.sequenceNumber << " read=" << o.readFile << " pace=" << int(o.pace)
         << " pps=" << o.framesPerSecond << " mbps=" << o.megabitsPerSecond << " multiplier=" << o.multiplier
         << " loops=" << o.loops << " limit=" << o.limit << " duration=" << o.durationSeconds << " stats=" << o.stats
         << "/" << o.statsSeconds;
    return text.str();
}

// A row either parses into the options its edit makes of the defaults, or fails with a message containing error.
template <typename Options>
struct Row {
    const char* name;
    std::vector<std::string> arguments;
    const char* error;  // empty: the arguments are accepted
    std::function<void(Options&)> edit = nullptr;
};

template <typename Options>
void check(const Row<Options>& row) {
    SCOPED_TRACE(row.name);
    if (*row.error != '\0') {
        try {
            Options::parse(row.arguments);
            ADD_FAILURE() << "accepted; expected an error containing: " << row.error;
        } catch (const UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(row.error), std::string::npos) << error.what();
            EXPECT_EQ(error.exitCode(), duzaviv::kExitFailure);
        }
        return;
    }
    Options expected;
    row.edit(expected);
    EXPECT_EQ(describe(Options::parse(row.arguments)), describe(expected));
}

void pingTo(PingOptions& o) {
    o.adapter = "veth0";
    o.destination = "198.18.0.2";
}

using PingRow = Row<PingOptions>;
void PrintTo(const PingRow& row, std::ostream* out) { table_rows::printName(row, out); }

class PingOptionsTest : public ::testing::TestWithParam<PingRow> {};
TEST_P(PingOptionsTest, Parse) { check(GetParam()); }

const PingRow kPingRows[] = {
    {"Defaults", {"-I", "veth0", "198.18.0.2"}, "", pingTo},
    {"ShortOptions",
     {"-I", "veth0", "-c", "5", "-i", "0.2", "-W", "2", "-s", "1472", "-q", "198.18.0.2"},
     "",
     [](PingOptions& o) {
         pingTo(o);
         o.count = 5;
         o.intervalMs = 200;
         o.intervalGiven = true;
         o.timeoutMs = 2000;
         o.size = 1472;
         o.quiet = true;
     }},
    {"LongOptionsWithEquals",
     {"--interface=veth0", "--count=3", "--interval=0", "--timeout=0.5", "--size=0", "198.18.0.2"},
     "",
     [](PingOptions& o) {
         pingTo(o);
         o.count = 3;
         o.intervalMs = 0;
         o.intervalGiven = true;
         o.timeoutMs = 500;
         o.size = 0;
     }},
    {"AttachedValues", {"-Iveth0", "-c5", "198.18.0.2"}, "", [](PingOptions& o) {
         pingTo(o);
         o.count = 5;
     }},
    {"DestinationBeforeOptions", {"198.18.0.2", "-I", "veth0", "-c", "1"}, "", [](PingOptions& o) {
         pingTo(o);
         o.count = 1;
     }},
    {"AddressesMadeCanonical",
     {"-I", "veth0", "--src-mac", "02:00:c6:12:00:0a", "--dst-mac", "02:00:C6:12:00:0b", "--src-ip", "198.18.0.9",
      "198.18.0.2"},
     "",
     [](PingOptions& o) {
         pingTo(o);
         o.srcMAC = "02:00:C6:12:00:0A";
         o.dstMAC = "02:00:C6:12:00:0B";
         o.srcIPv4 = "198.18.0.9";
     }},
    {"DoubleDashEndsOptions", {"-I", "veth0", "--", "198.18.0.2"}, "", pingTo},
    {"PingsOwnLetters",
     {"-I", "veth0", "-t", "1", "-w", "2.5", "-D", "-O", "-n", "-p", "ab12c", "198.18.0.2"},
     "",
     [](PingOptions& o) {
         pingTo(o);
         o.timeToLive = 1;
         o.deadlineMs = 2500;
         o.timestamps = true;
         o.reportOutstanding = true;
         o.pattern = {0xab, 0x12, 0x0c};
     }},
    {"FloodSendsWithoutAnInterval", {"-I", "veth0", "-f", "198.18.0.2"}, "", [](PingOptions& o) {
         pingTo(o);
         o.flood = true;
         o.intervalMs = 0;
     }},
    {"FloodKeepsAGivenInterval", {"-I", "veth0", "-i", "0.5", "-f", "198.18.0.2"}, "", [](PingOptions& o) {
         pingTo(o);
         o.flood = true;
         o.intervalMs = 500;
         o.intervalGiven = true;
     }},
    {"TimeToLiveZeroAsPing", {"-I", "veth0", "-t", "0", "198.18.0.2"}, "", [](PingOptions& o) {
         pingTo(o);
         o.timeToLive = 0;
     }},
    {"TimeToLiveTooLarge", {"-I", "veth0", "-t", "256", "198.18.0.2"}, "bad value '256' for -t; give 0 to 255"},
    {"ZeroDeadline", {"-I", "veth0", "-w", "0", "198.18.0.2"}, "bad number of seconds '0' for -w"},
    {"PatternNotHex", {"-I", "veth0", "-p", "12zz", "198.18.0.2"}, "bad pattern '12zz' for -p"},
    {"PatternTooLong", {"-I", "veth0", "-p", std::string(33, 'a'), "198.18.0.2"}, "give 1 to 32 hex digits"},
    {"HelpAloneIsEnough", {"--help"}, "", [](PingOptions& o) { o.help = true; }},
    {"BroadcastPreloadTypeOfServiceAndFragments",
     {"-4", "-b", "-l", "3", "-Q", "0x1c", "-M", "dont", "-I", "veth0", "198.18.0.2"}, "",
     [](PingOptions& o) {
         pingTo(o);
         o.broadcast = true;
         o.preload = 3;
         o.typeOfService = 0x1c;
         o.dontFragment = false;
     }},
    {"TypeOfServiceInDecimal", {"-Q", "184", "-M", "want", "-I", "veth0", "198.18.0.2"}, "",
     [](PingOptions& o) {
         pingTo(o);
         o.typeOfService = 184;
     }},
    {"TypeOfServiceAbove255", {"-Q", "256", "-I", "veth0", "198.18.0.2"}, "bad type of service '256' for -Q"},
    {"TypeOfServiceBadHex", {"-Q", "0xg", "-I", "veth0", "198.18.0.2"}, "bad type of service '0xg' for -Q"},
    {"UnknownFragmentChoice", {"-M", "probe", "-I", "veth0", "198.18.0.2"}, "bad value 'probe' for -M"},
    {"PreloadOfNone", {"-l", "0", "-I", "veth0", "198.18.0.2"}, "bad value '0' for -l; give 1 to 65536"},
    {"VersionAfterTheCommand", {"-V"}, "", [](PingOptions& o) { o.version = true; }},
    {"HelpBesideBadOperands", {"-h", "a", "b"}, "", [](PingOptions& o) { o.help = true; }},
    {"NoDestination", {"-I", "veth0"}, "no destination"},
    {"TwoDestinations", {"-I", "veth0", "198.18.0.2", "198.18.0.3"}, "more than one destination ('198.18.0.3')"},
    {"NoAdapter", {"198.18.0.2"}, "no adapter; name it with -I"},
    {"DestinationNotIPv4", {"-I", "veth0", "peer.example"}, "bad IPv4 address 'peer.example' for the destination"},
    {"DestinationWithLeadingZero", {"-I", "veth0", "198.18.0.02"}, "bad IPv4 address '198.18.0.02'"},
    {"BadSourceAddress", {"-I", "veth0", "--src-ip", "198.18.0", "198.18.0.2"}, "for --src-ip"},
    {"BadSourceMAC", {"-I", "veth0", "--src-mac", "02:00:C6:12:00", "198.18.0.2"}, "bad MAC '02:00:C6:12:00' for --src-mac"},
    {"BadDestinationMAC", {"-I", "veth0", "--dst-mac=zz:00:C6:12:00:01", "198.18.0.2"}, "for --dst-mac"},
    {"CountZero", {"-I", "veth0", "-c", "0", "198.18.0.2"}, "bad value '0' for -c"},
    {"CountNotANumber", {"-I", "veth0", "-c", "five", "198.18.0.2"}, "bad value 'five' for -c"},
    {"NegativeInterval", {"-I", "veth0", "-i", "-1", "198.18.0.2"}, "for -i"},
    {"ZeroTimeout", {"-I", "veth0", "-W", "0", "198.18.0.2"}, "bad number of seconds '0' for -W"},
    {"SizeTooLarge", {"-I", "veth0", "-s", "65508", "198.18.0.2"}, "bad value '65508' for -s; give 0 to 65507"},
    {"UnknownShortOption", {"-I", "veth0", "-x", "198.18.0.2"}, "unknown option '-x'; see 'duzaviv ping --help'"},
    {"UnknownLongOption", {"-I", "veth0", "--flood", "198.18.0.2"}, "unknown option '--flood'"},
    {"MissingShortValue", {"198.18.0.2", "-I"}, "option '-I' needs a value"},
    {"MissingLongValue", {"-I", "veth0", "198.18.0.2", "--src-mac"}, "option '--src-mac' needs a value"},
};
INSTANTIATE_TEST_SUITE_P(Rows, PingOptionsTest, ::testing::ValuesIn(kPingRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PingOptionsScan, AnEarlierScanLeavesNoStateBehind) {
    EXPECT_THROW(PingOptions::parse({"-I", "veth0", "-c"}), UsageError);
    PingOptions expected;
    pingTo(expected);
    EXPECT_EQ(describe(PingOptions::parse({"-I", "veth0", "198.18.0.2"})), describe(expected));
}

using CaptureRow = Row<CaptureOptions>;
void PrintTo(const CaptureRow& row, std::ostream* out) { table_rows::printName(row, out); }

class CaptureOptionsTest : public ::testing::TestWithParam<CaptureRow> {};
TEST_P(CaptureOptionsTest, Parse) { check(GetParam()); }

void captureOn(CaptureOptions& o) { o.adapter = "veth0"; }

const CaptureRow kCaptureRows[] = {
    {"Defaults", {"-I", "veth0"}, "", captureOn},
    {"Everything", {"-I", "veth0", "--ethertype", "arp", "-c", "10", "-w", "out.pcap"}, "", [](CaptureOptions& o) {
         captureOn(o);
         o.filtered = true;
         o.etherType = 0x0806;
         o.count = 10;
         o.file = "out.pcap";
     }},
    {"LongNames", {"--interface=veth0", "--ethertype=0x88cc", "--count=1", "--write=x.pcap"}, "",
     [](CaptureOptions& o) {
         captureOn(o);
         o.filtered = true;
         o.etherType = 0x88CC;
         o.count = 1;
         o.file = "x.pcap";
     }},
    {"Help", {"--help"}, "", [](CaptureOptions& o) { o.help = true; }},
    {"NoAdapter", {"-c", "1"}, "no adapter"},
    {"BadEtherType", {"-I", "veth0", "--ethertype", "0x05dc"}, "bad EtherType '0x05dc'"},
    {"BadCount", {"-I", "veth0", "-c", "0"}, "bad count '0' for -c"},
    {"EmptyFileName", {"-I", "veth0", "-w", ""}, "empty file name"},
    {"FilterExpressionAfterTheOptions", {"-I", "veth0", "-c", "3", "icmp", "and", "host", "198.18.0.2"}, "",
     [](CaptureOptions& o) {
         captureOn(o);
         o.count = 3;
         o.filter = "icmp and host 198.18.0.2";
     }},
    {"TcpdumpsLetters", {"-i", "veth0", "-n", "-l", "-e", "-q", "-v", "-XX", "-s", "96", "-U", "-Q", "out", "-w", "-"}, "",
     [](CaptureOptions& o) {
         captureOn(o);
         o.linkHeader = true;
         o.quiet = true;
         o.verbose = 1;
         o.hex = 2;
         o.ascii = true;
         o.snapLength = 96;
         o.flushEachFrame = true;
         o.direction = CaptureOptions::Direction::Out;
         o.file = "-";
     }},
    {"SnapLengthZeroIsTheLargest", {"-I", "veth0", "-s", "0"}, "", captureOn},
    {"NanosecondPrecision", {"-I", "veth0", "--time-stamp-precision", "nano"}, "",
     [](CaptureOptions& o) {
         captureOn(o);
         o.nanoseconds = true;
     }},
    {"ReadAFile", {"-r", "in.pcap", "-x", "udp"}, "",
     [](CaptureOptions& o) {
         o.readFile = "in.pcap";
         o.hex = 1;
         o.filter = "udp";
     }},
    {"BadSnapLength", {"-I", "veth0", "-s", "13"}, "bad snapshot length '13' for -s"},
    {"BadDirection", {"-I", "veth0", "-Q", "both"}, "bad direction 'both' for -Q; give in, out or inout"},
    {"BadPrecision", {"-I", "veth0", "--time-stamp-precision=pico"}, "bad time stamp precision 'pico'"},
    {"AdapterAndFile", {"-I", "veth0", "-r", "in.pcap"}, "-r reads frames from a file; it takes no adapter"},
    {"BothDirections", {"-I", "veth0", "--direction=inout"}, "",
     [](CaptureOptions& o) {
         captureOn(o);
         o.direction = CaptureOptions::Direction::InOut;
     }},
    // As tcpdump -r, which reads every frame of a file whatever -Q says.
    {"DirectionOfAFile", {"-r", "in.pcap", "-Q", "out"}, "",
     [](CaptureOptions& o) {
         o.readFile = "in.pcap";
         o.direction = CaptureOptions::Direction::Out;
     }},
    {"BothStreams", {"-r", "-", "-w", "-"}, "cannot both use the terminal's streams"},
    {"PcapngByName", {"-I", "veth0", "-w", "out.pcapng"}, "",
     [](CaptureOptions& o) {
         captureOn(o);
         o.file = "out.pcapng";
         o.pcapng = true;
     }},
    {"PcapngAsked", {"-I", "veth0", "-w", "-", "--pcapng"}, "",
     [](CaptureOptions& o) {
         captureOn(o);
         o.file = "-";
         o.pcapng = true;
     }},
    {"PcapngWithoutAFile", {"-I", "veth0", "--pcapng"}, "--pcapng is the format of a file; name the file with -w"},
    {"Rotation", {"-I", "veth0", "-w", "out-%H", "-C", "5", "-G", "3600", "-W", "24"}, "",
     [](CaptureOptions& o) {
         captureOn(o);
         o.file = "out-%H";
         o.rotationSize = 5;
         o.rotationSeconds = 3600;
         o.rotationFiles = 24;
     }},
    {"RotationSizeZero", {"-I", "veth0", "-w", "f", "-C", "0"}, "bad value '0' for -C; give 1 to 1000000000"},
    {"RotationSizeWithAUnit", {"-I", "veth0", "-w", "f", "-C", "1k"}, "bad value '1k' for -C"},
    {"RotationSecondsZero", {"-I", "veth0", "-w", "f", "-G", "0"}, "bad value '0' for -G"},
    {"RotationFilesZero", {"-I", "veth0", "-w", "f", "-C", "1", "-W", "0"}, "bad value '0' for -W"},
    {"RotationWithoutAFile", {"-I", "veth0", "-C", "1"}, "-C, -G and -W rotate the file of -w; name it with -w"},
    {"RotationOfStandardOutput", {"-I", "veth0", "-w", "-", "-G", "1"}, "standard output cannot be rotated"},
    {"FilesWithoutRotation", {"-I", "veth0", "-w", "f", "-W", "3"}, "-W limits the files of -C or -G"},
    {"UnknownOption", {"-I", "veth0", "-Z"}, "unknown option '-Z'; see 'duzaviv capture --help'"},
};
INSTANTIATE_TEST_SUITE_P(Rows, CaptureOptionsTest, ::testing::ValuesIn(kCaptureRows),
                         [](const auto& info) { return std::string(info.param.name); });

using SendRow = Row<SendOptions>;
void PrintTo(const SendRow& row, std::ostream* out) { table_rows::printName(row, out); }

class SendOptionsTest : public ::testing::TestWithParam<SendRow> {};
TEST_P(SendOptionsTest, Parse) { check(GetParam()); }

void sendOn(SendOptions& o) { o.adapter = "veth0"; }

const SendRow kSendRows[] = {
    {"HexInOneOperand", {"-I", "veth0", "ff:ff:ff:ff:ff:ff 02:00:c6:12:00:01 08 06"}, "", [](SendOptions& o) {
         sendOn(o);
         o.frame = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0xC6, 0x12, 0x00, 0x01, 0x08, 0x06};
     }},
    {"HexOverSeveralOperands", {"-I", "veth0", "ffff", "0a", "0B0c"}, "", [](SendOptions& o) {
         sendOn(o);
         o.frame = {0xFF, 0xFF, 0x0A, 0x0B, 0x0C};
     }},
    {"UDP",
     {"-I", "veth0", "--udp", "--dst-ip", "198.18.0.2", "--src-port", "5000", "--dst-port", "65535", "--data", "6869"},
     "",
     [](SendOptions& o) {
         sendOn(o);
         o.kind = SendOptions::Kind::UDP;
         o.dstIPv4 = "198.18.0.2";
         o.srcPort = 5000;
         o.dstPort = 65535;
         o.payload = {0x68, 0x69};
     }},
    {"ICMPWithAllAddresses",
     {"-I", "veth0", "--icmp", "--src-mac", "02:00:c6:12:00:01", "--dst-mac", "02:00:c6:12:00:02", "--src-ip",
      "198.18.0.1", "--dst-ip", "198.18.0.2", "--id", "7", "--seq", "9"},
     "",
     [](SendOptions& o) {
         sendOn(o);
         o.kind = SendOptions::Kind::ICMP;
         o.srcMAC = "02:00:C6:12:00:01";
         o.dstMAC = "02:00:C6:12:00:02";
         o.srcIPv4 = "198.18.0.1";
         o.dstIPv4 = "198.18.0.2";
         o.identifier = 7;
         o.sequenceNumber = 9;
     }},
    {"Help", {"-h"}, "", [](SendOptions& o) { o.help = true; }},
    {"NoFrame", {"-I", "veth0"}, "no frame; give it as hex"},
    {"OddHex", {"-I", "veth0", "fff"}, "bad hex for the frame"},
    {"HexSplitAcrossOperands", {"-I", "veth0", "f", "f"}, "bad hex for the frame"},
    {"BuilderOptionWithHex", {"-I", "veth0", "--dst-ip", "198.18.0.2", "ffff"}, "--dst-ip builds a frame"},
    {"PortWithICMP", {"-I", "veth0", "--icmp", "--dst-ip", "198.18.0.2", "--dst-port", "7"}, "--dst-port belongs to --udp"},
    {"IdentifierWithUDP", {"-I", "veth0", "--udp", "--dst-ip", "198.18.0.2", "--id", "7"}, "--id belongs to --icmp"},
    {"BothBuilders", {"-I", "veth0", "--udp", "--icmp", "--dst-ip", "198.18.0.2"}, "exclude each other"},
    {"NoDestinationAddress", {"-I", "veth0", "--udp"}, "no destination; give it with --dst-ip"},
    {"HexBesideBuilder", {"-I", "veth0", "--udp", "--dst-ip", "198.18.0.2", "ffff"}, "unexpected 'ffff'"},
    {"PortTooLarge", {"-I", "veth0", "--udp", "--dst-ip", "198.18.0.2", "--dst-port", "65536"}, "give 0 to 65535"},
    {"BadDestinationAddress", {"-I", "veth0", "--udp", "--dst-ip", "198.18.0.300"}, "bad IPv4 address '198.18.0.300' for --dst-ip"},
    {"BadData", {"-I", "veth0", "--udp", "--dst-ip", "198.18.0.2", "--data", "xyz"}, "bad hex for --data"},
    {"NoAdapter", {"ffff"}, "no adapter"},
    {"ReplayAtTheFilesPace", {"-I", "veth0", "-r", "in.pcap"}, "", [](SendOptions& o) {
         sendOn(o);
         o.kind = SendOptions::Kind::Replay;
         o.readFile = "in.pcap";
     }},
    {"ReplayAtARate", {"-I", "veth0", "--read=in.pcap", "--pps", "1000"}, "", [](SendOptions& o) {
         sendOn(o);
         o.kind = SendOptions::Kind::Replay;
         o.readFile = "in.pcap";
         o.pace = SendOptions::Pace::Rate;
         o.framesPerSecond = 1000;
     }},
    {"ReplayAtTopSpeed", {"-I", "veth0", "-r", "-", "--topspeed"}, "", [](SendOptions& o) {
         sendOn(o);
         o.kind = SendOptions::Kind::Replay;
         o.readFile = "-";
         o.pace = SendOptions::Pace::TopSpeed;
     }},
    {"ReplayWithABuilder", {"-I", "veth0", "-r", "in.pcap", "--udp"}, "-r replays a file; it takes no --udp"},
    {"ReplayWithHex", {"-I", "veth0", "-r", "in.pcap", "ffff"}, "unexpected 'ffff' beside -r"},
    {"ReplayWithBuilderOption", {"-I", "veth0", "-r", "in.pcap", "--dst-ip", "198.18.0.2"}, "--dst-ip builds a frame"},
    {"RateWithoutReplay", {"-I", "veth0", "--pps", "10", "ffff"}, "--pps paces a replay; use it with -r FILE"},
    {"TwoPaces", {"-I", "veth0", "-r", "in.pcap", "--pps", "10", "--topspeed"}, "exclude each other"},
    {"BadRate", {"-I", "veth0", "-r", "in.pcap", "--pps", "0"}, "bad rate '0' for --pps"},
    {"ReplayAtABitrate", {"-I", "veth0", "-r", "in.pcap", "--mbps", "2.5"}, "", [](SendOptions& o) {
         sendOn(o);
         o.kind = SendOptions::Kind::Replay;
         o.readFile = "in.pcap";
         o.pace = SendOptions::Pace::Bitrate;
         o.megabitsPerSecond = 2.5;
     }},
    {"ReplayFasterThanTheFile", {"-I", "veth0", "-r", "in.pcap", "--multiplier=0.5"}, "", [](SendOptions& o) {
         sendOn(o);
         o.kind = SendOptions::Kind::Replay;
         o.readFile = "in.pcap";
         o.multiplier = 0.5;
     }},
    {"ReplayControlled",
     {"-I", "veth0", "-r", "in.pcap", "--loop", "0", "--limit", "7", "--duration", "3", "--stats", "1"},
     "",
     [](SendOptions& o) {
         sendOn(o);
         o.kind = SendOptions::Kind::Replay;
         o.readFile = "in.pcap";
         o.loops = 0;
         o.limit = 7;
         o.durationSeconds = 3;
         o.stats = true;
         o.statsSeconds = 1;
     }},
    {"StatsAfterEachLoop", {"-I", "veth0", "-r", "in.pcap", "--loop", "2", "--stats", "0"}, "", [](SendOptions& o) {
         sendOn(o);
         o.kind = SendOptions::Kind::Replay;
         o.readFile = "in.pcap";
         o.loops = 2;
         o.stats = true;
     }},
    {"BitrateAndMultiplier", {"-I", "veth0", "-r", "in.pcap", "--mbps", "1", "--multiplier", "2"}, "exclude each other"},
    {"MultiplierAndRate", {"-I", "veth0", "-r", "in.pcap", "--multiplier", "2", "--pps", "5"}, "exclude each other"},
    {"ZeroBitrate", {"-I", "veth0", "-r", "in.pcap", "--mbps", "0"}, "bad value '0' for --mbps"},
    {"BitrateWithAnExponent", {"-I", "veth0", "-r", "in.pcap", "--mbps", "1e3"}, "bad value '1e3' for --mbps"},
    {"NegativeMultiplier", {"-I", "veth0", "-r", "in.pcap", "--multiplier", "-2"}, "bad value '-2' for --multiplier"},
    {"ZeroLimit", {"-I", "veth0", "-r", "in.pcap", "--limit", "0"}, "bad value '0' for --limit"},
    {"ZeroDuration", {"-I", "veth0", "-r", "in.pcap", "--duration", "0"}, "bad value '0' for --duration"},
    {"FractionalLoop", {"-I", "veth0", "-r", "in.pcap", "--loop", "1.5"}, "bad value '1.5' for --loop"},
    {"LoopOverStandardInput", {"-I", "veth0", "-r", "-", "--loop", "2"}, "standard input can be read only once"},
    {"LoopWithoutReplay", {"-I", "veth0", "--loop", "2", "ffff"}, "--loop controls a replay; use it with -r FILE"},
    {"BitrateWithoutReplay", {"-I", "veth0", "--mbps", "2", "ffff"}, "--mbps paces a replay; use it with -r FILE"},
};
INSTANTIATE_TEST_SUITE_P(Rows, SendOptionsTest, ::testing::ValuesIn(kSendRows),
                         [](const auto& info) { return std::string(info.param.name); });

using DriverRow = Row<DriverOptions>;
void PrintTo(const DriverRow& row, std::ostream* out) { table_rows::printName(row, out); }

class DriverOptionsTest : public ::testing::TestWithParam<DriverRow> {};
TEST_P(DriverOptionsTest, Parse) { check(GetParam()); }

const DriverRow kDriverRows[] = {
    {"StatusByDefault", {}, "", [](DriverOptions&) {}},
    {"Status", {"status"}, "", [](DriverOptions& o) { o.action = DriverOptions::Action::Status; }},
    {"Install", {"install"}, "", [](DriverOptions& o) { o.action = DriverOptions::Action::Install; }},
    {"Remove", {"remove"}, "", [](DriverOptions& o) { o.action = DriverOptions::Action::Remove; }},
    {"Help", {"remove", "--help"}, "", [](DriverOptions& o) { o.help = true; }},
    {"UnknownAction", {"start"}, "unknown action 'start'; give status, install or remove"},
    {"TwoActions", {"install", "remove"}, "more than one action ('remove')"},
    {"UnknownOption", {"-f"}, "unknown option '-f'; see 'duzaviv driver --help'"},
};
INSTANTIATE_TEST_SUITE_P(Rows, DriverOptionsTest, ::testing::ValuesIn(kDriverRows),
                         [](const auto& info) { return std::string(info.param.name); });

using ArpingRow = Row<ArpingOptions>;
void PrintTo(const ArpingRow& row, std::ostream* out) { table_rows::printName(row, out); }

class ArpingOptionsTest : public ::testing::TestWithParam<ArpingRow> {};
TEST_P(ArpingOptionsTest, Parse) { check(GetParam()); }

void arpingFor(ArpingOptions& o) {
    o.adapter = "veth0";
    o.destination = "198.18.0.2";
}

const ArpingRow kArpingRows[] = {
    {"Defaults", {"-I", "veth0", "198.18.0.2"}, "", arpingFor},
    {"AsIputilsTakesThem",
     {"-I", "veth0", "-c", "3", "-w", "5", "-i", "2", "-s", "198.18.0.1", "-b", "-f", "-q", "198.18.0.2"}, "",
     [](ArpingOptions& o) {
         arpingFor(o);
         o.count = 3;
         o.deadlineMs = 5000;
         o.intervalMs = 2000;
         o.source = "198.18.0.1";
         o.keepBroadcasting = o.quitOnFirstReply = o.quiet = true;
     }},
    {"DuplicateDetectionStopsAtTheFirstReply", {"-D", "-I", "veth0", "198.18.0.2"}, "",
     [](ArpingOptions& o) {
         arpingFor(o);
         o.mode = ArpingOptions::Mode::DuplicateDetection;
         o.quitOnFirstReply = true;
     }},
    {"UnsolicitedReply", {"-A", "-I", "veth0", "198.18.0.2"}, "",
     [](ArpingOptions& o) {
         arpingFor(o);
         o.mode = ArpingOptions::Mode::UnsolicitedReply;
     }},
    {"VersionAfterTheCommand", {"-V"}, "", [](ArpingOptions& o) { o.version = true; }},
    {"ModesExcludeEachOther", {"-D", "-U", "-I", "veth0", "198.18.0.2"}, "-D, -U and -A exclude each other"},
    {"NoAdapter", {"198.18.0.2"}, "no adapter; name it with -I"},
    {"NoDestination", {"-I", "veth0"}, "no destination"},
    {"BadSource", {"-I", "veth0", "-s", "198.18.0", "198.18.0.2"}, "bad IPv4 address '198.18.0' for -s"},
    {"ZeroInterval", {"-I", "veth0", "-i", "0", "198.18.0.2"}, "bad number of seconds '0' for -i"},
    {"ZeroCount", {"-I", "veth0", "-c", "0", "198.18.0.2"}, "bad count '0' for -c"},
};
INSTANTIATE_TEST_SUITE_P(Rows, ArpingOptionsTest, ::testing::ValuesIn(kArpingRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
