// The closing report of a replay, beside what tcpreplay printed for the same counts and the same microseconds.
#include <gtest/gtest.h>

#include "ReplayReport.h"
#include "TableRows.h"

namespace {

using duzaviv::ReplayReport;

struct ReportRow {
    const char* name;
    unsigned long long frames;
    unsigned long long bytes;
    std::uint64_t elapsedNs;
    const char* lines;  // as tcpreplay printed them
};
void PrintTo(const ReportRow& row, std::ostream* out) { table_rows::printName(row, out); }


class ReplayReportTest : public ::testing::TestWithParam<ReportRow> {};

TEST_P(ReplayReportTest, ReadsAsTcpreplays) {
    const ReportRow& row = GetParam();
    EXPECT_EQ(ReplayReport::lines(row.frames, row.bytes, row.elapsedNs), row.lines);
}

// Figures are cut, never rounded: 1/6 µs shows as 166666.66 pps, and a rate just under a megabit keeps three
// decimals where one above keeps two.
const ReportRow kReportRows[] = {
    {"OneFrame", 1, 74, 6000,
     "Actual: 1 packets (74 bytes) sent in 0.000006 seconds\nRated: 12333333.3 Bps, 98.66 Mbps, 166666.66 pps\n"},
    {"AtTopSpeed", 40, 2960, 140000,
     "Actual: 40 packets (2960 bytes) sent in 0.000140 seconds\n"
     "Rated: 21142857.1 Bps, 169.14 Mbps, 285714.28 pps\n"},
    {"BelowAMegabit", 20, 1480, 23682000,
     "Actual: 20 packets (1480 bytes) sent in 0.023682 seconds\nRated: 62494.7 Bps, 0.499 Mbps, 844.52 pps\n"},
    {"AboveAMegabit", 20, 1480, 5921000,
     "Actual: 20 packets (1480 bytes) sent in 0.005921 seconds\nRated: 249957.7 Bps, 1.99 Mbps, 3377.80 pps\n"},
    {"NanosecondsBelowAMicrosecondIgnored", 20, 1480, 950018999,
     "Actual: 20 packets (1480 bytes) sent in 0.950018 seconds\nRated: 1557.8 Bps, 0.012 Mbps, 21.05 pps\n"},
    {"NothingSent", 0, 0, 0, "Actual: 0 packets (0 bytes) sent in 0.000000 seconds\nRated: 0.0 Bps, 0.000 Mbps, 0.00 pps\n"},
};
INSTANTIATE_TEST_SUITE_P(Rows, ReplayReportTest, ::testing::ValuesIn(kReportRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct SecondsRow {
    const char* name;
    std::uint64_t elapsedNs;
    const char* text;
};
void PrintTo(const SecondsRow& row, std::ostream* out) { table_rows::printName(row, out); }


class ReplaySecondsTest : public ::testing::TestWithParam<SecondsRow> {};

TEST_P(ReplaySecondsTest, AreHundredthsFromASecondOnAndMicrosecondsBelow) {
    EXPECT_EQ(ReplayReport::secondsText(GetParam().elapsedNs), GetParam().text);
}

const SecondsRow kSecondsRows[] = {
    {"JustBelowASecond", 999999999, "0.999999"},
    {"ASecond", 1000000000, "1.00"},
    {"CutNotRounded", 1999999999, "1.99"},
    {"Minutes", 125070000000ull, "125.07"},
};
INSTANTIATE_TEST_SUITE_P(Rows, ReplaySecondsTest, ::testing::ValuesIn(kSecondsRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
