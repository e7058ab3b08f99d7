#pragma once

#include <map>
#include <string>

namespace ping_bench {

// Request out to reply in on the wire a capture file holds, per ICMP sequence number, in microseconds.
std::map<int, double> wireTimes(const std::string& pcap);

// The sequence numbers and times of ping's reply lines, in microseconds.
std::map<int, double> printedTimes(const std::string& output);

}  // namespace ping_bench
