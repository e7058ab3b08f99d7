#pragma once

#include <string>

#include "duzAviv/Packet.h"

namespace duzaviv {

// One line about a frame, in tcpdump -e -n's manner:
// "02:00:C6:12:00:01 > 02:00:C6:12:00:02, IPv4, 198.18.0.1 > 198.18.0.2: ICMP echo request id 7 seq 1, length 98"
class FrameSummary {
public:
    // The frame holds exactly the bytes received; its size is the length shown.
    static std::string describe(const duzAviv::Packet& frame);

private:
    static std::string etherTypeName(unsigned short etherType);
    static std::string describeIPv4(const duzAviv::Packet& frame);
    static std::string describeICMP(const duzAviv::Packet& frame);
    static std::string describeARP(const duzAviv::Packet& frame);
};

}  // namespace duzaviv
