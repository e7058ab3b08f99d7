/*
 * Checks the parsers of InputText, which turn text into MAC and IPv4 addresses, EtherTypes, bytes,
 * bounded numbers and milliseconds. Each parser has a table of rows and one parameterized test
 * that runs once per row. The tests share a pattern: the output variable is preset to a marker,
 * the returned bool is compared with the row, and then the output must hold the row's value on
 * success or still the marker on failure. This pins the rule that rejected text leaves the
 * caller's variable unchanged.
 */
#include "InputText.h"

#include <gtest/gtest.h>
#include "TableRows.h"

namespace {

using duzaviv::InputText;

// Shared by the MAC and IPv4 tables. The empty canonical of a rejected row is only a filler and is
// not compared.
struct TextRow {
    const char* name;
    const char* text;
    bool accepted;
    const char* canonical;  // when accepted
};
void PrintTo(const TextRow& row, std::ostream* out) { table_rows::printName(row, out); }


class MACText : public ::testing::TestWithParam<TextRow> {};

TEST_P(MACText, IsCheckedAndMadeUpperCase) {
    const TextRow& row = GetParam();
    std::string canonical = "untouched";
    EXPECT_EQ(InputText::parseMAC(row.text, &canonical), row.accepted);
    EXPECT_EQ(canonical, row.accepted ? row.canonical : "untouched");
}

// Accepted text is six groups of exactly two hex digits joined by colons. ThreeDigitGroup and
// LeadingBlankInGroup have the right 17 characters and five colons, so a parser that checks only
// the length and the separators fails here.
const TextRow kMACRows[] = {
    {"UpperCase", "02:00:C6:12:00:01", true, "02:00:C6:12:00:01"},
    {"LowerCase", "0a:bc:de:f0:12:ff", true, "0A:BC:DE:F0:12:FF"},
    {"Broadcast", "ff:ff:ff:ff:ff:ff", true, "FF:FF:FF:FF:FF:FF"},
    {"FiveGroups", "02:00:C6:12:00", false, ""},
    {"SevenGroups", "02:00:C6:12:00:01:02", false, ""},
    {"SingleDigitGroup", "2:00:C6:12:00:01", false, ""},
    {"ThreeDigitGroup", "002:00:C6:12:00:1", false, ""},
    {"DashSeparators", "02-00-C6-12-00-01", false, ""},
    {"NotHex", "02:00:C6:12:00:0G", false, ""},
    {"TrailingBlank", "02:00:C6:12:00:01 ", false, ""},
    {"LeadingBlankInGroup", "02: 0:C6:12:00:01", false, ""},
    {"NoSeparators", "0200C6120001", false, ""},
    {"Empty", "", false, ""},
};
// The prefix Rows can be used again below because each table is bound to its own fixture class,
// which gives names such as Rows/MACText and Rows/IPv4Text.
INSTANTIATE_TEST_SUITE_P(Rows, MACText, ::testing::ValuesIn(kMACRows),
                         [](const auto& info) { return std::string(info.param.name); });

class IPv4Text : public ::testing::TestWithParam<TextRow> {};

TEST_P(IPv4Text, IsCheckedAndGivenTheLibrarysText) {
    const TextRow& row = GetParam();
    std::string canonical = "untouched";
    EXPECT_EQ(InputText::parseIPv4(row.text, &canonical), row.accepted);
    EXPECT_EQ(canonical, row.accepted ? row.canonical : "untouched");
}

const TextRow kIPv4Rows[] = {
    {"DottedQuad", "198.18.0.2", true, "198.18.0.2"},
    {"Zeros", "0.0.0.0", true, "0.0.0.0"},
    {"Broadcast", "255.255.255.255", true, "255.255.255.255"},
    {"OctetTooLarge", "198.18.0.256", false, ""},
    {"ThreeParts", "198.18.2", false, ""},
    {"LeadingZero", "198.018.0.2", false, ""},
    {"Hex", "0xC6.18.0.2", false, ""},
    {"OneNumber", "3323068418", false, ""},
    {"HostName", "peer", false, ""},
    {"TrailingBlank", "198.18.0.2 ", false, ""},
    {"Negative", "198.18.-1.2", false, ""},
    {"Empty", "", false, ""},
};
INSTANTIATE_TEST_SUITE_P(Rows, IPv4Text, ::testing::ValuesIn(kIPv4Rows),
                         [](const auto& info) { return std::string(info.param.name); });

// The value is a plain number in host order, not the two bytes as they stand in a frame.
struct EtherTypeRow {
    const char* name;
    const char* text;
    bool accepted;
    std::uint16_t value;
};
void PrintTo(const EtherTypeRow& row, std::ostream* out) { table_rows::printName(row, out); }


class EtherTypeText : public ::testing::TestWithParam<EtherTypeRow> {};

TEST_P(EtherTypeText, TakesNumbersAndNames) {
    const EtherTypeRow& row = GetParam();
    // The marker lies in the accepted range but is not the value of a row, so a parser that
    // returns true without writing its result is caught.
    std::uint16_t value = 0x1234;
    EXPECT_EQ(InputText::parseEtherType(row.text, &value), row.accepted);
    EXPECT_EQ(value, row.accepted ? row.value : 0x1234);
}

// Numbers run from 0x0600 to 0xFFFF; 0x05DC is 1500, which in this field is an 802.3 length and
// not a type. Text without 0x is decimal, so 2054 gives 0x0806. 0x10000 and 65536 are the same
// number, one past the highest, and must be refused instead of wrapping to 0.
const EtherTypeRow kEtherTypeRows[] = {
    {"Hex", "0x0806", true, 0x0806},
    {"HexUpperCase", "0X88CC", true, 0x88CC},
    {"HexShort", "0x800", true, 0x0800},
    {"Decimal", "2054", true, 0x0806},
    {"Lowest", "0x0600", true, 0x0600},
    {"Highest", "0xffff", true, 0xFFFF},
    {"NameIPv4", "ipv4", true, 0x0800},
    {"NameIP", "IP", true, 0x0800},
    {"NameARP", "arp", true, 0x0806},
    {"NameIPv6", "ipv6", true, 0x86DD},
    {"NameVLAN", "vlan", true, 0x8100},
    {"An8023Length", "0x05DC", false, 0},
    {"Zero", "0", false, 0},
    {"TooLarge", "0x10000", false, 0},
    {"DecimalTooLarge", "65536", false, 0},
    {"HexWithoutDigits", "0x", false, 0},
    {"NotHex", "0x08g6", false, 0},
    {"UnknownName", "appletalk", false, 0},
    {"Empty", "", false, 0},
};
INSTANTIATE_TEST_SUITE_P(Rows, EtherTypeText, ::testing::ValuesIn(kEtherTypeRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct HexRow {
    const char* name;
    const char* text;
    bool accepted;
    std::vector<std::uint8_t> bytes;
};
void PrintTo(const HexRow& row, std::ostream* out) { table_rows::printName(row, out); }


class HexText : public ::testing::TestWithParam<HexRow> {};

TEST_P(HexText, GivesTheBytes) {
    const HexRow& row = GetParam();
    // A byte already in the vector makes both outcomes visible: success has to replace it, not
    // append to it, and failure has to keep it. Empty and OnlySeparators rely on this, since
    // success there means a vector without bytes.
    std::vector<std::uint8_t> bytes = {0x55};
    EXPECT_EQ(InputText::parseHexBytes(row.text, &bytes), row.accepted);
    EXPECT_EQ(bytes, row.accepted ? row.bytes : std::vector<std::uint8_t>{0x55});
}

// Blanks, tabs, newlines and colons may stand between bytes but not between the two digits of one
// byte. The 0x prefix, which the EtherType parser takes, is refused here.
const HexRow kHexRows[] = {
    {"Packed", "ffff0a0B", true, {0xFF, 0xFF, 0x0A, 0x0B}},
    {"Blanks", "ff ff\t0a\n0b", true, {0xFF, 0xFF, 0x0A, 0x0B}},
    {"Colons", "02:00:c6", true, {0x02, 0x00, 0xC6}},
    {"Empty", "", true, {}},
    {"OnlySeparators", " : ", true, {}},
    {"OddDigitCount", "fff", false, {}},
    {"SeparatorInsideByte", "f f", false, {}},
    {"NotHex", "0g", false, {}},
    {"HexPrefix", "0x0800", false, {}},
};
INSTANTIATE_TEST_SUITE_P(Rows, HexText, ::testing::ValuesIn(kHexRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Used by two tables: value is the number itself for UnsignedText and milliseconds for
// SecondsText.
struct NumberRow {
    const char* name;
    const char* text;
    bool accepted;
    unsigned long value;
};
void PrintTo(const NumberRow& row, std::ostream* out) { table_rows::printName(row, out); }


class UnsignedText : public ::testing::TestWithParam<NumberRow> {};

TEST_P(UnsignedText, TakesDigitsInRange) {
    const NumberRow& row = GetParam();
    // 777 lies above the maximum of 100 passed below, so it can't be mistaken for a parsed value.
    unsigned long value = 777;
    EXPECT_EQ(InputText::parseUnsigned(row.text, 1, 100, &value), row.accepted);
    EXPECT_EQ(value, row.accepted ? row.value : 777);
}

// The limits 1 and 100 belong to the range; their neighbours 0 and 101 do not. The overflow row
// exceeds 64 bits and must be noticed, not wrapped into the range. Signs and leading blanks are
// refused, although strtoul would accept them.
const NumberRow kUnsignedRows[] = {
    {"Lowest", "1", true, 1},
    {"Highest", "100", true, 100},
    {"LeadingZeros", "007", true, 7},
    {"BelowRange", "0", false, 0},
    {"AboveRange", "101", false, 0},
    {"Overflow", "99999999999999999999999", false, 0},
    {"Negative", "-1", false, 0},
    {"Plus", "+5", false, 0},
    {"LeadingBlank", " 5", false, 0},
    {"Fraction", "5.0", false, 0},
    {"Empty", "", false, 0},
};
INSTANTIATE_TEST_SUITE_P(Rows, UnsignedText, ::testing::ValuesIn(kUnsignedRows),
                         [](const auto& info) { return std::string(info.param.name); });

class SecondsText : public ::testing::TestWithParam<NumberRow> {};

TEST_P(SecondsText, BecomesMilliseconds) {
    const NumberRow& row = GetParam();
    unsigned int milliseconds = 777;
    // The limits are in milliseconds although the text is in seconds: 1 to 3600000 means 0.001 to
    // 3600 seconds.
    EXPECT_EQ(InputText::parseSeconds(row.text, 1, 3600000, &milliseconds), row.accepted);
    EXPECT_EQ(milliseconds, row.accepted ? row.value : 777);
}

// The value is rounded before the range is checked: 0.0016 s is 1.6 ms and gives 2, while 0.0004 s
// is 0.4 ms, rounds to 0 and falls below the minimum. The exponent, hex and infinity rows are
// forms strtod would read. A digit is needed on at least one side of the point.
const NumberRow kSecondsRows[] = {
    {"Whole", "2", true, 2000},
    {"Fraction", "0.2", true, 200},
    {"OnlyFraction", ".5", true, 500},
    {"TrailingPoint", "3.", true, 3000},
    {"RoundedToMilliseconds", "0.0016", true, 2},
    {"Smallest", "0.001", true, 1},
    {"Largest", "3600", true, 3600000},
    {"BelowSmallest", "0.0004", false, 0},
    {"AboveLargest", "3600.001", false, 0},
    {"Exponent", "1e3", false, 0},
    {"Hex", "0x10", false, 0},
    {"Infinity", "inf", false, 0},
    {"Negative", "-1", false, 0},
    {"TwoPoints", "1.2.3", false, 0},
    {"OnlyPoint", ".", false, 0},
    {"Empty", "", false, 0},
};
INSTANTIATE_TEST_SUITE_P(Rows, SecondsText, ::testing::ValuesIn(kSecondsRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
