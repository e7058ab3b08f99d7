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

// ping's -p: up to 16 bytes as hexadecimal digits, a lone last digit standing for its own byte.
std::vector<unsigned char> patternValue(const char* value) {
    const std::string text = value;
    const auto bad = [&text] {
        return UsageError(kCommand, "bad pattern '" + text + "' for -p; give 1 to " +
                                        std::to_string(2 * PingOptions::kLargestPatternBytes) + " hex digits");
    };
    if (text.empty() || text.size() > 2 * PingOptions::kLargestPatternBytes) throw bad();
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::string digits = text.substr(i, 2);
        if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) throw bad();
        bytes.push_back(static_cast<unsigned char>(std::stoul(digits, nullptr, 16)));
    }
    return bytes;
}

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
        kCommand, arguments, "hI:c:i:W:s:qt:w:Dfp:On", kLongOptions, [&options](int code, const char* value) {
            switch (code) {
                case 'h': options.help = true; break;
                case 'I': options.adapter = value; break;
                case 'c': options.count = numberValue(code, value, 1, kLargestCount); break;
                case 'i':
                    options.intervalMs = secondsValue(code, value, 0);
                    options.intervalGiven = true;
                    break;
                case 'W': options.timeoutMs = secondsValue(code, value, 1); break;
                case 's': options.size = static_cast<unsigned int>(numberValue(code, value, 0, kLargestSize)); break;
                case 'q': options.quiet = true; break;
                case 't': options.timeToLive = static_cast<unsigned int>(numberValue(code, value, 0, 255)); break;
                case 'w': options.deadlineMs = secondsValue(code, value, 1); break;
                case 'D': options.timestamps = true; break;
                case 'f': options.flood = true; break;
                case 'p': options.pattern = patternValue(value); break;
                case 'O': options.reportOutstanding = true; break;
                case 'n': break;  // addresses are never looked up, so there is nothing to turn off
                case kSrcMAC: options.srcMAC = OptionScanner::macArgument(kCommand, name(code), value); break;
                case kDstMAC: options.dstMAC = OptionScanner::macArgument(kCommand, name(code), value); break;
                case kSrcIPv4: options.srcIPv4 = OptionScanner::ipv4Argument(kCommand, "--src-ip", value); break;
            }
        });
    if (options.help) return options;
    if (options.flood && !options.intervalGiven) options.intervalMs = 0;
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
           "  -W, --timeout SECONDS    time to wait for a reply (default 10, as ping; while more\n"
           "                           requests follow, at most until the next one is due)\n"
           "  -s, --size SIZE          bytes of echo data (default 56)\n"
           "  -q, --quiet              print only the summary\n"
           "  -t TTL                   the requests' time to live (default 64)\n"
           "  -w DEADLINE              stop after DEADLINE seconds, however many were sent or answered; with -c,\n"
           "                           stop once COUNT replies came\n"
           "  -D                       print the time (seconds since 1970) before each line\n"
           "  -f                       flood: a request as soon as the last one was answered, at least 100 a second;\n"
           "                           prints '.' for each request and takes one back for each reply\n"
           "  -p PATTERN               fill the echo data with these bytes (up to 16, as hex digits)\n"
           "  -O                       say so when a request got no answer before the next one goes\n"
           "  -n                       accepted for ping's sake: addresses are never looked up"
           "      --src-mac MAC        source MAC (default: the adapter's)\n"
           "      --dst-mac MAC        destination MAC (default: asked for with ARP, of the gateway when the\n"
           "                           system routes DEST through one on ADAPTER)\n"
           "      --src-ip ADDR        source address (default: the adapter's first IPv4 address); when the\n"
           "                           system does not own it, duzaviv answers ARP requests for it while it runs\n"
           "  -h, --help               show this help\n"
           "\n"
           "Ctrl-\\ (SIGQUIT) prints the figures so far and goes on; Ctrl-C, SIGTERM and SIGHUP stop with the\n"
           "summary.\n"
           "Exit status: 0 when a reply came (with -w and -c: COUNT of them), 1 when none did, 2 on bad usage or a\n"
           "system error.\n";
}

}  // namespace duzaviv
