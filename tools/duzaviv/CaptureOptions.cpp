#include "CaptureOptions.h"

#include "InputText.h"
#include "OptionScanner.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

const char kCommand[] = "capture";
enum LongOnly { kEtherType = 256 };

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"interface", required_argument, nullptr, 'I'},
    {"ethertype", required_argument, nullptr, kEtherType},
    {"count", required_argument, nullptr, 'c'},
    {"write", required_argument, nullptr, 'w'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

CaptureOptions CaptureOptions::parse(const std::vector<std::string>& arguments) {
    CaptureOptions options;
    const std::vector<std::string> operands = OptionScanner::scan(
        kCommand, arguments, "hI:c:w:", kLongOptions, [&options](int code, const char* value) {
            switch (code) {
                case 'h': options.help = true; break;
                case 'I': options.adapter = value; break;
                case kEtherType:
                    if (!InputText::parseEtherType(value, &options.etherType)) {
                        throw UsageError(kCommand, "bad EtherType '" + std::string(value) +
                                                       "'; give 0x0600 to 0xFFFF, or ipv4, arp, ipv6, vlan");
                    }
                    options.filtered = true;
                    break;
                case 'c':
                    if (!InputText::parseUnsigned(value, 1, kLargestCount, &options.count)) {
                        throw UsageError(kCommand, "bad count '" + std::string(value) + "' for -c; give 1 to " +
                                                       std::to_string(kLargestCount));
                    }
                    break;
                case 'w':
                    if (*value == '\0') throw UsageError(kCommand, "empty file name for -w");
                    options.file = value;
                    break;
            }
        });
    if (options.help) return options;
    if (!operands.empty()) {
        throw UsageError(kCommand, "unexpected '" + operands[0] + "'; select frames with --ethertype");
    }
    if (options.adapter.empty()) throw UsageError(kCommand, "no adapter; name it with -I, for example -I eth0");
    return options;
}

const char* CaptureOptions::usage() {
    return "Usage: duzaviv capture -I ADAPTER [--ethertype TYPE] [-c COUNT] [-w FILE]\n"
           "Shows the frames that arrive on ADAPTER, one line each, or writes them to a pcap file.\n"
           "Ctrl-C ends it and prints how many frames it took.\n"
           "\n"
           "  -I, --interface ADAPTER  the adapter to listen on (required)\n"
           "      --ethertype TYPE     only frames of this EtherType: 0x0806, 2054, ipv4, arp, ipv6, vlan\n"
           "  -c, --count COUNT        stop after COUNT frames\n"
           "  -w, --write FILE         write the frames to FILE as a pcap file (tshark -r FILE reads it)\n"
           "  -h, --help               show this help\n"
           "\n"
           "Exit status: 0 when it ended normally, 2 on bad usage or a system error.\n";
}

}  // namespace duzaviv
