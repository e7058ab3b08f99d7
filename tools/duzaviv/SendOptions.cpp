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

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"interface", required_argument, nullptr, 'I'},
    {"udp", no_argument, nullptr, kUDP},
    {"icmp", no_argument, nullptr, kICMP},
    {"src-mac", required_argument, nullptr, kSrcMAC},
    {"dst-mac", required_argument, nullptr, kDstMAC},
    {"src-ip", required_argument, nullptr, kSrcIPv4},
    {"dst-ip", required_argument, nullptr, kDstIPv4},
    {"src-port", required_argument, nullptr, kSrcPort},
    {"dst-port", required_argument, nullptr, kDstPort},
    {"id", required_argument, nullptr, kId},
    {"seq", required_argument, nullptr, kSeq},
    {"data", required_argument, nullptr, kData},
    {"read", required_argument, nullptr, 'r'},
    {"pps", required_argument, nullptr, kPPS},
    {"topspeed", no_argument, nullptr, kTopSpeed},
    {nullptr, 0, nullptr, 0},
};

std::string name(int code) { return OptionScanner::spelling(code, kLongOptions); }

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
        kCommand, arguments, "hI:r:", kLongOptions, [&options, &given](int code, const char* value) {
            given.push_back(code);
            switch (code) {
                case 'h': options.help = true; break;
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
    if (options.help) return options;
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

const char* SendOptions::usage() {
    return "Usage: duzaviv send -I ADAPTER HEX...\n"
           "       duzaviv send -I ADAPTER --udp --dst-ip ADDR [--src-port N] [--dst-port N] [address options]\n"
           "       duzaviv send -I ADAPTER --icmp --dst-ip ADDR [--id N] [--seq N] [address options]\n"
           "       duzaviv send -I ADAPTER -r FILE [--pps N | --topspeed]\n"
           "Writes one Ethernet frame on ADAPTER and reports the bytes written. The frame is given whole as hex\n"
           "(destination MAC first; blanks and colons between bytes are allowed), or built as a UDP datagram or an\n"
           "ICMP echo request. With -r, the frames of a pcap file are sent in their order, as far apart as the\n"
           "file's time stamps say, and the count sent is reported.\n"
           "\n"
           "  -I, --interface ADAPTER  the adapter to send on (required)\n"
           "      --udp, --icmp        build the frame instead of giving it\n"
           "      --src-mac MAC        source MAC (default: the adapter's)\n"
           "      --dst-mac MAC        destination MAC (default: asked for with ARP)\n"
           "      --src-ip ADDR        source address (default: the adapter's first IPv4 address)\n"
           "      --dst-ip ADDR        destination address (required with --udp and --icmp)\n"
           "      --src-port, --dst-port N   UDP ports (default 0)\n"
           "      --id, --seq N        echo identifier and sequence number (default 0)\n"
           "      --data HEX           the datagram's or echo request's data (default none)\n"
           "  -r, --read FILE          replay the frames of a pcap file ('-': standard input)\n"
           "      --pps N              with -r, N frames a second instead of the file's own pace\n"
           "      --topspeed           with -r, as fast as the adapter takes them\n"
           "  -h, --help               show this help\n"
           "\n"
           "Exit status: 0 when the whole frame (every frame of the file) was written, 1 when the destination's\n"
           "MAC was not found, 2 on bad usage or a system error.\n";
}

}  // namespace duzaviv
