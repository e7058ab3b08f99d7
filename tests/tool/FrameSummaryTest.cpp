#include "FrameSummary.h"

#include <vector>

#include <gtest/gtest.h>

#include "../wire/GoldenFrames.h"

namespace {

using duzaviv::FrameSummary;

struct SummaryRow {
    const char* name;
    std::vector<std::uint8_t> frame;
    std::size_t length;  // on the wire; 0: the frame's size
    bool linkHeader;
    const char* line;
};

template <std::size_t N>
std::vector<std::uint8_t> bytes(const std::uint8_t (&frame)[N], std::size_t size = N) {
    return std::vector<std::uint8_t>(frame, frame + (size < N ? size : N));
}

class FrameSummaryTest : public ::testing::TestWithParam<SummaryRow> {};

TEST_P(FrameSummaryTest, Describe) {
    const SummaryRow& row = GetParam();
    FrameSummary::Style style;
    style.linkHeader = row.linkHeader;
    const FrameSummary::Summary summary =
        FrameSummary::describe(row.frame.data(), row.frame.size(), row.length != 0 ? row.length : row.frame.size(),
                               style);
    EXPECT_EQ(summary.line, row.line);
}

// Frames of the Linux stack with the lines tcpdump -n -S (4.99) printed for them; the tool's file tests compare many
// more with tcpdump itself.
const SummaryRow kRows[] = {
    {"LinuxEchoReply", bytes(golden::kEchoReply), 0, false,
     "IP 198.18.200.2 > 198.18.200.1: ICMP echo reply, id 4660, seq 1, length 40"},
    {"LinuxEchoReplyWithLinkHeader", bytes(golden::kEchoReply), 0, true,
     "02:00:c6:12:c8:02 > 02:00:c6:12:c8:01, ethertype IPv4 (0x0800), length 74: 198.18.200.2 > 198.18.200.1: "
     "ICMP echo reply, id 4660, seq 1, length 40"},
    {"LinuxRecordRouteEchoReply", bytes(golden::kEchoReplyRecordRoute), 0, false,
     "IP 198.18.200.2 > 198.18.200.1: ICMP echo reply, id 4660, seq 2, length 40"},
    {"LinuxPortUnreachable", bytes(golden::kPortUnreachable), 0, false,
     "IP 198.18.200.2 > 198.18.200.1: ICMP 198.18.200.2 udp port 7778 unreachable, length 54"},
    {"LinuxUDP", bytes(golden::kUdpDatagram), 0, false,
     "IP 198.18.200.1.37307 > 198.18.200.2.7777: UDP, length 18"},
    {"LinuxTCPSynAck", bytes(golden::kTcpSynAck), 0, false,
     "IP 198.18.200.2.8080 > 198.18.200.1.37514: Flags [S.], seq 3065581837, ack 2209540549, win 65160, "
     "options [mss 1460,sackOK,TS val 1275965645 ecr 3315847174,nop,wscale 10], length 0"},
    {"LinuxARPReply", bytes(golden::kArpReply), 0, false,
     "ARP, Reply 198.18.200.2 is-at 02:00:c6:12:c8:02, length 28"},
    {"LinuxARPReplyWithLinkHeader", bytes(golden::kArpReply), 0, true,
     "02:00:c6:12:c8:02 > 02:00:c6:12:c8:01, ethertype ARP (0x0806), length 42: Reply 198.18.200.2 is-at "
     "02:00:c6:12:c8:02, length 28"},
    // Captured with a snapshot length of 34: the IPv4 header is whole, ICMP is not.
    {"SnappedInsideICMP", bytes(golden::kEchoReply, 36), 74, false, "IP 198.18.200.2 > 198.18.200.1: ICMP [|icmp]"},
    {"SnappedInsideIPv4", bytes(golden::kEchoReply, 24), 74, false, "IP [|ip]"},
    {"SnappedInsideARP", bytes(golden::kArpReply, 30), 42, false, "ARP, [|ARP]"},
    {"ShorterThanEthernetHeader", bytes(golden::kArpReply, 10), 0, false, "[|ether]"},
};
INSTANTIATE_TEST_SUITE_P(Rows, FrameSummaryTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameSummaryLinkHeader, IsWhatTheHexDumpsSkip) {
    const std::vector<std::uint8_t> frame = bytes(golden::kUdpDatagram);
    EXPECT_EQ(FrameSummary::describe(frame.data(), frame.size(), frame.size(), {}).linkHeaderLength, 14u);
    std::vector<std::uint8_t> tagged = frame;
    const std::uint8_t tag[] = {0x81, 0x00, 0x00, 0x0A};
    tagged.insert(tagged.begin() + 12, tag, tag + sizeof tag);
    const FrameSummary::Summary summary = FrameSummary::describe(tagged.data(), tagged.size(), tagged.size(), {});
    EXPECT_EQ(summary.linkHeaderLength, 18u);
    EXPECT_FALSE(summary.undecoded);
    EXPECT_EQ(summary.line, "IP 198.18.200.1.37307 > 198.18.200.2.7777: UDP, length 18");
}

}  // namespace
