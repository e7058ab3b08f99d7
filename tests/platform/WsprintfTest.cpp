#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/Win32.h"
#include "TableRows.h"

namespace {

constexpr WCHAR kPoisonUnit = 0x5555;
constexpr DWORD kPoison = 0xdeadbeef;
constexpr std::size_t kWindowsLimit = 1024;

struct FormatRow {
    const char* name;
    std::function<int(LPWSTR)> format;
    const char16_t* expected;
};

const FormatRow kFormats[] = {
    {"WideText", [](LPWSTR b) { return wsprintfW(b, u"[%ws]", u"x64"); }, u"[x64]"},
    {"PlainSIsWide", [](LPWSTR b) { return wsprintfW(b, u"%s.sys", u"ZolrNdisuio"); }, u"ZolrNdisuio.sys"},
    {"NarrowText", [](LPWSTR b) { return wsprintfW(b, u"%hs", "abc"); }, u"abc"},
    {"InstallerFolder",
     [](LPWSTR b) { return wsprintfW(b, u"%wsdrivers\\zolrndisuio\\%ws\\", u"Z:\\opt\\bin\\", u"w2k"); },
     u"Z:\\opt\\bin\\drivers\\zolrndisuio\\w2k\\"},
    {"Signed", [](LPWSTR b) { return wsprintfW(b, u"%d %d %d", 0, -42, 2147483647); }, u"0 -42 2147483647"},
    {"MostNegative", [](LPWSTR b) { return wsprintfW(b, u"%d", static_cast<int>(0x80000000u)); }, u"-2147483648"},
    {"Unsigned", [](LPWSTR b) { return wsprintfW(b, u"%u", 4294967295u); }, u"4294967295"},
    {"Hex", [](LPWSTR b) { return wsprintfW(b, u"%x %X", 0xdeadbeefu, 0xabcu); }, u"deadbeef ABC"},
    {"Percent", [](LPWSTR b) { return wsprintfW(b, u"100%% %d%%", 5); }, u"100% 5%"},
    {"ZeroPadded", [](LPWSTR b) { return wsprintfW(b, u"%08x|%05d", 0x1fu, -12); }, u"0000001f|-0012"},
    {"Widths", [](LPWSTR b) { return wsprintfW(b, u"[%4d][%-4d][%3ws]", 7, 7, u"a"); }, u"[   7][7   ][  a]"},
    {"LongPrefix", [](LPWSTR b) { return wsprintfW(b, u"%lu %ld %lx", 1u, -1, 255u); }, u"1 -1 ff"},
    {"Precision", [](LPWSTR b) { return wsprintfW(b, u"%.3ws", u"abcdef"); }, u"abc"},
    {"NullText", [](LPWSTR b) { return wsprintfW(b, u"%ws", static_cast<LPCWSTR>(nullptr)); }, u"(null)"},
    {"NoConversions", [](LPWSTR b) { return wsprintfW(b, u"plain"); }, u"plain"},
    {"Empty", [](LPWSTR b) { return wsprintfW(b, u""); }, u""},
};
void PrintTo(const FormatRow& row, std::ostream* out) { table_rows::printName(row, out); }


class WsprintfTest : public testing::TestWithParam<FormatRow> {};

TEST_P(WsprintfTest, Formats) {
    WCHAR buffer[kWindowsLimit + 1];
    std::fill(std::begin(buffer), std::end(buffer), kPoisonUnit);
    const std::u16string expected = GetParam().expected;
    EXPECT_EQ(GetParam().format(buffer), static_cast<int>(expected.size()));
    EXPECT_EQ(std::u16string(buffer), expected);
    EXPECT_EQ(buffer[expected.size() + 1], kPoisonUnit) << "nothing written past the terminator";
}

INSTANTIATE_TEST_SUITE_P(Table, WsprintfTest, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

TEST(Wsprintf, StopsAtWindowsLimit) {
    const std::u16string longText(2000, u'a');
    WCHAR buffer[kWindowsLimit + 8];
    std::fill(std::begin(buffer), std::end(buffer), kPoisonUnit);
    EXPECT_EQ(wsprintfW(buffer, u"%ws%ws", longText.c_str(), u"tail"), static_cast<int>(kWindowsLimit - 1));
    EXPECT_EQ(std::u16string(buffer), longText.substr(0, kWindowsLimit - 1));
    EXPECT_EQ(buffer[kWindowsLimit], kPoisonUnit);
}

TEST(Wsprintf, UnservedConversionFailsLoudly) {
    WCHAR buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), kPoisonUnit);
    SetLastError(kPoison);
    EXPECT_EQ(wsprintfW(buffer, u"value %f", 1.5), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_EQ(buffer[0], 0);
}

}  // namespace
