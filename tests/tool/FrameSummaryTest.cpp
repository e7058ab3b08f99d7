#include "FrameSummary.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "../wire/GoldenFrames.h"
#include "ArpFrame.h"

namespace {

using duzaviv::FrameSummary;
using duzAviv::Packet;

Packet golden(const std::uint8_t* bytes, std::size_t size) {
    std::vector<unsigned char> copy(bytes, bytes + size);
    return Packet(copy.data(), static_cast<unsigned int>(copy.size()));
}

template <std::size_t N>
Packet golden(const std::uint8_t (&bytes)[N]) {
    return golden(bytes, N);
}

const unsigned char kData[] = {0xde, 0xad, 0xbe, 0xef};

struct SummaryRow {
    const char* name;
    std::function<Packet()> frame;
    const char* line;
};

class FrameSummaryTest : public ::testing::TestWithParam<SummaryRow> {};

TEST_P(FrameSummaryTest, Describe) { EXPECT_EQ(FrameSummary::describe(GetParam().frame()), GetParam().line); }

const SummaryRow kRows[] = {
    {"UDPWithPorts",
     [] {
         Packet frame;
         frame.CreateUDPPacket("02:00:C6:12:00:01", "02:00:C6:12:00:02", "198.18.0.1", "198.18.0.2", 5000, 6000,
                               kData, sizeof kData);
         return frame;
     },
     "02:00:C6:12:00:01 > 02:00:C6:12:00:02, IPv4, 198.18.0.1.5000 > 198.18.0.2.6000: UDP, length 46"},
    {"EchoRequest",
     [] {
         Packet frame;
         frame.CreateICMPEchoRequest("02:00:C6:12:00:01", "02:00:C6:12:00:02", "198.18.0.1", "198.18.0.2", 7, 1,
                                     nullptr, 0);
         return frame;
     },
     "02:00:C6:12:00:01 > 02:00:C6:12:00:02, IPv4, 198.18.0.1 > 198.18.0.2: ICMP echo request id 7 seq 1, length 42"},
    {"LinuxEchoReply", [] { return golden(golden::kEchoReply); },
     "02:00:C6:12:C8:02 > 02:00:C6:12:C8:01, IPv4, 198.18.200.2 > 198.18.200.1: ICMP echo reply id 4660 seq 1, "
     "length 74"},
    {"LinuxPortUnreachable", [] { return golden(golden::kPortUnreachable); },
     "02:00:C6:12:C8:02 > 02:00:C6:12:C8:01, IPv4, 198.18.200.2 > 198.18.200.1: ICMP type 3 code 3, length 88"},
    {"LinuxTCP", [] { return golden(golden::kTcpSynAck); },
     "02:00:C6:12:C8:02 > 02:00:C6:12:C8:01, IPv4, 198.18.200.2.8080 > 198.18.200.1.37514: TCP, length 74"},
    {"LinuxARPReply", [] { return golden(golden::kArpReply); },
     "02:00:C6:12:C8:02 > 02:00:C6:12:C8:01, ARP, Reply 198.18.200.2 is-at 02:00:C6:12:C8:02, length 42"},
    {"ARPRequest",
     [] {
         Packet frame;
         duzaviv::ArpFrame::buildRequest(frame, "02:00:C6:12:00:01", "198.18.0.1", "198.18.0.2");
         return frame;
     },
     "02:00:C6:12:00:01 > FF:FF:FF:FF:FF:FF, ARP, Request who-has 198.18.0.2 tell 198.18.0.1, length 42"},
    {"OtherEtherType",
     [] {
         Packet frame;
         frame.CreateEthFrame("02:00:C6:12:00:01", "01:80:C2:00:00:0E", 0x88CC, kData, sizeof kData);
         return frame;
     },
     "02:00:C6:12:00:01 > 01:80:C2:00:00:0E, ethertype 0x88CC, length 18"},
    {"IPv4HeaderCutShort", [] { return golden(golden::kEchoReply, 24); },
     "02:00:C6:12:C8:02 > 02:00:C6:12:C8:01, IPv4 (truncated), length 24"},
    {"ARPCutShort", [] { return golden(golden::kArpReply, 30); },
     "02:00:C6:12:C8:02 > 02:00:C6:12:C8:01, ARP, opcode 2, length 30"},
    {"ShorterThanEthernetHeader", [] { return golden(golden::kArpReply, 10); }, "truncated Ethernet header, length 10"},
};
INSTANTIATE_TEST_SUITE_P(Rows, FrameSummaryTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
