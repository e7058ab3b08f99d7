/*
 * Turns the arguments of the capture command into a CaptureOptions, or throws UsageError with a
 * text that says what to give instead. One table of rows drives both the scanning and the help
 * text; the scanner hands an option's code and value to the switch in parse(), which checks the
 * value and stores it. What depends on several options together waits until the scan is over, so
 * the order of options on the command line does not matter there. Requests for help, the version
 * or the adapter list return before those checks.
 */
#include "CaptureOptions.h"

#include "InputText.h"
#include "OptionScanner.h"
#include "ToolError.h"

namespace duzaviv {

namespace {

const char kCommand[] = "capture";
// Codes for options without a short letter start at 256, above the character codes of the letters,
// so that one switch can tell them all apart.
enum LongOnly { kEtherType = 256, kPrecision, kNano, kMicro, kPcapng };
const char kPcapngSuffix[] = ".pcapng";

// The first column is the code that parse() switches on. A new option needs a row here and a case
// there: the switch has no default, so a code without a case would be accepted and change nothing.
const OptionRow kRows[] = {
    {'I', "-I, -i, --interface", "ADAPTER", OptionValue::Adapter, "", "the adapter to listen on"},
    {'D', "-D, --list-interfaces", "", OptionValue::None, "",
     "list the adapters the driver can bind to, as tcpdump -D lists them, and end"},
    {'r', "-r, --read", "FILE", OptionValue::File, "", "read frames from a pcap or pcapng file instead ('-': standard input)"},
    {'w', "-w, --write", "FILE", OptionValue::File, "", "write the frames to FILE as a pcap file ('-': standard output)"},
    {kPcapng, "--pcapng", "", OptionValue::None, "",
     "with -w, write a pcapng file (as for a FILE ending in .pcapng)"},
    {'C', "-C", "SIZE", OptionValue::Number, "",
     "with -w, a new file once the current one is larger than SIZE million\n"
     "bytes: FILE, then FILE1, FILE2...; with -W, FILE0 to FILE<W-1> in turn"},
    {'G', "-G", "SECONDS", OptionValue::Number, "",
     "with -w, a new file every SECONDS; FILE is a strftime pattern (FILE-%H%M%S)"},
    {'W', "-W", "COUNT", OptionValue::Number, "",
     "with -C, at most COUNT files, written over in turn; with -G alone, stop\n"
     "when COUNT files are full"},
    {'c', "-c, --count", "COUNT", OptionValue::Number, "", "stop after COUNT frames"},
    {'s', "-s, --snapshot-length", "N", OptionValue::Number, "",
     "keep the first N bytes of each frame (default and 0: 262144)"},
    {'U', "-U, --packet-buffered", "", OptionValue::None, "",
     "with -w, write each frame as soon as the kernel hands it over (it hands\n"
     "frames to a file in blocks, within 0.2 s); otherwise at least once a second"},
    {kPrecision, "--time-stamp-precision", "micro|nano", OptionValue::Choice, "micro nano",
     "the file's time stamps: micro (the default) or nano"},
    {kNano, "--nano", "", OptionValue::None, "", "short for --time-stamp-precision nano"},
    {kMicro, "--micro", "", OptionValue::None, "", "short for --time-stamp-precision micro"},
    {'p', "-p, --no-promiscuous-mode", "", OptionValue::None, "",
     "leave the adapter out of promiscuous mode: only frames addressed to it\n"
     "(its own, broadcast, multicast); otherwise, as tcpdump, every frame on its\n"
     "link, until the capture ends"},
    {'e', "-e", "", OptionValue::None, "", "show the MACs and the EtherType on each line"},
    {'q', "-q", "", OptionValue::None, "", "say less about each protocol"},
    {'v', "-v", "", OptionValue::None, "", "say more: the IP headers' fields and options, the checksums; -vv: the UDP checksum over IPv4 too"},
    {'x', "-x", "", OptionValue::None, "",
     "show each frame after its Ethernet header in hex; given twice (-xx),\n"
     "with the Ethernet header"},
    {'X', "-X", "", OptionValue::None, "", "as -x, with ASCII beside"},
    {'Q', "-Q, --direction", "in|out|inout", OptionValue::Choice, "in out inout",
     "which frames of the adapter: those it receives (in, the default), those\n"
     "this host sends on it (out), or both (inout); a file's frames are all read"},
    {kEtherType, "--ethertype", "TYPE", OptionValue::Choice, "ipv4 arp ipv6 vlan",
     "only frames of this EtherType: 0x0806, 2054, ipv4, arp, ipv6, vlan"},
    {'n', "-n", "", OptionValue::None, "", "accepted as tcpdump takes it; duzaviv never looks up names"},
    {'l', "-l", "", OptionValue::None, "", "each frame's lines as the frame comes, also to a pipe or a file"},
    {'V', "-V, --version", "", OptionValue::None, "", "show the version"},
    {'h', "-h, --help", "", OptionValue::None, "", "show this help"},
};
const OptionTable kTable(kRows);

// 0 stands for the largest length and comes back as 262144, so the rest of the program never sees
// a 0 from -s. Other values below the Ethernet header's size are refused, as such a frame could
// not even hold its link header.
std::uint32_t snapLengthValue(const char* value) {
    unsigned long number = 0;
    if (!InputText::parseUnsigned(value, 0, CaptureOptions::kDefaultSnapLength, &number) ||
        (number != 0 && number < CaptureOptions::kSmallestSnapLength)) {
        throw UsageError(kCommand, "bad snapshot length '" + std::string(value) + "' for -s; give " +
                                       std::to_string(CaptureOptions::kSmallestSnapLength) + " to " +
                                       std::to_string(CaptureOptions::kDefaultSnapLength) + ", or 0 for the largest");
    }
    return number == 0 ? CaptureOptions::kDefaultSnapLength : static_cast<std::uint32_t>(number);
}

// The comparison is exact, so "In" or "IN" is refused like any other unknown word.
CaptureOptions::Direction directionValue(const std::string& value) {
    if (value == "in") return CaptureOptions::Direction::In;
    if (value == "out") return CaptureOptions::Direction::Out;
    if (value == "inout") return CaptureOptions::Direction::InOut;
    throw UsageError(kCommand, "bad direction '" + value + "' for -Q; give in, out or inout");
}

// Reads the value of -C, -G or -W. 0 is refused because a 0 in the rotation fields means that the
// option was not given; accepting it would silently turn the rotation off.
unsigned long rotationValue(const char* option, const char* value, unsigned long largest) {
    unsigned long number = 0;
    if (!InputText::parseUnsigned(value, 1, largest, &number)) {
        throw UsageError(kCommand, "bad value '" + std::string(value) + "' for " + option + "; give 1 to " +
                                       std::to_string(largest));
    }
    return number;
}

// The sizes are compared first because text.size() - end.size() is unsigned and would wrap around
// for a text shorter than the ending.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Refuses options that contradict or need one another. It runs on the finished options, after
// parse() has set pcapng from the file's name, and the first rule broken is the one reported.
void checkCombinations(const CaptureOptions& options) {
    if (options.readFile.empty() && options.adapter.empty()) {
        throw UsageError(kCommand, "no adapter; name it with -I, for example -I eth0, or read a file with -r");
    }
    if (!options.readFile.empty() && !options.adapter.empty()) {
        throw UsageError(kCommand, "-r reads frames from a file; it takes no adapter");
    }
    if (options.pcapng && options.file.empty()) {
        throw UsageError(kCommand, "--pcapng is the format of a file; name the file with -w");
    }
    // -W alone does not count as rotation. Without -w it is refused here along with -C and -G;
    // with -w but neither of those it gets its own message further down.
    const bool rotated = options.rotationSize != 0 || options.rotationSeconds != 0;
    if ((rotated || options.rotationFiles != 0) && options.file.empty()) {
        throw UsageError(kCommand, "-C, -G and -W rotate the file of -w; name it with -w");
    }
    // A rotated name changes from file to file: under -C without -W, the one after "-" would be
    // "-1", an ordinary file and no longer standard output.
    if (rotated && options.file == "-") {
        throw UsageError(kCommand, "standard output cannot be rotated; name a file with -w");
    }
    if (options.rotationFiles != 0 && !rotated) {
        throw UsageError(kCommand, "-W limits the files of -C or -G; give one of them");
    }
    if (options.readFile == "-" && options.file == "-") {
        throw UsageError(kCommand, "-r - and -w - cannot both use the terminal's streams");
    }
}

}  // namespace

CaptureOptions CaptureOptions::parse(const std::vector<std::string>& arguments) {
    CaptureOptions options;
    // The handler writes straight into options, so a repeated option that takes a value keeps the
    // last one given. What the scan returns are the words that belong to no option; they become
    // the filter expression.
    const std::vector<std::string> operands = OptionScanner::scan(
        kCommand, arguments, kTable, [&options](int code, const char* value) {
            switch (code) {
                case 'h': options.help = true; break;
                case 'V': options.version = true; break;
                case 'D': options.listAdapters = true; break;
                case 'I': options.adapter = value; break;
                case kEtherType:
                    if (!InputText::parseEtherType(value, &options.etherType)) {
                        throw UsageError(kCommand, "bad EtherType '" + std::string(value) +
                                                       "'; give 0x0600 to 0xFFFF, or ipv4, arp, ipv6, vlan");
                    }
                    // etherType alone cannot say whether a filter was asked for; this flag does.
                    options.filtered = true;
                    break;
                case 'c':
                    // The range starts at 1 because a count of 0 means to run until interrupted.
                    if (!InputText::parseUnsigned(value, 1, kLargestCount, &options.count)) {
                        throw UsageError(kCommand, "bad count '" + std::string(value) + "' for -c; give 1 to " +
                                                       std::to_string(kLargestCount));
                    }
                    break;
                case 'w':
                    // An empty file means that frames are shown as lines, so an empty name for -w
                    // would otherwise turn writing off without a word.
                    if (*value == '\0') throw UsageError(kCommand, "empty file name for -w");
                    options.file = value;
                    break;
                case 'r':
                    // An empty readFile means that frames come from an adapter, so an empty name
                    // must not get through here either.
                    if (*value == '\0') throw UsageError(kCommand, "empty file name for -r");
                    options.readFile = value;
                    break;
                case 's': options.snapLength = snapLengthValue(value); break;
                // -x and -X raise the same counter, so -xx, -XX and -x -X all reach 2 and show the
                // whole frame, link header included; one -X among them adds the characters.
                case 'x': ++options.hex; break;
                case 'X':
                    ++options.hex;
                    options.ascii = true;
                    break;
                case 'p': options.promiscuous = false; break;
                case 'e': options.linkHeader = true; break;
                case 'q': options.quiet = true; break;
                case 'v': ++options.verbose; break;
                case 'Q':
                    options.direction = directionValue(value);
                    break;
                case 'U': options.flushEachFrame = true; break;
                case kPcapng: options.pcapng = true; break;
                case 'C':
                    // Kept in millions of bytes as typed: -C 5 stores 5 here, and
                    // kBytesPerRotationUnit gives the factor to bytes.
                    options.rotationSize = rotationValue("-C", value, CaptureOptions::kLargestRotationSize);
                    break;
                case 'G':
                    options.rotationSeconds = rotationValue("-G", value, CaptureOptions::kLargestRotationSeconds);
                    break;
                case 'W':
                    options.rotationFiles = rotationValue("-W", value, CaptureOptions::kLargestRotationFiles);
                    break;
                case kPrecision:
                    // --time-stamp-precision, --nano and --micro set the same flag, so the last
                    // one wins: --nano --micro ends with microseconds.
                    if (std::string(value) != "micro" && std::string(value) != "nano") {
                        throw UsageError(kCommand, "bad time stamp precision '" + std::string(value) +
                                                       "'; give micro or nano");
                    }
                    options.nanoseconds = std::string(value) == "nano";
                    break;
                case kNano: options.nanoseconds = true; break;
                case kMicro: options.nanoseconds = false; break;
                // Names are never looked up, so -n changes nothing.
                case 'n': break;
                case 'l': options.lineByLine = true; break;
            }
        });
    // Returning before the checks lets "capture -h" or "capture -D" work without an adapter. The
    // filter is still empty then, and a .pcapng name has not set pcapng.
    if (options.help || options.version || options.listAdapters) return options;
    // The suffix can only turn the format on: --pcapng with a file named out.pcap stays pcapng.
    // The case of the letters counts, so out.PCAPNG does not match.
    if (endsWith(options.file, kPcapngSuffix)) options.pcapng = true;
    // Operands are joined with single spaces, so an expression gives the same filter whether it
    // was quoted as one argument or typed as several: "icmp", "and", "arp" becomes "icmp and arp".
    for (const std::string& operand : operands) options.filter += (options.filter.empty() ? "" : " ") + operand;
    checkCombinations(options);
    return options;
}

// The option lines come from the table that parse() scans with, so a new row shows up in the help
// by itself. The text around them, the exit statuses included, is kept by hand.
std::string CaptureOptions::usage() {
    return "Usage: duzaviv capture -I ADAPTER [options] [EXPRESSION]\n"
           "       duzaviv capture -r FILE [options] [EXPRESSION]\n"
           "Shows the frames that arrive on ADAPTER (with -Q, also or only those this host sends on it), one line\n"
           "each as tcpdump -n shows them, or writes them to a pcap or pcapng file. EXPRESSION selects frames in tcpdump's filter syntax (icmp and host 198.18.0.2);\n"
           "the kernel runs it, so other frames never reach duzaviv. Ctrl-C ends it with the counts.\n"
           "\n" +
           kTable.helpLines() +
           "\n"
           "Exit status: 0 when it ended normally, 2 on bad usage, a bad expression, an adapter that is down or\n"
           "missing or goes away, or a system error.\n";
}

// Hands out the same table that parse() uses, by reference; it lives as long as the program.
const OptionTable& CaptureOptions::table() { return kTable; }

}  // namespace duzaviv
