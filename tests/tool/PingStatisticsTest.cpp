#include "PingStatistics.h"

#include <gtest/gtest.h>

namespace {

using duzaviv::PingStatistics;

struct TimeRow {
    const char* name;
    double microseconds;
    const char* shown;
};

class ReplyTime : public ::testing::TestWithParam<TimeRow> {};

TEST_P(ReplyTime, HasPingsPrecision) {
    EXPECT_EQ(PingStatistics::formatMilliseconds(GetParam().microseconds), GetParam().shown);
}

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
    EXPECT_EQ(PingStatistics::replyLine(64, "198.18.0.2", 3, 123.4), "64 bytes from 198.18.0.2: icmp_seq=3 time=0.123 ms");
}

TEST(PingStatistics, SummaryGivesMinimumMeanMaximumAndDeviation) {
    PingStatistics statistics;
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
    EXPECT_EQ(statistics.summary("198.18.0.9", 1000.2),
              "\n--- 198.18.0.9 ping statistics ---\n"
              "2 packets transmitted, 0 received, 100% packet loss, time 1000ms\n");
    EXPECT_EQ(statistics.receivedCount(), 0u);
}

TEST(PingStatistics, NothingSentIsNoLoss) {
    EXPECT_NE(PingStatistics().summary("198.18.0.2", 0).find("0 packets transmitted, 0 received, 0% packet loss"),
              std::string::npos);
}

}  // namespace
