#include <gtest/gtest.h>

#include <functional>

#include "Frames.h"
#include "PacketTestAccess.h"
#include "TableRows.h"

namespace {

using namespace codec_test;
using duzAviv::Packet;
using duzAviv::PacketTestAccess;

constexpr long kNone = -1;

struct LocatorCase {
    const char* name;
    std::function<Bytes()> frame;
    long eth, ipv4, arp;
    unsigned int endIPv4;
    long tcp, udp, icmp, icmpEcho;
};

Bytes icmpFrame(unsigned int size, unsigned char type, unsigned int ihl = 5) {
    Bytes frame = ipv4Frame(kICMP, size, ihl);
    frame[kIPv4Offset + 4 * ihl] = type;
    return frame;
}

const LocatorCase kLocatorCases[] = {
    {"empty", [] { return Bytes(); }, kNone, kNone, kNone, 0, kNone, kNone, kNone, kNone},
    {"13 bytes", [] { return Bytes(13, 0); }, kNone, kNone, kNone, 0, kNone, kNone, kNone, kNone},
    {"14 bytes IPv4 type", [] { return ethFrame(kEthTypeIPv4, 14); }, 0, kNone, kNone, 0, kNone, kNone, kNone, kNone},
    {"34 bytes IPv4", [] { return ipv4Frame(kTCP, 34); }, 0, kNone, kNone, 0, kNone, kNone, kNone, kNone},
    {"35 bytes IPv4", [] { return ipv4Frame(kTCP, 35); }, 0, 14, kNone, 34, kNone, kNone, kNone, kNone},
    {"IPv4 bytes under another EtherType",
     [] {
         Bytes frame = ipv4Frame(kTCP, 60);
         put16(frame, kEthTypeOffset, 0x86DD);
         return frame;
     },
     0, kNone, kNone, 0, kNone, kNone, kNone, kNone},
    {"version nibble not examined",
     [] {
         Bytes frame = ipv4Frame(kUDP, 42);
         frame[kIPv4Offset] = 0x05;
         return frame;
     },
     0, 14, kNone, 34, kNone, 34, kNone, kNone},
    {"22 bytes ARP", [] { return ethFrame(kEthTypeARP, 22); }, 0, kNone, kNone, 0, kNone, kNone, kNone, kNone},
    {"23 bytes ARP", [] { return ethFrame(kEthTypeARP, 23); }, 0, kNone, 14, 0, kNone, kNone, kNone, kNone},
    {"TCP 53 bytes", [] { return ipv4Frame(kTCP, 53); }, 0, 14, kNone, 34, kNone, kNone, kNone, kNone},
    {"TCP 54 bytes", [] { return ipv4Frame(kTCP, 54); }, 0, 14, kNone, 34, 34, kNone, kNone, kNone},
    {"TCP IHL 6 57 bytes", [] { return ipv4Frame(kTCP, 57, 6); }, 0, 14, kNone, 38, kNone, kNone, kNone, kNone},
    {"TCP IHL 6 58 bytes", [] { return ipv4Frame(kTCP, 58, 6); }, 0, 14, kNone, 38, 38, kNone, kNone, kNone},
    {"UDP 41 bytes", [] { return ipv4Frame(kUDP, 41); }, 0, 14, kNone, 34, kNone, kNone, kNone, kNone},
    {"UDP 42 bytes", [] { return ipv4Frame(kUDP, 42); }, 0, 14, kNone, 34, kNone, 34, kNone, kNone},
    {"UDP IHL 6 46 bytes", [] { return ipv4Frame(kUDP, 46, 6); }, 0, 14, kNone, 38, kNone, 38, kNone, kNone},
    {"ICMP 37 bytes", [] { return icmpFrame(37, 8); }, 0, 14, kNone, 34, kNone, kNone, kNone, kNone},
    {"ICMP 38 bytes echo type", [] { return icmpFrame(38, 8); }, 0, 14, kNone, 34, kNone, kNone, 34, kNone},
    {"ICMP 41 bytes echo type", [] { return icmpFrame(41, 0); }, 0, 14, kNone, 34, kNone, kNone, 34, kNone},
    {"ICMP echo request 42 bytes", [] { return icmpFrame(42, 8); }, 0, 14, kNone, 34, kNone, kNone, 34, 34},
    {"ICMP echo reply 42 bytes", [] { return icmpFrame(42, 0); }, 0, 14, kNone, 34, kNone, kNone, 34, 34},
    {"ICMP unreachable", [] { return icmpFrame(70, 3); }, 0, 14, kNone, 34, kNone, kNone, 34, kNone},
    {"ICMP echo IHL 6", [] { return icmpFrame(46, 8, 6); }, 0, 14, kNone, 38, kNone, kNone, 38, 38},
    {"protocol 2", [] { return ipv4Frame(2, 60); }, 0, 14, kNone, 34, kNone, kNone, kNone, kNone},
    {"IHL 15 beyond a 40-byte frame", [] { return ipv4Frame(kTCP, 40, 15); }, 0, 14, kNone, 74, kNone, kNone, kNone,
     kNone},
    {"IHL 0", [] { return ipv4Frame(kUDP, 60, 0); }, 0, 14, kNone, 14, kNone, 14, kNone, kNone},
};
void PrintTo(const LocatorCase& row, std::ostream* out) { table_rows::printName(row, out); }


class Locators : public ::testing::TestWithParam<LocatorCase> {};

TEST_P(Locators, FindExactlyTheHeadersTheFrameHolds) {
    const LocatorCase& c = GetParam();
    const Packet packet = packetOf(c.frame());
    EXPECT_EQ(PacketTestAccess::ethOffset(packet), c.eth);
    EXPECT_EQ(PacketTestAccess::ipv4Offset(packet), c.ipv4);
    EXPECT_EQ(PacketTestAccess::arpOffset(packet), c.arp);
    EXPECT_EQ(PacketTestAccess::endIPv4Header(packet), c.endIPv4);
    EXPECT_EQ(PacketTestAccess::tcpOffset(packet), c.tcp);
    EXPECT_EQ(PacketTestAccess::udpOffset(packet), c.udp);
    EXPECT_EQ(PacketTestAccess::icmpOffset(packet), c.icmp);
    EXPECT_EQ(PacketTestAccess::icmpEchoOffset(packet), c.icmpEcho);
}

INSTANTIATE_TEST_SUITE_P(Frames, Locators, ::testing::ValuesIn(kLocatorCases), rowName<LocatorCase>);

// A frame read into a larger buffer is judged by the buffer's size: the bytes behind it count as present.
TEST(LocatorsOnBuffer, JudgeByBufferSize) {
    Packet packet(200u);
    const Bytes frame = ipv4Frame(kTCP, 34);
    std::copy(frame.begin(), frame.end(), packet.getData());
    EXPECT_EQ(PacketTestAccess::tcpOffset(packet), 34);
}

}  // namespace
