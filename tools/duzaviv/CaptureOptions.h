#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OptionTable.h"

#include "contract/Ethernet.h"

namespace duzaviv {

// What `duzaviv capture` was asked to do, in tcpdump's terms.
struct CaptureOptions {
    static constexpr unsigned long kLargestCount = 1000000000;
    static constexpr unsigned long kBytesPerRotationUnit = 1000000;
    static constexpr unsigned long kLargestRotationSize = 1000000000;  // in millions of bytes
    static constexpr unsigned long kLargestRotationSeconds = 1000000000;
    static constexpr unsigned long kLargestRotationFiles = 1000000000;
    // tcpdump's snapshot length when none is given (and for -s 0).
    static constexpr std::uint32_t kDefaultSnapLength = 262144;
    static constexpr std::uint32_t kSmallestSnapLength = contract::ethernet::kHeader;

    enum class Direction { In, Out, InOut };

    bool help = false;
    bool version = false;
    bool listAdapters = false;  // -D
    std::string adapter;      // -I or -i; empty with -r
    std::string readFile;     // -r: frames from this pcap file instead of an adapter ("-": standard input)
    bool filtered = false;    // --ethertype given
    std::uint16_t etherType = 0;
    std::string filter;       // the expression after the options, tcpdump's syntax
    unsigned long count = 0;  // 0: until interrupted
    std::string file;         // -w: a capture file ("-": standard output); empty: one line per frame
    std::uint32_t snapLength = kDefaultSnapLength;
    unsigned int hex = 0;     // -x once: the frame after its link header in hex; twice (-xx): all of it
    bool ascii = false;       // -X: the hex dump with printable characters beside it
    bool promiscuous = true;  // -p turns it off
    bool linkHeader = false;  // -e
    bool quiet = false;       // -q
    unsigned int verbose = 0;  // -v, -vv: how much more to say
    Direction direction = Direction::In;  // -Q: of an adapter's frames; a file's frames are all read
    bool flushEachFrame = false;  // -U
    bool lineByLine = false;      // -l: immediate delivery for lines that go to a pipe or a file
    bool pcapng = false;          // --pcapng, or a -w file named *.pcapng
    // -C (millions of bytes), -G (seconds), -W (files): the -w file rotated as tcpdump rotates it; 0: not given.
    unsigned long rotationSize = 0;
    unsigned long rotationSeconds = 0;
    unsigned long rotationFiles = 0;
    bool nanoseconds = false;     // --time-stamp-precision nano

    static CaptureOptions parse(const std::vector<std::string>& arguments);
    static std::string usage();
    static const OptionTable& table();
};

}  // namespace duzaviv
