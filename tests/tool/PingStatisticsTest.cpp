/*
 * Checks the text PingStatistics gives against literal strings, down to spaces and line ends: the
 * static formatters for times, replies and errors, and the summary and interim line built from
 * counts. The tests of the latter feed an object through sent(), received() and failed(), then
 * read its text. Round-trip times go in as microseconds and come out as milliseconds, while the
 * elapsed time given to summary() is already in milliseconds.
 */
#include "PingStatistics.h"

#include <gtest/gtest.h>
#include "TableRows.h"

namespace {

using duzaviv::PingStatistics;

struct TimeRow {
    const char* name;
    double microseconds;
    const char* shown;
};
void PrintTo(const TimeRow& row, std::ostream* out) { table_rows::printName(row, out); }


class ReplyTime : public ::testing::TestWithParam<TimeRow> {};

TEST_P(ReplyTime, HasPingsPrecision) {
    EXPECT_EQ(PingStatistics::formatMilliseconds(GetParam().microseconds), GetParam().shown);
}

// Below a millisecond there are three decimals, from there on three significant digits. 999.4 and
// 999.6 lie on both sides of the change: the second rounds to 1000 us and is shown as "1.00", not
// "1.000".
const TimeRow kTimeRows[] = {
    {"Microseconds", 123.4, "0.123"},
    {"RoundsUpBelowOne", 999.4, "0.999"},
    {"OneMillisecond", 999.6, "1.00"},
    {"SeveralMilliseconds", 4567, "4.57"},
    {"TensOfMilliseconds", 45678, "45.7"},
    {"HundredsOfMilliseconds", 456789, "457"},
};
INSTANTIATE_TEST_SUITE_P(Rows, ReplyTime, ::testing::ValuesIn(kTimeRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PingStatistics, ReplyLineReadsAsPings) {
    // The arguments are size, address, sequence number, time to live and microseconds; each number
    // is different, so a swap would show.
    EXPECT_EQ(PingStatistics::replyLine(64, "198.18.0.2", 3, 63, 123.4),
              "64 bytes from 198.18.0.2: icmp_seq=3 ttl=63 time=0.123 ms");
}

struct ErrorRow {
    const char* name;
    unsigned int type;
    unsigned int code;
    // The second 32-bit word of the ICMP header as one number: the MTU sits in its low 16 bits and
    // a parameter problem's pointer in its top byte, so 0x14000000 gives 20.
    unsigned int info;
    const char* text;
};
void PrintTo(const ErrorRow& row, std::ostream* out) { table_rows::printName(row, out); }


class ErrorText : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(ErrorText, ReadsAsPings) {
    EXPECT_EQ(PingStatistics::errorLine("198.18.1.1", 4, GetParam().type, GetParam().code, GetParam().info),
              std::string("From 198.18.1.1 icmp_seq=4 ") + GetParam().text);
}

// The rows with an unknown code check that the number itself is shown after the type's general
// text.
const ErrorRow kErrorRows[] = {
    {"NetUnreachable", 3, 0, 0, "Destination Net Unreachable"},
    {"HostUnreachable", 3, 1, 0, "Destination Host Unreachable"},
    {"PortUnreachable", 3, 3, 0, "Destination Port Unreachable"},
    {"FragmentationNeededGivesTheMTU", 3, 4, 1400, "Frag needed and DF set (mtu = 1400)"},
    {"PacketFiltered", 3, 13, 0, "Packet filtered"},
    {"PrecedenceCutoff", 3, 15, 0, "Precedence Cutoff"},
    {"UnreachableWithAnUnknownCode", 3, 16, 0, "Dest Unreachable, Bad Code: 16"},
    {"TimeToLiveExceeded", 11, 0, 0, "Time to live exceeded"},
    {"ReassemblyTimeExceeded", 11, 1, 0, "Frag reassembly time exceeded"},
    {"TimeExceededWithAnUnknownCode", 11, 2, 0, "Time exceeded, Bad Code: 2"},
    {"ParameterProblemGivesThePointer", 12, 0, 0x14000000, "Parameter problem: pointer = 20"},
};
INSTANTIATE_TEST_SUITE_P(Rows, ErrorText, ::testing::ValuesIn(kErrorRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PingStatistics, ErrorsAreCountedBesideTheLoss) {
    PingStatistics statistics;
    // One reply to four requests is 75% loss; the two errors are shown on their own and do not
    // change it. 3004.6 ms is rounded to 3005, and a single reply has a deviation of 0.
    for (int i = 0; i < 4; ++i) statistics.sent();
    statistics.failed();
    statistics.failed();
    statistics.received(250);
    EXPECT_EQ(statistics.summary("198.18.1.2", 3004.6),
              "\n--- 198.18.1.2 ping statistics ---\n"
              "4 packets transmitted, 1 received, +2 errors, 75% packet loss, time 3005ms\n"
              "rtt min/avg/max/mdev = 0.250/0.250/0.250/0.000 ms\n");
}

TEST(PingStatistics, FloodSummaryAddsTheGapBetweenRequestsAndTheSmoothedRoundTrip) {
    // Three requests have two gaps, and the first reply sets the smoothed time outright instead of
    // moving it an eighth of the way from 0.
    PingStatistics statistics;
    for (double us : {100.0, 200.0, 900.0}) {
        statistics.sent();
        statistics.received(us);
    }
    // Gap: 4 ms over 2 gaps; smoothed: 100, then 100 + (200 - 100) / 8 = 112.5, then 112.5 + (900 - 112.5) / 8 = 210.9 us.
    EXPECT_NE(statistics.summary("198.18.0.2", 4, true).find(", ipg/ewma 2.000/0.211 ms\n"), std::string::npos)
        << statistics.summary("198.18.0.2", 4, true);
}

TEST(PingStatistics, InterimLineGivesCountsLossAndFigures) {
    PingStatistics statistics;
    // With nothing sent the loss is given as 0%, not divided by zero, and the figures are left out
    // as there is no reply.
    EXPECT_EQ(statistics.interimLine(), "\r0/0 packets, 0% loss\n");
    for (int i = 0; i < 3; ++i) statistics.sent();
    statistics.received(100);
    statistics.received(300);
    // Whole percents, rounded down as ping's; smoothed: 100 + (300 - 100) / 8 = 125.
    EXPECT_EQ(statistics.interimLine(), "\r2/3 packets, 33% loss, min/avg/ewma/max = 0.100/0.200/0.125/0.300 ms\n");
}

TEST(PingStatistics, SummaryGivesMinimumMeanMaximumAndDeviation) {
    PingStatistics statistics;
    // The largest time comes in the middle, so a maximum taken from the last reply would show. The
    // deviation divides by the count, 3; dividing by 2 would give 0.100.
    for (double us : {100.0, 300.0, 200.0}) {
        statistics.sent();
        statistics.received(us);
    }
    // Deviation: sqrt((100^2 + 200^2 + 300^2) / 3 - 200^2) = 81.65 us.
    EXPECT_EQ(statistics.summary("198.18.0.2", 2003.4),
              "\n--- 198.18.0.2 ping statistics ---\n"
              "3 packets transmitted, 3 received, 0% packet loss, time 2003ms\n"
              "rtt min/avg/max/mdev = 0.100/0.200/0.300/0.082 ms\n");
}

TEST(PingStatistics, LossIsAShareOfWhatWasSent) {
    PingStatistics statistics;
    for (int i = 0; i < 3; ++i) statistics.sent();
    // Two lost of three are shown with six significant digits, where the interim line cuts to
    // whole percents.
    statistics.received(500);
    EXPECT_EQ(statistics.summary("198.18.0.2", 10),
              "\n--- 198.18.0.2 ping statistics ---\n"
              "3 packets transmitted, 1 received, 66.6667% packet loss, time 10ms\n"
              "rtt min/avg/max/mdev = 0.500/0.500/0.500/0.000 ms\n");
}

TEST(PingStatistics, NoReplyMeansNoRoundTripLine) {
    PingStatistics statistics;
    statistics.sent();
    statistics.sent();
    // With no reply an empty line stands where the round-trip figures would be, as there is no
    // minimum or mean to give.
    EXPECT_EQ(statistics.summary("198.18.0.9", 1000.2),
              "\n--- 198.18.0.9 ping statistics ---\n"
              "2 packets transmitted, 0 received, 100% packet loss, time 1000ms\n\n");
    EXPECT_EQ(statistics.receivedCount(), 0u);
}

TEST(PingStatistics, NothingSentHasNoLossAndNoTime) {
    // A share of zero requests has no value, so the loss is left out along with the time, unlike
    // in the interim line, which shows 0%.
    EXPECT_EQ(PingStatistics().summary("198.18.0.2", 0),
              "\n--- 198.18.0.2 ping statistics ---\n0 packets transmitted, 0 received\n\n");
}

}  // namespace
