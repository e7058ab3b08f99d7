#include "PingTimes.h"

#include <cstdlib>

#include "RoundTrips.h"
#include "Tshark.h"

namespace ping_bench {
namespace {

using testing_support::Tshark;

constexpr double kMicrosecondsPerSecond = 1e6;
constexpr int kEchoRequest = 8;
constexpr int kEchoReply = 0;

}  // namespace

std::map<int, double> wireTimes(const std::string& pcap) {
    std::map<int, double> sentAt;
    std::map<int, double> trips;
    for (const auto& row : Tshark::fields(pcap, {"frame.time_epoch", "icmp.type", "icmp.seq"})) {
        if (row.at("icmp.seq").empty()) continue;
        const int sequence = std::atoi(row.at("icmp.seq").c_str());
        const double at = std::strtod(row.at("frame.time_epoch").c_str(), nullptr) * kMicrosecondsPerSecond;
        const int type = std::atoi(row.at("icmp.type").c_str());
        if (type == kEchoRequest) sentAt[sequence] = at;
        if (type == kEchoReply && sentAt.count(sequence) != 0 && trips.count(sequence) == 0) {
            trips[sequence] = at - sentAt[sequence];
        }
    }
    return trips;
}

std::map<int, double> printedTimes(const std::string& output) {
    std::map<int, double> times;
    const RoundTrips trips = RoundTrips::fromPingOutput(output);
    std::size_t next = 0;
    for (std::size_t at = output.find("icmp_seq="); at != std::string::npos && next < trips.count();
         at = output.find("icmp_seq=", at + 1)) {
        if (output.rfind(" bytes from ", at) == std::string::npos) continue;
        times[std::atoi(output.c_str() + at + 9)] = trips.samples()[next++];
    }
    return times;
}

}  // namespace ping_bench
