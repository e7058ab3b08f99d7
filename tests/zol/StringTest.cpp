#include <gtest/gtest.h>

#include <string>

#include "zol/SprintfFormat.h"
#include "zol/String.h"

namespace {

std::string utf8(const zol::String& text) { return text.getUTF8String().c_str(); }

TEST(String, NarrowTextIsReadAsUtf8AndFallsBackToBytes) {
    struct Case {
        const char* name;
        const char* narrow;
        std::u16string expected;
    };
    const Case cases[] = {
        {"empty", "", u""},
        {"ascii", "eth0", u"eth0"},
        {"two byte utf8", "caf\xC3\xA9", u"caf\u00E9"},
        {"three byte utf8", "\xE2\x82\xAC", u"\u20AC"},
        {"latin1 byte that is not utf8", "caf\xE9", u"caf\u00E9"},
        {"overlong utf8 taken byte for byte", "\xC0\xAF", u"\u00C0\u00AF"},
    };
    for (const Case& c : cases) {
        const zol::String text(c.narrow);
        ASSERT_EQ(text.size(), c.expected.size()) << c.name;
        for (unsigned i = 0; i < text.size(); ++i) EXPECT_EQ(text[i], c.expected[i]) << c.name << " at " << i;
    }
}

TEST(String, NullTextIsEmpty) {
    EXPECT_EQ(zol::String(static_cast<const char*>(nullptr)).size(), 0u);
    EXPECT_EQ(zol::String(static_cast<const zol::Char16*>(nullptr)).size(), 0u);
    EXPECT_TRUE(zol::String::EMPTY.empty());
}

TEST(String, ConversionsRoundTrip) {
    const zol::String text(u"\\\\.\\ZolrNdisuio \u00E9\u20AC");
    EXPECT_EQ(utf8(text), "\\\\.\\ZolrNdisuio \xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(std::string(text.getLowerByteString()), std::string("\\\\.\\ZolrNdisuio \xE9\xAC"));
    EXPECT_EQ(zol::String(text.getUTF8String()), text);
    const zol::Char16* ucs2 = text.getUCS2Buffer();
    EXPECT_EQ(ucs2[text.size()], 0);
}

TEST(String, EqualityAndCaseInsensitiveComparison) {
    struct Case {
        const char* left;
        const char* right;
        bool equal;
        int noCase;
    };
    const Case cases[] = {
        {"veth0", "veth0", true, 0},      {"VETH0", "veth0", false, 0}, {"veth0", "veth1", false, -1},
        {"veth", "veth0", false, -1},     {"veth0", "veth", false, 1},  {"", "", true, 0},
        {"\\DEVICE\\{AB}", "\\device\\{ab}", false, 0},
    };
    for (const Case& c : cases) {
        const zol::String left(c.left);
        EXPECT_EQ(left == zol::String(c.right), c.equal) << c.left << " vs " << c.right;
        EXPECT_EQ(left == c.right, c.equal) << c.left << " vs " << c.right;
        EXPECT_EQ(left.compareNoCase(zol::String(c.right)), c.noCase) << c.left << " vs " << c.right;
    }
}

TEST(String, AppendAndConcatenateKeepCopiesIndependent) {
    zol::String base("Ping ");
    zol::String copy(base);
    base.append("to ").append(zol::String("198.18.0.2"));
    EXPECT_EQ(utf8(base), "Ping to 198.18.0.2");
    EXPECT_EQ(utf8(copy), "Ping ");
    EXPECT_EQ(utf8("\\\\.\\" + zol::String("ZolrNdisuio")), "\\\\.\\ZolrNdisuio");
}

TEST(SprintfFormat, FormatsAddressesAndLongText) {
    EXPECT_EQ(utf8(zol::SprintfFormat("%02X:%02X:%02X:%02X:%02X:%02X", 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E)),
              "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(utf8(zol::SprintfFormat("%d.%d.%d.%d", 198, 18, 0, 255)), "198.18.0.255");
    const std::string longText(500, 'x');
    EXPECT_EQ(utf8(zol::SprintfFormat("%s!", longText.c_str())), longText + "!");
}

}  // namespace
