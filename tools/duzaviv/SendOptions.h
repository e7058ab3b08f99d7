#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OptionTable.h"

namespace duzaviv {

// What `duzaviv send` was asked to do: a frame given whole as hex, one built from addresses, or the frames of a
// pcap file replayed.
struct SendOptions {
    enum class Kind { Hex, UDP, ICMP, Replay };
    enum class Pace { File, Rate, Bitrate, TopSpeed };
    static constexpr unsigned long kLargestRate = 10000000;
    static constexpr double kLargestBitrate = 1000000;    // megabits a second
    static constexpr double kLargestMultiplier = 1000000;
    static constexpr unsigned long kLargestCount = 4000000000ul;  // loops, frames, seconds

    bool help = false;
    bool version = false;
    std::string adapter;
    Kind kind = Kind::Hex;
    std::vector<std::uint8_t> frame;    // Kind::Hex
    std::vector<std::uint8_t> payload;  // the builders' data
    std::string srcMAC;                 // empty: the adapter's
    std::string dstMAC;                 // empty: asked for with ARP
    std::string srcIPv4;                // empty: the adapter's
    std::string dstIPv4;
    std::uint16_t srcPort = 0;
    std::uint16_t dstPort = 0;
    std::uint16_t identifier = 0;
    std::uint16_t sequenceNumber = 0;
    std::string readFile;  // Kind::Replay: the pcap file whose frames are sent ("-": standard input)
    Pace pace = Pace::File;
    unsigned long framesPerSecond = 0;  // Pace::Rate
    double megabitsPerSecond = 0;       // Pace::Bitrate
    double multiplier = 1;              // Pace::File: the file's pace times this
    unsigned long loops = 1;            // passes over the file; 0: until stopped
    unsigned long limit = 0;            // the most frames to send; 0: no limit
    unsigned long durationSeconds = 0;  // the longest the replay may last; 0: no limit
    bool stats = false;
    unsigned long statsSeconds = 0;  // with stats: a report this often, 0: after each pass

    static SendOptions parse(const std::vector<std::string>& arguments);
    static std::string usage();
    static const OptionTable& table();
};

}  // namespace duzaviv
