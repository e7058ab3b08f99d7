#include "PingOptions.h"

#include "InputText.h"
#include "OptionScanner.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

const char kCommand[] = "ping";
enum LongOnly { kSrcMAC = 256, kDstMAC, kSrcIPv4 };

const OptionRow kRows[] = {
    {'I', "-I, --interface", "ADAPTER", OptionValue::Adapter, "",
     "the adapter to send on (required), or an address of it as the source"},
    {'c', "-c, --count", "COUNT", OptionValue::Number, "", "stop after COUNT requests (default: until Ctrl-C)"},
    {'i', "-i, --interval", "SECONDS", OptionValue::Number, "", "time between requests (default 1)"},
    {'W', "-W, --timeout", "SECONDS", OptionValue::Number, "",
     "time to wait for a reply (default 10, as ping; while more\n"
     "requests follow, at most until the next one is due)"},
    {'s', "-s, --size", "SIZE", OptionValue::Number, "", "bytes of echo data (default 56)"},
    {'q', "-q, --quiet", "", OptionValue::None, "", "print only the summary"},
    {'t', "-t", "TTL", OptionValue::Number, "", "the requests' time to live (default 64)"},
    {'w', "-w", "DEADLINE", OptionValue::Number, "",
     "stop after DEADLINE seconds, however many were sent or answered; with -c,\n"
     "stop once COUNT replies came"},
    {'D', "-D", "", OptionValue::None, "", "print the time (seconds since 1970) before each line"},
    {'f', "-f", "", OptionValue::None, "",
     "flood: a request as soon as the last one was answered, at least 100 a second;\n"
     "prints '.' for each request and takes one back for each reply"},
    {'p', "-p", "PATTERN", OptionValue::Text, "", "fill the echo data with these bytes (up to 16, as hex digits)"},
    {'O', "-O", "", OptionValue::None, "", "say so when a request got no answer before the next one goes"},
    {'n', "-n", "", OptionValue::None, "", "accepted for ping's sake: addresses are never looked up"},
    {'4', "-4", "", OptionValue::None, "", "accepted for ping's sake: duzaviv pings IPv4 only"},
    {'b', "-b", "", OptionValue::None, "",
     "allow a broadcast DEST: the requests go to every host, and each reply\n"
     "after the first to one request is marked (DUP!)"},
    {'l', "-l", "PRELOAD", OptionValue::Number, "",
     "send PRELOAD requests at once, then go on at the interval; with -f, keep\n"
     "up to PRELOAD requests unanswered"},
    {'Q', "-Q", "TOS", OptionValue::Number, "", "the requests' type of service byte: 0 to 255, or 0x00 to 0xff"},
    {'M', "-M", "do|dont|want", OptionValue::Choice, "do dont want",
     "do and want (the default) set don't-fragment on the requests, dont clears it"},
    {kSrcMAC, "--src-mac", "MAC", OptionValue::Text, "", "source MAC (default: the adapter's)"},
    {kDstMAC, "--dst-mac", "MAC", OptionValue::Text, "",
     "destination MAC (default: asked for with ARP, of the gateway when the\n"
     "system routes DEST through one on ADAPTER)"},
    {kSrcIPv4, "--src-ip", "ADDR", OptionValue::Text, "",
     "source address (default: the adapter's first IPv4 address); when the\n"
     "system does not own it, duzaviv answers ARP requests for it while it runs"},
    {'V', "-V, --version", "", OptionValue::None, "", "show the version"},
    {'h', "-h, --help", "", OptionValue::None, "", "show this help"},
};
const OptionTable kTable(kRows);

std::string name(int code) { return kTable.spelling(code); }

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

// ping's -Q: decimal, or hexadecimal after 0x.
unsigned char typeOfServiceValue(const char* value) {
    const std::string text = value;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of(allowed) != std::string::npos ||
        std::stoul(digits, nullptr, hex ? 16 : 10) > 255) {
        throw UsageError(kCommand, "bad type of service '" + text + "' for -Q; give 0 to 255, or 0x00 to 0xff");
    }
    return static_cast<unsigned char>(std::stoul(digits, nullptr, hex ? 16 : 10));
}

bool fragmentValue(const std::string& value) {
    if (value == "do" || value == "want") return true;
    if (value == "dont") return false;
    throw UsageError(kCommand, "bad value '" + value + "' for -M; give do, dont or want");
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
        kCommand, arguments, kTable, [&options](int code, const char* value) {
            switch (code) {
                case 'h': options.help = true; break;
                case 'V': options.version = true; break;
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
                case '4': break;  // only IPv4 is pinged
                case 'b': options.broadcast = true; break;
                case 'l':
                    options.preload = static_cast<unsigned int>(numberValue(code, value, 1, kLargestPreload));
                    break;
                case 'Q': options.typeOfService = typeOfServiceValue(value); break;
                case 'M': options.dontFragment = fragmentValue(value); break;
                case kSrcMAC: options.srcMAC = OptionScanner::macArgument(kCommand, name(code), value); break;
                case kDstMAC: options.dstMAC = OptionScanner::macArgument(kCommand, name(code), value); break;
                case kSrcIPv4: options.srcIPv4 = OptionScanner::ipv4Argument(kCommand, "--src-ip", value); break;
            }
        });
    if (options.help || options.version) return options;
    if (options.flood && !options.intervalGiven) options.intervalMs = 0;
    if (operands.empty()) throw UsageError(kCommand, "no destination; give the IPv4 address to ping");
    if (operands.size() > 1) throw UsageError(kCommand, "more than one destination ('" + operands[1] + "')");
    if (options.adapter.empty()) throw UsageError(kCommand, "no adapter; name it with -I, for example -I eth0");
    options.destination = OptionScanner::ipv4Argument(kCommand, "the destination", operands[0]);
    return options;
}

std::string PingOptions::usage() {
    return "Usage: duzaviv ping -I ADAPTER [options] DEST\n"
           "Sends ICMP echo requests to DEST as raw Ethernet frames on ADAPTER, beside the system's own stack,\n"
           "and shows the replies as ping does.\n"
           "\n" +
           kTable.helpLines() +
           "\n"
           "Ctrl-\\ (SIGQUIT) prints the figures so far and goes on; Ctrl-C, SIGTERM and SIGHUP stop with the\n"
           "summary.\n"
           "Exit status: 0 when a reply came (with -w and -c: COUNT of them), 1 when none did, 2 on bad usage or a\n"
           "system error.\n";
}

const OptionTable& PingOptions::table() { return kTable; }

}  // namespace duzaviv
