#include "SendOptions.h"

#include "InputText.h"
#include "OptionScanner.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

const char kCommand[] = "send";
constexpr unsigned long kLargestField = 0xFFFF;
enum LongOnly {
    kUDP = 256, kICMP, kSrcMAC, kDstMAC, kSrcIPv4, kDstIPv4, kSrcPort, kDstPort, kId, kSeq, kData, kPPS, kTopSpeed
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
    {kTopSpeed, "--topspeed", "", OptionValue::None, "", "with -r, as fast as the adapter takes them"},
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

void checkPaceOptions(const SendOptions& options, const std::vector<int>& given) {
    bool rate = false;
    for (int code : given) {
        if (code != kPPS && code != kTopSpeed) continue;
        if (options.kind != SendOptions::Kind::Replay) {
            throw UsageError(kCommand, name(code) + " paces a replay; use it with -r FILE");
        }
        if (rate) throw UsageError(kCommand, "--pps and --topspeed exclude each other");
        rate = true;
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
            }
        });
    if (options.help || options.version) return options;
    if (options.adapter.empty()) throw UsageError(kCommand, "no adapter; name it with -I, for example -I eth0");
    checkBuilderOptions(options, given);
    checkPaceOptions(options, given);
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
           "       duzaviv send -I ADAPTER -r FILE [--pps N | --topspeed]\n"
           "Writes one Ethernet frame on ADAPTER and reports the bytes written. The frame is given whole as hex\n"
           "(destination MAC first; blanks and colons between bytes are allowed), or built as a UDP datagram or an\n"
           "ICMP echo request. With -r, the frames of a pcap file are sent in their order, as far apart as the\n"
           "file's time stamps say, and the count sent is reported.\n"
           "\n" +
           kTable.helpLines() +
           "\n"
           "Exit status: 0 when the whole frame (every frame of the file) was written, 1 when the destination's\n"
           "MAC was not found, 2 on bad usage or a system error.\n";
}

const OptionTable& SendOptions::table() { return kTable; }

}  // namespace duzaviv
