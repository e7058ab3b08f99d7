#include "SendOptions.h"

#include "InputText.h"
#include "OptionScanner.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

const char kCommand[] = "send";
constexpr unsigned long kLargestField = 0xFFFF;
enum LongOnly {
    kUDP = 256, kICMP, kSrcMAC, kDstMAC, kSrcIPv4, kDstIPv4, kSrcPort, kDstPort, kId, kSeq, kData, kPPS, kTopSpeed,
    kMbps, kMultiplier, kLoop, kLimit, kDuration, kStats
};

const OptionRow kRows[] = {
    {'I', "-I, --interface", "ADAPTER", OptionValue::Adapter, "", "the adapter to send on (required)"},
    {kUDP, "--udp", "", OptionValue::None, "", "build a UDP datagram instead of giving the frame"},
    {kICMP, "--icmp", "", OptionValue::None, "", "build an ICMP echo request instead of giving the frame"},
    {kSrcMAC, "--src-mac", "MAC", OptionValue::Text, "", "source MAC (default: the adapter's)"},
    {kDstMAC, "--dst-mac", "MAC", OptionValue::Text, "", "destination MAC (default: asked for with ARP)"},
    {kSrcIPv4, "--src-ip", "ADDR", OptionValue::Text, "",
     "source address (default: the adapter's first IPv4 address)"},
    {kDstIPv4, "--dst-ip", "ADDR", OptionValue::Text, "", "destination address (required with --udp and --icmp)"},
    {kSrcPort, "--src-port", "N", OptionValue::Number, "", "UDP source port (default 0)"},
    {kDstPort, "--dst-port", "N", OptionValue::Number, "", "UDP destination port (default 0)"},
    {kId, "--id", "N", OptionValue::Number, "", "echo identifier (default 0)"},
    {kSeq, "--seq", "N", OptionValue::Number, "", "echo sequence number (default 0)"},
    {kData, "--data", "HEX", OptionValue::Text, "", "the datagram's or echo request's data (default none)"},
    {'r', "-r, --read", "FILE", OptionValue::File, "", "replay the frames of a pcap or pcapng file ('-': standard input)"},
    {kPPS, "--pps", "N", OptionValue::Number, "", "with -r, N frames a second instead of the file's own pace"},
    {kMbps, "--mbps", "R", OptionValue::Number, "", "with -r, R megabits a second (R may have a fraction)"},
    {kMultiplier, "--multiplier", "X", OptionValue::Number, "",
     "with -r, the file's own pace X times as fast (X may have a fraction)"},
    {kTopSpeed, "--topspeed", "", OptionValue::None, "", "with -r, as fast as the adapter takes them"},
    {kLoop, "--loop", "N", OptionValue::Number, "", "with -r, send the file N times (0: until stopped; default 1)"},
    {kLimit, "--limit", "N", OptionValue::Number, "", "with -r, send at most N frames"},
    {kDuration, "--duration", "S", OptionValue::Number, "", "with -r, stop after S seconds"},
    {kStats, "--stats", "S", OptionValue::Number, "",
     "with -r, report what was sent every S seconds (0: after each loop)"},
    {'V', "-V, --version", "", OptionValue::None, "", "show the version"},
    {'h', "-h, --help", "", OptionValue::None, "", "show this help"},
};
const OptionTable kTable(kRows);

std::string name(int code) { return kTable.spelling(code); }

std::uint16_t fieldValue(int code, const char* value) {
    unsigned long number = 0;
    if (!InputText::parseUnsigned(value, 0, kLargestField, &number)) {
        throw UsageError(kCommand, "bad value '" + std::string(value) + "' for " + name(code) + "; give 0 to 65535");
    }
    return static_cast<std::uint16_t>(number);
}

std::vector<std::uint8_t> hexValue(const std::string& what, const std::string& value) {
    std::vector<std::uint8_t> bytes;
    if (!InputText::parseHexBytes(value, &bytes)) {
        throw UsageError(kCommand, "bad hex for " + what + "; give pairs of hex digits, optionally separated by "
                                                           "blanks or colons");
    }
    return bytes;
}

void setKind(SendOptions& options, SendOptions::Kind kind) {
    if (options.kind != SendOptions::Kind::Hex && options.kind != kind) {
        throw UsageError(kCommand, options.kind == SendOptions::Kind::Replay || kind == SendOptions::Kind::Replay
                                       ? "-r replays a file; it takes no --udp or --icmp"
                                       : "--udp and --icmp exclude each other");
    }
    options.kind = kind;
}

// Options that only the builders use, with the kind they belong to (Hex: both builders).
struct BuilderOption {
    int code;
    SendOptions::Kind onlyFor;
};
constexpr BuilderOption kBuilderOptions[] = {
    {kSrcMAC, SendOptions::Kind::Hex}, {kDstMAC, SendOptions::Kind::Hex},  {kSrcIPv4, SendOptions::Kind::Hex},
    {kDstIPv4, SendOptions::Kind::Hex}, {kData, SendOptions::Kind::Hex},   {kSrcPort, SendOptions::Kind::UDP},
    {kDstPort, SendOptions::Kind::UDP}, {kId, SendOptions::Kind::ICMP},    {kSeq, SendOptions::Kind::ICMP},
};

void checkBuilderOptions(const SendOptions& options, const std::vector<int>& given) {
    for (int code : given) {
        for (const BuilderOption& rule : kBuilderOptions) {
            if (rule.code != code) continue;
            if (options.kind == SendOptions::Kind::Hex || options.kind == SendOptions::Kind::Replay) {
                throw UsageError(kCommand, name(code) + " builds a frame; use it with --udp or --icmp");
            }
            if (rule.onlyFor != SendOptions::Kind::Hex && rule.onlyFor != options.kind) {
                throw UsageError(kCommand, name(code) + " belongs to " +
                                               (rule.onlyFor == SendOptions::Kind::UDP ? "--udp" : "--icmp"));
            }
        }
    }
}

unsigned long countValue(int code, const char* value, unsigned long minimum) {
    unsigned long number = 0;
    if (!InputText::parseUnsigned(value, minimum, SendOptions::kLargestCount, &number)) {
        throw UsageError(kCommand, "bad value '" + std::string(value) + "' for " + name(code) + "; give " +
                                       std::to_string(minimum) + " to " + std::to_string(SendOptions::kLargestCount));
    }
    return number;
}

double decimalValue(int code, const char* value, double largest) {
    double number = 0;
    if (!InputText::parsePositiveDecimal(value, largest, &number)) {
        throw UsageError(kCommand, "bad value '" + std::string(value) + "' for " + name(code) +
                                       "; give a number above 0, at most " + std::to_string(long(largest)));
    }
    return number;
}

bool isPaceOption(int code) { return code == kPPS || code == kTopSpeed || code == kMbps || code == kMultiplier; }
bool isReplayOption(int code) {
    return isPaceOption(code) || code == kLoop || code == kLimit || code == kDuration || code == kStats;
}

void checkReplayOptions(const SendOptions& options, const std::vector<int>& given) {
    int pace = 0;
    for (int code : given) {
        if (!isReplayOption(code)) continue;
        if (options.kind != SendOptions::Kind::Replay) {
            throw UsageError(kCommand, name(code) + (isPaceOption(code) ? " paces" : " controls") +
                                           " a replay; use it with -r FILE");
        }
        if (!isPaceOption(code)) continue;
        if (pace != 0 && pace != code) {
            throw UsageError(kCommand, "--pps, --mbps, --multiplier and --topspeed exclude each other");
        }
        pace = code;
    }
    if (options.loops != 1 && options.readFile == "-") {
        throw UsageError(kCommand, "--loop reads the file again, and standard input can be read only once");
    }
}

}  // namespace

SendOptions SendOptions::parse(const std::vector<std::string>& arguments) {
    SendOptions options;
    std::vector<int> given;
    const std::vector<std::string> operands = OptionScanner::scan(
        kCommand, arguments, kTable, [&options, &given](int code, const char* value) {
            given.push_back(code);
            switch (code) {
                case 'h': options.help = true; break;
                case 'V': options.version = true; break;
                case 'I': options.adapter = value; break;
                case kUDP: setKind(options, Kind::UDP); break;
                case kICMP: setKind(options, Kind::ICMP); break;
                case kSrcMAC: options.srcMAC = OptionScanner::macArgument(kCommand, name(code), value); break;
                case kDstMAC: options.dstMAC = OptionScanner::macArgument(kCommand, name(code), value); break;
                case kSrcIPv4: options.srcIPv4 = OptionScanner::ipv4Argument(kCommand, name(code), value); break;
                case kDstIPv4: options.dstIPv4 = OptionScanner::ipv4Argument(kCommand, name(code), value); break;
                case kSrcPort: options.srcPort = fieldValue(code, value); break;
                case kDstPort: options.dstPort = fieldValue(code, value); break;
                case kId: options.identifier = fieldValue(code, value); break;
                case kSeq: options.sequenceNumber = fieldValue(code, value); break;
                case kData: options.payload = hexValue("--data", value); break;
                case 'r':
                    if (*value == '\0') throw UsageError(kCommand, "empty file name for -r");
                    setKind(options, Kind::Replay);
                    options.readFile = value;
                    break;
                case kPPS:
                    if (!InputText::parseUnsigned(value, 1, kLargestRate, &options.framesPerSecond)) {
                        throw UsageError(kCommand, "bad rate '" + std::string(value) + "' for --pps; give 1 to " +
                                                       std::to_string(kLargestRate));
                    }
                    options.pace = Pace::Rate;
                    break;
                case kTopSpeed: options.pace = Pace::TopSpeed; break;
                case kMbps:
                    options.megabitsPerSecond = decimalValue(code, value, kLargestBitrate);
                    options.pace = Pace::Bitrate;
                    break;
                case kMultiplier: options.multiplier = decimalValue(code, value, kLargestMultiplier); break;
                case kLoop: options.loops = countValue(code, value, 0); break;
                case kLimit: options.limit = countValue(code, value, 1); break;
                case kDuration: options.durationSeconds = countValue(code, value, 1); break;
                case kStats:
                    options.stats = true;
                    options.statsSeconds = countValue(code, value, 0);
                    break;
            }
        });
    if (options.help || options.version) return options;
    if (options.adapter.empty()) throw UsageError(kCommand, "no adapter; name it with -I, for example -I eth0");
    checkBuilderOptions(options, given);
    checkReplayOptions(options, given);
    if (options.kind == Kind::Replay) {
        if (!operands.empty()) throw UsageError(kCommand, "unexpected '" + operands[0] + "' beside -r");
        return options;
    }
    if (options.kind == Kind::Hex) {
        if (operands.empty()) throw UsageError(kCommand, "no frame; give it as hex, or build one with --udp or --icmp");
        std::string text;
        for (const std::string& operand : operands) text += operand + " ";
        options.frame = hexValue("the frame", text);
        return options;
    }
    if (!operands.empty()) throw UsageError(kCommand, "unexpected '" + operands[0] + "' beside a built frame");
    if (options.dstIPv4.empty()) throw UsageError(kCommand, "no destination; give it with --dst-ip");
    return options;
}

std::string SendOptions::usage() {
    return "Usage: duzaviv send -I ADAPTER HEX...\n"
           "       duzaviv send -I ADAPTER --udp --dst-ip ADDR [--src-port N] [--dst-port N] [address options]\n"
           "       duzaviv send -I ADAPTER --icmp --dst-ip ADDR [--id N] [--seq N] [address options]\n"
           "       duzaviv send -I ADAPTER -r FILE [--pps N | --mbps R | --multiplier X | --topspeed]\n"
           "                    [--loop N] [--limit N] [--duration S] [--stats S]\n"
           "Writes one Ethernet frame on ADAPTER and reports the bytes written. The frame is given whole as hex\n"
           "(destination MAC first; blanks and colons between bytes are allowed), or built as a UDP datagram or an\n"
           "ICMP echo request. With -r, the frames of a pcap file are sent in their order, as far apart as the\n"
           "file's time stamps say (from the first frame sent), and the frames, bytes, seconds and rates sent are\n"
           "reported as tcpreplay reports them.\n"
           "\n" +
           kTable.helpLines() +
           "\n"
           "Exit status: 0 when the whole frame (every frame of the file, or as many as --limit, --duration or a stop\n"
           "signal allowed) was written, 1 when the destination's MAC was not found, 2 on bad usage or a system error.\n";
}

const OptionTable& SendOptions::table() { return kTable; }

}  // namespace duzaviv
