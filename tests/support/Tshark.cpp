/*
 * Runs tshark on a capture and hands back its text, either raw or parsed into one map per output
 * line. Both fields() and dissect() go through runTshark, which adds the checksum options and
 * throws on a timeout or nonzero exit. The output carries no field names, so fields() pairs values
 * with names by position.
 */
#include "Tshark.h"

#include <sstream>
#include <stdexcept>

#include "Process.h"

namespace testing_support {
namespace {

const char kSeparator = '\t';
const char kAggregator[] = ",";

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> pieces;
    // A frame lacking the single requested field prints an empty line, which must still count as
    // one value.
    if (line.empty()) return {""};
    std::string piece;
    std::istringstream stream(line);
    while (std::getline(stream, piece, separator)) pieces.push_back(piece);
    // getline yields nothing after a final separator, so the empty last value is added here: "a\t"
    // gives "a" and "", and "\t" gives two empty values.
    if (!line.empty() && line.back() == separator) pieces.push_back("");
    return pieces;
}

ProcessResult runTshark(const std::string& pcap, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"tshark", "-n", "-r", pcap};
    for (const std::string& option : Tshark::checksumOptions()) argv.push_back(option);
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProcessResult result = Process::run(argv, Tshark::kTimeout);
    if (!result.ok()) throw std::runtime_error("tshark -r " + pcap + " failed: " + result.describe());
    return result;
}

}  // namespace

std::vector<std::string> Tshark::checksumOptions() {
    return {"-o", "ip.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE"};
}

bool Tshark::available(std::string* reason) {
    const bool found = Process::isInPath("tshark");
    if (reason != nullptr) *reason = found ? "" : "tshark is not installed (apt-get install tshark)";
    return found;
}

std::vector<Tshark::Row> Tshark::fields(const std::string& pcap, const std::vector<std::string>& names) {
    // "/t" is tshark's own spelling of a tab, the character split() cuts at.
    std::vector<std::string> extra = {"-T", "fields", "-E", std::string("separator=") + "/t", "-E", "occurrence=a",
                                      "-E", std::string("aggregator=") + kAggregator, "-E", "quote=n"};
    for (const std::string& name : names) {
        extra.push_back("-e");
        extra.push_back(name);
    }
    const ProcessResult result = runTshark(pcap, extra);

    std::vector<Row> rows;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> values = split(line, kSeparator);
        // A value holding a tab or newline would shift the columns, so a wrong count throws rather
        // than mislabelling values.
        if (values.size() != names.size()) {
            throw std::runtime_error("tshark gave " + std::to_string(values.size()) + " fields for " +
                                     std::to_string(names.size()) + " names: " + line);
        }
        Row row;
        // A name given twice passes the count check but leaves one key in the row.
        for (std::size_t i = 0; i < names.size(); ++i) row[names[i]] = values[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string Tshark::dissect(const std::string& pcap, const std::vector<std::string>& extra) {
    return runTshark(pcap, extra).out;
}

}  // namespace testing_support
