#pragma once

#include <string>
#include <vector>

#include "OptionTable.h"

namespace duzaviv {

// What `duzaviv ping` was asked to do; addresses are in their canonical text, empty when not given.
struct PingOptions {
    static constexpr unsigned int kDefaultSize = 56;  // bytes of echo data, so that replies are 64 ICMP bytes
    static constexpr unsigned int kLargestSize = 65507;  // an IPv4 datagram of 65535 bytes
    static constexpr unsigned int kDefaultIntervalMs = 1000;
    // As ping: the last request waits up to 10 s; the others at most until the next one is due.
    static constexpr unsigned int kDefaultTimeoutMs = 10000;
    static constexpr unsigned int kLongestWaitMs = 3600 * 1000;
    static constexpr unsigned long kLargestCount = 1000000000;
    static constexpr unsigned int kDefaultTimeToLive = 64;  // as ping's kernel sends
    static constexpr unsigned int kLargestPatternBytes = 16;
    static constexpr unsigned long kLargestPreload = 65536;  // as many as there are sequence numbers

    bool help = false;
    bool version = false;
    std::string adapter;
    unsigned long count = 0;  // 0: until interrupted
    unsigned int intervalMs = kDefaultIntervalMs;
    unsigned int timeoutMs = kDefaultTimeoutMs;
    unsigned int size = kDefaultSize;
    bool quiet = false;
    unsigned int timeToLive = kDefaultTimeToLive;
    unsigned int deadlineMs = 0;  // 0: none
    bool timestamps = false;      // -D
    bool flood = false;           // -f
    bool intervalGiven = false;   // -i was given (flood then keeps that interval)
    bool reportOutstanding = false;  // -O
    std::vector<unsigned char> pattern;  // -p: the bytes that fill the echo data; empty: ping's counting bytes
    bool broadcast = false;           // -b
    unsigned int preload = 1;         // -l: requests sent at once at the start, and kept out in a flood
    unsigned char typeOfService = 0;  // -Q
    bool dontFragment = true;         // -M: as ping, which asks the path for its MTU
    std::string srcMAC;
    std::string dstMAC;
    std::string srcIPv4;
    std::string destination;

    // Throws UsageError on anything it cannot take.
    static PingOptions parse(const std::vector<std::string>& arguments);
    static std::string usage();
    static const OptionTable& table();
};

}  // namespace duzaviv
