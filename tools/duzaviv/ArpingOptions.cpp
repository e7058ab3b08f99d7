#include "ArpingOptions.h"

#include "InputText.h"
#include "OptionScanner.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

const char kCommand[] = "arping";

const OptionRow kRows[] = {
    {'I', "-I, --interface", "ADAPTER", OptionValue::Adapter, "", "the adapter to send on (required)"},
    {'c', "-c, --count", "COUNT", OptionValue::Number, "", "stop after COUNT requests (default: until Ctrl-C)"},
    {'w', "-w, --deadline", "SECONDS", OptionValue::Number, "", "stop after SECONDS, however many were sent"},
    {'i', "-i, --interval", "SECONDS", OptionValue::Number, "", "time between requests (default 1)"},
    {'s', "-s, --source", "ADDR", OptionValue::Text, "", "the sender address (default: the adapter's first IPv4)"},
    {'D', "-D", "", OptionValue::None, "",
     "duplicate address detection: ask from 0.0.0.0 and stop at the first reply;\n"
     "exit status 0 when nobody answered, 1 when someone uses DEST"},
    {'U', "-U", "", OptionValue::None, "", "unsolicited request: announce DEST (our own) to the neighbours"},
    {'A', "-A", "", OptionValue::None, "", "unsolicited reply: as -U with an ARP reply"},
    {'b', "-b", "", OptionValue::None, "", "keep broadcasting; without it, requests after a reply go to its MAC"},
    {'f', "-f", "", OptionValue::None, "", "stop at the first reply"},
    {'q', "-q, --quiet", "", OptionValue::None, "", "print nothing"},
    {'V', "-V, --version", "", OptionValue::None, "", "show the version"},
    {'h', "-h, --help", "", OptionValue::None, "", "show this help"},
};
const OptionTable kTable(kRows);

std::string name(int code) { return kTable.spelling(code); }

unsigned int secondsValue(int code, const char* value, unsigned int minimumMs) {
    unsigned int milliseconds = 0;
    if (!InputText::parseSeconds(value, minimumMs, ArpingOptions::kLongestWaitMs, &milliseconds)) {
        throw UsageError(kCommand, "bad number of seconds '" + std::string(value) + "' for " + name(code) +
                                       "; give " + (minimumMs > 0 ? "0.001" : "0") + " to 3600");
    }
    return milliseconds;
}

void setMode(ArpingOptions& options, ArpingOptions::Mode mode) {
    if (options.mode != ArpingOptions::Mode::Probe && options.mode != mode) {
        throw UsageError(kCommand, "-D, -U and -A exclude each other");
    }
    options.mode = mode;
}

}  // namespace

ArpingOptions ArpingOptions::parse(const std::vector<std::string>& arguments) {
    ArpingOptions options;
    const std::vector<std::string> operands =
        OptionScanner::scan(kCommand, arguments, kTable, [&options](int code, const char* value) {
            switch (code) {
                case 'h': options.help = true; break;
                case 'V': options.version = true; break;
                case 'I': options.adapter = value; break;
                case 'c':
                    if (!InputText::parseUnsigned(value, 1, kLargestCount, &options.count)) {
                        throw UsageError(kCommand, "bad count '" + std::string(value) + "' for -c; give 1 to " +
                                                       std::to_string(kLargestCount));
                    }
                    break;
                case 'w': options.deadlineMs = secondsValue(code, value, 1); break;
                case 'i': options.intervalMs = secondsValue(code, value, 1); break;
                case 's': options.source = OptionScanner::ipv4Argument(kCommand, "-s", value); break;
                case 'D': setMode(options, Mode::DuplicateDetection); break;
                case 'U': setMode(options, Mode::UnsolicitedRequest); break;
                case 'A': setMode(options, Mode::UnsolicitedReply); break;
                case 'b': options.keepBroadcasting = true; break;
                case 'f': options.quitOnFirstReply = true; break;
                case 'q': options.quiet = true; break;
            }
        });
    if (options.help || options.version) return options;
    if (operands.empty()) throw UsageError(kCommand, "no destination; give the IPv4 address to ask for");
    if (operands.size() > 1) throw UsageError(kCommand, "more than one destination ('" + operands[1] + "')");
    if (options.adapter.empty()) throw UsageError(kCommand, "no adapter; name it with -I, for example -I eth0");
    options.destination = OptionScanner::ipv4Argument(kCommand, "the destination", operands[0]);
    if (options.mode == Mode::DuplicateDetection) options.quitOnFirstReply = true;
    return options;
}

std::string ArpingOptions::usage() {
    return "Usage: duzaviv arping -I ADAPTER [options] DEST\n"
           "Asks for DEST's MAC with ARP requests written as raw Ethernet frames on ADAPTER, and shows the replies\n"
           "as arping does; or checks that nobody uses DEST (-D), or announces our own DEST (-U, -A).\n"
           "\n" +
           kTable.helpLines() +
           "\n"
           "Ctrl-C, SIGTERM and SIGHUP stop with the summary.\n"
           "Exit status: 0 when a reply came (-D: when none came; -U, -A: always), 1 when none did (-D: when one\n"
           "came), 2 on bad usage or a system error.\n";
}

const OptionTable& ArpingOptions::table() { return kTable; }

}  // namespace duzaviv
