#include "PingOptions.h"

#include "InputText.h"
#include "OptionScanner.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

const char kCommand[] = "ping";
enum LongOnly { kSrcMAC = 256, kDstMAC, kSrcIPv4 };

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"interface", required_argument, nullptr, 'I'},
    {"count", required_argument, nullptr, 'c'},
    {"interval", required_argument, nullptr, 'i'},
    {"timeout", required_argument, nullptr, 'W'},
    {"size", required_argument, nullptr, 's'},
    {"quiet", no_argument, nullptr, 'q'},
    {"src-mac", required_argument, nullptr, kSrcMAC},
    {"dst-mac", required_argument, nullptr, kDstMAC},
    {"src-ip", required_argument, nullptr, kSrcIPv4},
    {nullptr, 0, nullptr, 0},
};

std::string name(int code) { return OptionScanner::spelling(code, kLongOptions); }

unsigned int secondsValue(int code, const char* value, unsigned int minimumMs) {
    unsigned int milliseconds = 0;
    if (!InputText::parseSeconds(value, minimumMs, PingOptions::kLongestWaitMs, &milliseconds)) {
        throw UsageError(kCommand, "bad number of seconds '" + std::string(value) + "' for " + name(code) +
                                       "; give " + (minimumMs > 0 ? "0.001" : "0") + " to 3600");
    }
    return milliseconds;
}

unsigned long numberValue(int code, const char* value, unsigned long minimum, unsigned long maximum) {
    unsigned long number = 0;
    if (!InputText::parseUnsigned(value, minimum, maximum, &number)) {
        throw UsageError(kCommand, "bad value '" + std::string(value) + "' for " + name(code) + "; give " +
                                       std::to_string(minimum) + " to " + std::to_string(maximum));
    }
    return number;
}

}  // namespace

PingOptions PingOptions::parse(const std::vector<std::string>& arguments) {
    PingOptions options;
    const std::vector<std::string> operands = OptionScanner::scan(
        kCommand, arguments, "hI:c:i:W:s:q", kLongOptions, [&options](int code, const char* value) {
            switch (code) {
                case 'h': options.help = true; break;
                case 'I': options.adapter = value; break;
                case 'c': options.count = numberValue(code, value, 1, kLargestCount); break;
                case 'i': options.intervalMs = secondsValue(code, value, 0); break;
                case 'W': options.timeoutMs = secondsValue(code, value, 1); break;
                case 's': options.size = static_cast<unsigned int>(numberValue(code, value, 0, kLargestSize)); break;
                case 'q': options.quiet = true; break;
                case kSrcMAC: options.srcMAC = OptionScanner::macArgument(kCommand, name(code), value); break;
                case kDstMAC: options.dstMAC = OptionScanner::macArgument(kCommand, name(code), value); break;
                case kSrcIPv4: options.srcIPv4 = OptionScanner::ipv4Argument(kCommand, "--src-ip", value); break;
            }
        });
    if (options.help) return options;
    if (operands.empty()) throw UsageError(kCommand, "no destination; give the IPv4 address to ping");
    if (operands.size() > 1) throw UsageError(kCommand, "more than one destination ('" + operands[1] + "')");
    if (options.adapter.empty()) throw UsageError(kCommand, "no adapter; name it with -I, for example -I eth0");
    options.destination = OptionScanner::ipv4Argument(kCommand, "the destination", operands[0]);
    return options;
}

const char* PingOptions::usage() {
    return "Usage: duzaviv ping -I ADAPTER [options] DEST\n"
           "Sends ICMP echo requests to DEST as raw Ethernet frames on ADAPTER, beside the system's own stack,\n"
           "and shows the replies as ping does.\n"
           "\n"
           "  -I, --interface ADAPTER  the adapter to send on (required)\n"
           "  -c, --count COUNT        stop after COUNT requests (default: until Ctrl-C)\n"
           "  -i, --interval SECONDS   time between requests (default 1)\n"
           "  -W, --timeout SECONDS    time to wait for each reply (default 1)\n"
           "  -s, --size SIZE          bytes of echo data (default 56)\n"
           "  -q, --quiet              print only the summary\n"
           "      --src-mac MAC        source MAC (default: the adapter's)\n"
           "      --dst-mac MAC        destination MAC (default: asked for with ARP)\n"
           "      --src-ip ADDR        source address (default: the adapter's first IPv4 address); when the\n"
           "                           system does not own it, duzaviv answers ARP requests for it while it runs\n"
           "  -h, --help               show this help\n"
           "\n"
           "Exit status: 0 when a reply came, 1 when none did, 2 on bad usage or a system error.\n";
}

}  // namespace duzaviv
