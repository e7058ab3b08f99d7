#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// Runs tshark over a pcap file with IPv4, TCP and UDP checksum validation on (ICMP is always validated).
class Tshark {
public:
    using Row = std::map<std::string, std::string>;

    // Names of the checksum verdicts in this tshark (4.0); their values are kBad, kGood, kUnverified or
    // kNotPresent (a UDP checksum of 0).
    static constexpr const char* kIPChecksumStatus = "ip.checksum.status";
    static constexpr const char* kICMPChecksumStatus = "icmp.checksum.status";
    static constexpr const char* kTCPChecksumStatus = "tcp.checksum.status";
    static constexpr const char* kUDPChecksumStatus = "udp.checksum.status";
    static constexpr const char* kBad = "0";
    static constexpr const char* kGood = "1";
    static constexpr const char* kUnverified = "2";
    static constexpr const char* kNotPresent = "3";

    static constexpr std::chrono::milliseconds kTimeout{120000};

    static bool available(std::string* reason);

    // One row per frame, keyed by field name; a field that occurs several times has its values joined by ','
    // and a field that does not occur is "". Throws std::runtime_error when tshark fails.
    static std::vector<Row> fields(const std::string& pcap, const std::vector<std::string>& names);

    // tshark's text dissection with the given extra arguments (for example {"-V"} or {"-O", "ip,icmp"}).
    static std::string dissect(const std::string& pcap, const std::vector<std::string>& extra);

    // The arguments that turn checksum validation on, for any tshark command line.
    static std::vector<std::string> checksumOptions();
};

}  // namespace testing_support
