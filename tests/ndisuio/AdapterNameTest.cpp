#include "driver/ndisuio/AdapterName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "TableRows.h"

namespace ndisuio_tests {
namespace {

using platform::ndisuio::AdapterName;

std::vector<unsigned char> littleEndian(const std::u16string& units) {
    std::vector<unsigned char> bytes;
    for (char16_t unit : units) {
        bytes.push_back(static_cast<unsigned char>(unit));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

struct NameRow {
    const char* name;
    std::u16string payload;
    bool accepted;
    std::string interfaceName;
};
void PrintTo(const NameRow& row, std::ostream* out) { table_rows::printName(row, out); }


class AdapterNameTest : public ::testing::TestWithParam<NameRow> {};

TEST_P(AdapterNameTest, Parses) {
    const std::vector<unsigned char> bytes = littleEndian(GetParam().payload);
    std::string parsed = "untouched";
    EXPECT_EQ(GetParam().accepted, AdapterName::parse(bytes.data(), bytes.size(), &parsed));
    EXPECT_EQ(GetParam().accepted ? GetParam().interfaceName : "untouched", parsed);
}

std::string narrowOf(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

const std::u16string kGuidName = u"\\DEVICE\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

INSTANTIATE_TEST_SUITE_P(
    Names, AdapterNameTest,
    ::testing::Values(NameRow{"Plain", u"eth0", true, "eth0"},
                      NameRow{"DevicePrefix", u"\\DEVICE\\eth0", true, "eth0"},
                      NameRow{"DevicePrefixInOtherCase", u"\\Device\\eth0", true, "eth0"},
                      NameRow{"PrefixOnlyInTheMiddle", u"x\\DEVICE\\eth0", true, "x\\DEVICE\\eth0"},
                      NameRow{"Empty", u"", true, ""},
                      NameRow{"LongestWhole", kGuidName, true, narrowOf(kGuidName.substr(8))},
                      NameRow{"OneTooLong", kGuidName + u"0", false, ""},
                      NameRow{"NonAscii", u"v\u00e9th", true, "v\xc3\xa9th"},
                      NameRow{"SurrogatePair", u"a\U0001F600", true, "a\xf0\x9f\x98\x80"},
                      NameRow{"LoneSurrogate", std::u16string(u"a") + char16_t(0xD800), true, "a\xef\xbf\xbd"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterNameBytes, OddLengthIsRefused) {
    const unsigned char bytes[] = {'l', 0, 'o'};
    std::string parsed;
    EXPECT_FALSE(AdapterName::parse(bytes, sizeof bytes, &parsed));
}

TEST(AdapterNameBytes, NullPayloadWithALengthIsRefused) {
    std::string parsed;
    EXPECT_FALSE(AdapterName::parse(nullptr, 4, &parsed));
}

}  // namespace
}  // namespace ndisuio_tests
