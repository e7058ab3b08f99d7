#include <gtest/gtest.h>

#include "platform/internal/Text.h"
#include "TableRows.h"

namespace {

using platform::Text;

struct TextRow {
    const char* name;
    const char* utf8;
    const char16_t* utf16;
    bool roundTrips;  // whether the UTF-16 text gives back the same bytes
};

const TextRow kTexts[] = {
    {"Ascii", "Windows", u"Windows", true},
    {"TwoBytes", "caf\xc3\xa9", u"caf\u00e9", true},
    {"ThreeBytes", "\xe2\x82\xac", u"\u20ac", true},
    {"FourBytes", "\xf0\x9f\x98\x80", u"\U0001F600", true},
    {"Overlong", "\xc0\xaf", u"\uFFFD", false},
    {"EncodedSurrogate", "\xed\xa0\x80", u"\uFFFD", false},
    {"Truncated", "a\xe2\x82", u"a\uFFFD", false},
    {"StrayContinuation", "\x80z", u"\uFFFDz", false},
    {"BeyondUnicode", "\xf4\x90\x80\x80", u"\uFFFD", false},
};
void PrintTo(const TextRow& row, std::ostream* out) { table_rows::printName(row, out); }


class TextTest : public testing::TestWithParam<TextRow> {};

TEST_P(TextTest, Converts) {
    EXPECT_EQ(Text::fromUtf8(GetParam().utf8), GetParam().utf16);
    std::string back = "poison";
    ASSERT_TRUE(Text::toUtf8(GetParam().utf16, &back));
    if (GetParam().roundTrips) {
        EXPECT_EQ(back, GetParam().utf8);
    } else {
        EXPECT_EQ(Text::fromUtf8(back), GetParam().utf16);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TextTest, testing::ValuesIn(kTexts),
                         [](const testing::TestParamInfo<TextRow>& info) { return std::string(info.param.name); });

TEST(Text, UnpairedSurrogatesHaveNoUtf8) {
    std::string out;
    const char16_t high[] = {u'a', 0xD800, u'b'};
    const char16_t low[] = {0xDC00};
    const char16_t last[] = {u'a', 0xD83D};
    EXPECT_FALSE(Text::toUtf8(high, 3, &out));
    EXPECT_FALSE(Text::toUtf8(low, 1, &out));
    EXPECT_FALSE(Text::toUtf8(last, 2, &out));
}

TEST(Text, ReplacingEncodingMarksUnpairedSurrogatesAndKeepsPairs) {
    const std::u16string text = {u'a', 0xD800, u'b', 0xDC00, 0xD83D, 0xDE00, 0xD83D};
    EXPECT_EQ(Text::toUtf8Replacing(text), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "\xF0\x9F\x98\x80" "\xEF\xBF\xBD");
}

TEST(Text, UpperFoldsAsciiOnly) { EXPECT_EQ(Text::upper(u"ZolrNdisuio-\u00e9"), u"ZOLRNDISUIO-\u00e9"); }

}  // namespace
