/*
 * Checks the text FrameSummary::describe makes from raw Ethernet frames against lines in the
 * manner of tcpdump. A table of rows drives one parameterized test: each row holds the captured
 * bytes, the length on the wire, the style switches and the exact line expected. Rows take their
 * bytes from golden arrays, whole or cut short, or from IPv6 frames assembled here, so complete
 * and truncated captures are both covered. A separate test checks the length of the link header,
 * with and without a VLAN tag, which the line itself does not show.
 */
#include "FrameSummary.h"

#include <vector>

#include <gtest/gtest.h>

#include "../wire/GoldenFrames.h"
#include "TableRows.h"

namespace {

using duzaviv::FrameSummary;

// Rows fill the fields by position, so a new field belongs at the end with a default, as verbose
// has; anywhere else it would shift the values of the rows in kRows.
struct SummaryRow {
    const char* name;
    std::vector<std::uint8_t> frame;
    // A cut capture needs its real length here: 36 captured bytes with a length of 74 say that 38
    // bytes were not kept. With 0 the frame counts as complete, however short it is, as the 10
    // bytes of ShorterThanEthernetHeader do.
    std::size_t length;  // on the wire; 0: the frame's size
    bool linkHeader;
    const char* line;
    bool verbose = false;
};

// N is deduced from the array, so a golden array is passed by name alone. A smaller size keeps
// only the first bytes, as a snapshot length would; a larger one is clamped to N, so the copy
// can't run past the array.
template <std::size_t N>
std::vector<std::uint8_t> bytes(const std::uint8_t (&frame)[N], std::size_t size = N) {
    return std::vector<std::uint8_t>(frame, frame + (size < N ? size : N));
}
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of SummaryRow; without it a row would be printed as raw bytes.
void PrintTo(const SummaryRow& row, std::ostream* out) { table_rows::printName(row, out); }


// An IPv6 frame between 2001:db8::1 and 2001:db8::2 of that payload, cut after captured bytes.
std::vector<std::uint8_t> ipv6Frame(std::uint8_t next, std::vector<std::uint8_t> payload, std::size_t captured) {
    // Destination MAC, source MAC and EtherType, then the first 8 of IPv6's 40 header bytes. The
    // payload length is taken before the cut, so a truncated frame still states its full size: 16
    // bytes of payload give 0, 16 whatever captured is.
    std::vector<std::uint8_t> frame = {0x02, 0, 0xc6, 0x13, 0, 2, 0x02, 0, 0xc6, 0x13, 0, 1, 0x86, 0xdd, 0x60, 0, 0, 0,
                                       static_cast<std::uint8_t>(payload.size() >> 8),
                                       static_cast<std::uint8_t>(payload.size()), next, 64};
    // Host 1 goes in first as the source, host 2 second as the destination. The headers then take
    // 14 + 40 = 54 bytes, and since captured counts from the start of the frame, 58 leaves 4 bytes
    // of payload.
    for (std::uint8_t host = 1; host <= 2; ++host) {
        const std::uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, host};
        frame.insert(frame.end(), address, address + sizeof address);
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    // The frame may only shrink here: resizing to a larger captured would append zero bytes that
    // are not in the payload.
    frame.resize(captured < frame.size() ? captured : frame.size());
    return frame;
}

// A hop-by-hop header of 8 bytes: next header 58 for ICMPv6, no further 8-byte units, the router
// alert option and two bytes of padding. It has to be defined before kRows, which uses it, because
// objects of one file are initialized in order of definition.
const std::vector<std::uint8_t> kRouterAlert = {58, 0, 5, 2, 0, 0, 1, 0};
// 8 bytes of ICMPv6 header with type 131 and the 16-byte group ff02::fb: the 24 bytes that the
// expected line reports as its length.
const std::vector<std::uint8_t> kMLDReport = {131, 0, 0, 0, 0, 0, 0, 0, 0xff, 2, 0, 0, 0, 0, 0, 0,
                                              0,   0, 0, 0, 0, 0, 0, 0xfb};

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FrameSummaryTest : public ::testing::TestWithParam<SummaryRow> {};

// The line is compared as one string, so blanks count: a cut IPv4 header gives two of them before
// [|ip], and the fragment row ends in one.
TEST_P(FrameSummaryTest, Describe) {
    const SummaryRow& row = GetParam();
    FrameSummary::Style style;
    style.linkHeader = row.linkHeader;
    style.verbose = row.verbose;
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
    {"SnappedInsideIPv4", bytes(golden::kEchoReply, 24), 74, false, "IP  [|ip]"},
    {"SnappedInsideARP", bytes(golden::kArpReply, 30), 42, false, "ARP, [|ARP]"},
    // The Linux stack's checksums, which tcpdump -v (4.99) finds correct.
    {"VerboseLinuxEchoReply", bytes(golden::kEchoReply), 0, false,
     "IP (tos 0x0, ttl 64, id 52205, offset 0, flags [none], proto ICMP (1), length 60)\n"
     "    198.18.200.2 > 198.18.200.1: ICMP echo reply, id 4660, seq 1, length 40",
     true},
    {"VerboseLinuxPortUnreachableQuotesItsDatagram", bytes(golden::kPortUnreachable), 0, false,
     "IP (tos 0xc0, ttl 64, id 52204, offset 0, flags [none], proto ICMP (1), length 74)\n"
     "    198.18.200.2 > 198.18.200.1: ICMP 198.18.200.2 udp port 7778 unreachable, length 54\n"
     "\tIP (tos 0x0, ttl 64, id 42070, offset 0, flags [DF], proto UDP (17), length 46)\n"
     "    198.18.200.1.37307 > 198.18.200.2.7778: UDP, length 18",
     true},
    {"VerboseLinuxTCPSynAck", bytes(golden::kTcpSynAck), 0, false,
     "IP (tos 0x0, ttl 64, id 0, offset 0, flags [DF], proto TCP (6), length 60)\n"
     "    198.18.200.2.8080 > 198.18.200.1.37514: Flags [S.], cksum 0xb35b (correct), seq 3065581837, ack 2209540549, "
     "win 65160, options [mss 1460,sackOK,TS val 1275965645 ecr 3315847174,nop,wscale 10], length 0",
     true},
    // Cut IPv6 frames, with the lines of tcpdump -n (4.99) for them.
    {"SnappedInsideHopByHop", ipv6Frame(0, kRouterAlert + kMLDReport, 58), 94, false,
     "IP6 2001:db8::1 > 2001:db8::2:  [|hbhopt]"},
    {"SnappedInsideMLDReport", ipv6Frame(0, kRouterAlert + kMLDReport, 74), 94, false,
     "IP6 2001:db8::1 > 2001:db8::2: HBH ICMP6, multicast listener report, length 24"},
    {"SnappedAfterFragmentOffset", ipv6Frame(44, {17, 0, 0, 1, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6, 7, 8}, 58), 70, false,
     "IP6 2001:db8::1 > 2001:db8::2: frag (0|8) "},
    {"SnappedInsideRoutingAddresses", ipv6Frame(43, std::vector<std::uint8_t>{17, 2, 0, 1, 0, 0, 0, 0} +
                                                        std::vector<std::uint8_t>(16, 0xaa),
                                                66), 78, false,
     "IP6 2001:db8::1 > 2001:db8::2: RT6 (len=2, type=0 [Deprecated], segleft=1 [|rt6]"},
    {"SnappedInsideNeighborTarget", ipv6Frame(58, std::vector<std::uint8_t>{135, 0, 0, 0, 0, 0, 0, 0} +
                                                      std::vector<std::uint8_t>(16, 0xbb),
                                              68), 78, false,
     "IP6 2001:db8::1 > 2001:db8::2: ICMP6, neighbor solicitation [|icmp6]"},
    {"SnappedInsideUDPAfterOptions", ipv6Frame(60, {17, 0, 1, 4, 0, 0, 0, 0, 0x13, 0x88, 0x17, 0x70, 0, 12, 0, 0}, 64),
     70, false, "IP6 2001:db8::1 > 2001:db8::2: DSTOPT  [|udp]"},
    {"ShorterThanEthernetHeader", bytes(golden::kArpReply, 10), 0, false, " [|ether]"},
};
// The row's name ends the test's name, as in Rows/FrameSummaryTest.Describe/LinuxUDP, so names
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, FrameSummaryTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameSummaryLinkHeader, IsWhatTheHexDumpsSkip) {
    const std::vector<std::uint8_t> frame = bytes(golden::kUdpDatagram);
    EXPECT_EQ(FrameSummary::describe(frame.data(), frame.size(), frame.size(), {}).linkHeaderLength, 14u);
    std::vector<std::uint8_t> tagged = frame;
    const std::uint8_t tag[] = {0x81, 0x00, 0x00, 0x0A};
    // The tag goes after the two 6-byte MAC addresses and before the original EtherType. Its 4
    // bytes, 0x8100 and VLAN id 10 with priority 0, make the link header 14 + 4 = 18 bytes long.
    tagged.insert(tagged.begin() + 12, tag, tag + sizeof tag);
    const FrameSummary::Summary summary = FrameSummary::describe(tagged.data(), tagged.size(), tagged.size(), {});
    EXPECT_EQ(summary.linkHeaderLength, 18u);
    EXPECT_FALSE(summary.undecoded);
    // This is the same text as in the LinuxUDP row: in the default style the tag moves the start
    // of the IP header but leaves no trace in the line.
    EXPECT_EQ(summary.line, "IP 198.18.200.1.37307 > 198.18.200.2.7777: UDP, length 18");
}

}  // namespace
