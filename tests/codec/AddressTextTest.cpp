#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "Frames.h"
#include "duzAviv/Win32.h"
#include "TableRows.h"

namespace {

using namespace codec_test;
using duzAviv::Packet;

constexpr unsigned char kUntouched = 0xA5;
constexpr std::size_t kMAC = 6;
// Six address bytes between guards on both sides.
typedef std::array<unsigned char, kMAC + 2> GuardedMAC;

GuardedMAC untouched() {
    GuardedMAC bytes;
    bytes.fill(kUntouched);
    return bytes;
}

GuardedMAC parsed(const zol::String& text) {
    GuardedMAC bytes = untouched();
    Packet::MACToArray(text, bytes.data() + 1);
    return bytes;
}

// What the C library's scanf makes of the text, stored group by group as MACToArray stores them.
GuardedMAC scannedByCLibrary(const char* text) {
    unsigned int values[kMAC];
    const int converted = std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &values[0], &values[1], &values[2], &values[3],
                                      &values[4], &values[5]);
    GuardedMAC bytes = untouched();
    for (int i = 0; i < converted; ++i) bytes[1 + i] = static_cast<unsigned char>(values[i]);
    return bytes;
}

struct TextCase {
    const char* name;
    const char* text;
};

const TextCase kTexts[] = {
    {"upper case", "00:1A:2B:3C:4D:5E"},
    {"mixed case", "00:1a:2B:3c:4D:5e"},
    {"single digits", "0:1:2:3:4:5"},
    {"dashes", "00-1A-2B-3C-4D-5E"},
    {"empty", ""},
    {"white space before groups", " 1: 2:\t3:\n4:\v5:\r6"},
    {"white space before a colon", "1 :2:3:4:5:6"},
    {"three digits", "123:4:5:6:7:8"},
    {"no separators", "001A2B3C4D5E"},
    {"seven groups", "1:2:3:4:5:6:7"},
    {"five groups", "AA:BB:CC:DD:EE"},
    {"trailing colon", "AA:BB:CC:DD:EE:"},
    {"leading colon", ":1:2:3:4:5"},
    {"no hex digit", "g1:2:3:4:5:6"},
    {"bad second group", "01:zz:03:04:05:06"},
    {"double colon", "01::03:04:05:06"},
    {"minus sign", "-1:2:3:4:5:6"},
    {"plus and minus signs", "+A:+B:-F:0:0:0"},
    {"sign alone", "+:1"},
    {"sign then blank", "- 1"},
    {"hex prefix fills the width", "0x:11:22:33:44:55"},
    {"hex prefix then digit", "0X1:2"},
    {"prefixes and signed zeros", "00:0x:11:+0:-0:1"},
    {"signed prefix", "-0x1"},
    {"zero then minus", "0-1"},
    {"all ones", "FF:FF:FF:FF:FF:FF"},
    {"three digits at the end", "1:2:3:4:5:FFF"},
    {"blank only", "   "},
    {"canonical then a seventh group", "00:1A:2B:3C:4D:5E:6F"},
    {"canonical but three digits at the end", "00:1A:2B:3C:4D:5EF"},
    {"canonical but one digit at the end", "00:1A:2B:3C:4D:5"},
    {"canonical but one digit inside", "00:1A:2:3C:4D:5E"},
    {"canonical then a blank", "00:1A:2B:3C:4D:5E "},
    {"canonical but a dash inside", "00:1A:2B-3C:4D:5E"},
    {"canonical but a blank inside", "00:1A: 2B:3C:4D:5E"},
};
void PrintTo(const TextCase& row, std::ostream* out) { table_rows::printName(row, out); }


class MACText : public ::testing::TestWithParam<TextCase> {};

TEST_P(MACText, IsParsedAsTheCLibraryScansIt) {
    const char* text = GetParam().text;
    EXPECT_EQ(parsed(zol::String(text)), scannedByCLibrary(text)) << "text \"" << text << "\"";
}

// A whole address exactly when the C library's scanf converts all six groups.
TEST_P(MACText, IsAWholeAddressWhenTheCLibraryScansSixGroups) {
    const char* text = GetParam().text;
    unsigned int values[kMAC];
    const int converted = std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &values[0], &values[1], &values[2], &values[3],
                                      &values[4], &values[5]);
    EXPECT_EQ(Packet::isMACText(zol::String(text)), converted == static_cast<int>(kMAC)) << "text \"" << text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Texts, MACText, ::testing::ValuesIn(kTexts), rowName<TextCase>);

TEST(MACToArray, StoresTheGroupsThatMatchAndNothingElse) {
    struct Case {
        const char* name;
        const char* text;
        GuardedMAC expected;
    };
    const unsigned char u = kUntouched;
    const Case cases[] = {
        {"mixed case", "00:1a:2B:3c:4D:5e", {u, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, u}},
        {"single digits", "0:1:2:3:4:5", {u, 0, 1, 2, 3, 4, 5, u}},
        {"dashes stop after the first group", "00-1A-2B-3C-4D-5E", {u, 0, u, u, u, u, u, u}},
        {"empty text changes nothing", "", {u, u, u, u, u, u, u, u}},
        {"seven groups write six bytes", "1:2:3:4:5:6:7", {u, 1, 2, 3, 4, 5, 6, u}},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(zol::String(c.text)), c.expected) << c.name;
}

// Each character is narrowed to its low byte before parsing.
TEST(MACToArray, ReadsTheLowByteOfEachCharacter) {
    const zol::Char16 wide[] = {0x0131, 0x0132, ':', 0x4141, 0, 0};
    const GuardedMAC bytes = parsed(zol::String(wide));
    EXPECT_EQ(bytes[1], 0x12);
    EXPECT_EQ(bytes[2], 0x0A);
    EXPECT_EQ(bytes[3], kUntouched);
}

TEST(MACToArray, ReadsTheLowByteOfEachCharacterOfTheCommonForm) {
    const char narrow[] = "00:1A:2B:3C:4D:5E";
    zol::Char16 wide[sizeof narrow];
    constexpr zol::Char16 kHighByte = 0x4100;
    for (std::size_t i = 0; i < sizeof narrow; ++i) {
        wide[i] = static_cast<zol::Char16>(narrow[i] == 0 ? 0 : kHighByte | narrow[i]);
    }
    EXPECT_EQ(parsed(zol::String(wide)), parsed(zol::String(narrow)));
}

TEST(ArrayToMAC, GivesUpperCaseTwoDigitGroups) {
    struct Case {
        const char* name;
        std::array<unsigned char, kMAC> bytes;
        const char* text;
    };
    const Case cases[] = {
        {"mixed", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "00:1A:2B:3C:4D:5E"},
        {"single digits", {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, "0A:0B:0C:0D:0E:0F"},
        {"extremes", {0xFF, 0x00, 0x80, 0x7F, 0x01, 0xFE}, "FF:00:80:7F:01:FE"},
    };
    for (Case c : cases) {
        EXPECT_EQ(text(Packet::ArrayToMAC(c.bytes.data())), c.text) << c.name;
        GuardedMAC back = parsed(Packet::ArrayToMAC(c.bytes.data()));
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), back.begin() + 1)) << c.name << " round trip";
    }
}

}  // namespace

namespace {

using namespace codec_test;
using duzAviv::Packet;

// The address bytes the platform's inet_addr makes of the text, in network order as it returns them.
Bytes inetAddrBytes(const zol::String& text) {
    const auto address = inet_addr(text.getUTF8String());
    Bytes bytes(4);
    std::memcpy(bytes.data(), &address, 4);
    return bytes;
}

struct IPv4TextCase {
    const char* name;
    const char* text;
};

const IPv4TextCase kIPv4Texts[] = {
    {"canonical", "198.18.0.1"},
    {"zeros", "0.0.0.0"},
    {"all ones", "255.255.255.255"},
    {"part above 255", "10.0.0.300"},
    {"four digits", "10.0.0.1000"},
    {"leading zero is octal", "010.0.0.1"},
    {"octal last part", "1.2.3.017"},
    {"bad octal digit", "1.2.3.08"},
    {"hexadecimal part", "0x0A.0.0.1"},
    {"two parts", "10.1"},
    {"three parts", "10.1.513"},
    {"one number", "3232235777"},
    {"trailing blank", "1.2.3.4 "},
    {"trailing letter", "1.2.3.4x"},
    {"leading blank", " 1.2.3.4"},
    {"empty", ""},
    {"trailing dot", "1.2.3."},
    {"double dot", "1..2.3"},
    {"five parts", "1.2.3.4.5"},
    {"sign", "+1.2.3.4"},
};
void PrintTo(const IPv4TextCase& row, std::ostream* out) { table_rows::printName(row, out); }


class IPv4Text : public ::testing::TestWithParam<IPv4TextCase> {};

TEST_P(IPv4Text, IsStoredAsThePlatformsInetAddrReadsIt) {
    const zol::String text(GetParam().text);
    Packet packet;
    ASSERT_TRUE(packet.CreateUDPPacket("00:11:22:33:44:55", "66:77:88:99:AA:BB", text, text, 1, 2, nullptr, 0));
    const Bytes frame = bytesOf(packet);
    EXPECT_EQ(Bytes(frame.begin() + kIPv4SourceOffset, frame.begin() + kIPv4SourceOffset + 4), inetAddrBytes(text));
    EXPECT_EQ(Bytes(frame.begin() + kIPv4DestOffset, frame.begin() + kIPv4DestOffset + 4), inetAddrBytes(text));
}

INSTANTIATE_TEST_SUITE_P(Texts, IPv4Text, ::testing::ValuesIn(kIPv4Texts), rowName<IPv4TextCase>);

struct ReadableCase {
    const char* name;
    const char* text;
    bool readable;
};

// What inet_addr reads as an address, the canonical broadcast address included, though it answers for it as it
// answers for text it cannot read.
const ReadableCase kReadableTexts[] = {
    {"canonical", "198.18.0.1", true},
    {"broadcast", "255.255.255.255", true},
    {"zeros", "0.0.0.0", true},
    {"leading zero is octal", "010.0.0.1", true},
    {"two parts", "10.1", true},
    {"one number", "3232235777", true},
    {"part above 255", "10.0.0.300", false},
    {"bad octal digit", "1.2.3.08", false},
    {"trailing letter", "1.2.3.4x", false},
    {"five parts", "1.2.3.4.5", false},
    {"empty", "", false},
    {"double dot", "1..2.3", false},
    {"a name", "localhost", false},
};
void PrintTo(const ReadableCase& row, std::ostream* out) { table_rows::printName(row, out); }


class IPv4Readable : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(IPv4Readable, IsAnAddressAsInetAddrReadsIt) {
    EXPECT_EQ(Packet::isIPv4Text(zol::String(GetParam().text)), GetParam().readable);
}

INSTANTIATE_TEST_SUITE_P(Texts, IPv4Readable, ::testing::ValuesIn(kReadableTexts), rowName<ReadableCase>);

TEST(IPv4TextOfCharacters, BeyondASCIIIsNoDigit) {
    const zol::Char16 wide[] = {'1', '.', '2', '.', '3', '.', 0x0134, 0};  // low byte '4'
    const zol::String text(wide);
    Packet packet;
    ASSERT_TRUE(packet.CreateUDPPacket("", "", text, text, 1, 2, nullptr, 0));
    const Bytes frame = bytesOf(packet);
    EXPECT_EQ(Bytes(frame.begin() + kIPv4SourceOffset, frame.begin() + kIPv4SourceOffset + 4), inetAddrBytes(text));
}

// The address getters give the text of the platform's inet_ntoa for every byte value in every position.
TEST(IPv4AddressGetters, GiveTheTextOfInetNtoa) {
    Bytes frame = ipv4Frame(kUDP, 60);
    for (unsigned int value = 0; value < 256; ++value) {
        const unsigned char source[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(255 - value),
                                         static_cast<unsigned char>(value / 3), static_cast<unsigned char>(value % 10)};
        const unsigned char dest[4] = {source[3], source[2], source[1], source[0]};
        std::copy(source, source + 4, frame.begin() + kIPv4SourceOffset);
        std::copy(dest, dest + 4, frame.begin() + kIPv4DestOffset);
        const Packet packet = packetOf(frame);
        in_addr address;
        std::memcpy(&address, source, 4);
        ASSERT_EQ(text(packet.getIPv4SrcAddr()), inet_ntoa(address)) << value;
        std::memcpy(&address, dest, 4);
        ASSERT_EQ(text(packet.getIPv4DestAddr()), inet_ntoa(address)) << value;
    }
}

}  // namespace
