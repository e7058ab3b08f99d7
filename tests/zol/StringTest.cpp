#include <gtest/gtest.h>

#include <string>

#include "zol/SprintfFormat.h"
#include "zol/String.h"

namespace {

std::string utf8(const zol::String& text) { return text.getUTF8String().c_str(); }

std::u16string unitsOf(const zol::String& text) {
    const zol::Char16* buffer = text.getUCS2Buffer();
    return std::u16string(buffer, buffer + text.size());
}

// The size, the units and the NUL that ends the buffer handed to wide calls.
void expectText(const zol::String& text, const std::u16string& expected, const std::string& name) {
    EXPECT_EQ(text.size(), expected.size()) << name;
    EXPECT_EQ(unitsOf(text), expected) << name;
    EXPECT_EQ(text.getUCS2Buffer()[text.size()], 0) << name << ": no NUL after the text";
    EXPECT_EQ(text.empty(), expected.empty()) << name;
}

// Distinct ASCII letters, so that a unit copied to the wrong place shows.
std::string letters(unsigned count) {
    std::string text;
    for (unsigned i = 0; i < count; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

const zol::Char16* ucs2(const std::u16string& text) { return reinterpret_cast<const zol::Char16*>(text.c_str()); }

constexpr unsigned kInline = zol::String::kInlineCapacity;

// Lengths on both sides of the inline buffer's end and of the first heap growths.
const unsigned kBoundaryLengths[] = {0, 1, kInline - 1, kInline, kInline + 1, 2 * kInline, 2 * kInline + 1, 500};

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

TEST(String, EveryConstructionKeepsTheTextOnBothSidesOfTheInlineBuffer) {
    for (unsigned length : kBoundaryLengths) {
        const std::string ascii = letters(length);
        const std::u16string expected = wide(ascii);
        const std::string name = std::to_string(length) + " units";
        expectText(zol::String(ascii.c_str()), expected, name + " from narrow text");
        expectText(zol::String(ucs2(expected)), expected, name + " from UCS-2");
        expectText(zol::String(ucs2(expected), length), expected, name + " from UCS-2 and a length");
        expectText(zol::SprintfFormat("%s", ascii.c_str()), expected, name + " formatted");
        EXPECT_EQ(utf8(zol::String(ascii.c_str())), ascii) << name;
    }
}

TEST(String, NarrowTextNearTheInlineEndFallsBackAsAWhole) {
    struct Case {
        const char* name;
        std::string narrow;
        std::u16string expected;
    };
    const std::string head = letters(kInline - 1);
    const Case cases[] = {
        {"utf8 ending the inline buffer", head + "\xC3\xA9", wide(head) + u"\u00E9"},
        {"utf8 one unit past it", head + "x\xE2\x82\xAC", wide(head) + u"x\u20AC"},
        {"latin1 ending the inline buffer", head + "\xE9", wide(head) + u"\u00E9"},
        {"latin1 past it after utf8", head + "\xC3\xA9\xE9", wide(head) + u"\u00C3\u00A9\u00E9"},
        {"truncated utf8 at the end", head + "ab\xE2\x82", wide(head) + u"ab\u00E2\u0082"},
    };
    for (const Case& c : cases) expectText(zol::String(c.narrow.c_str()), c.expected, c.name);
}

TEST(String, AppendGrowsAcrossTheInlineEndOneUnitAtATime) {
    zol::String grown;
    std::u16string expected;
    for (unsigned length = 1; length <= 3 * kInline; ++length) {
        const char unit[] = {static_cast<char>('A' + length % 26), '\0'};
        grown.append(unit);
        expected.push_back(static_cast<char16_t>(unit[0]));
        expectText(grown, expected, "after " + std::to_string(length) + " appends");
    }
}

TEST(String, AppendedNarrowTextFallsBackWithoutTouchingTheTextBefore) {
    struct Case {
        const char* name;
        std::string before;
    };
    const Case cases[] = {
        {"inline before", "abc"},
        {"inline end before", letters(kInline - 2)},
        {"heap before", letters(kInline + 5)},
    };
    for (const Case& c : cases) {
        zol::String text(c.before.c_str());
        text.append("caf\xE9").append("\xE2\x82\xAC");
        expectText(text, wide(c.before) + u"caf\u00E9\u20AC", c.name);
    }
}

TEST(String, AppendingItselfDoublesTheText) {
    for (unsigned length : kBoundaryLengths) {
        const std::string ascii = letters(length);
        zol::String text(ascii.c_str());
        text.append(text);
        expectText(text, wide(ascii + ascii), std::to_string(length) + " units appended to themselves");
        text.append(text);
        expectText(text, wide(ascii + ascii + ascii + ascii), std::to_string(length) + " units, twice");
    }
}

TEST(String, CopiesOwnTheirUnits) {
    for (unsigned length : kBoundaryLengths) {
        const std::string ascii = letters(length);
        const std::string name = std::to_string(length) + " units";
        zol::String original(ascii.c_str());
        const zol::String copy(original);
        zol::String assigned("previous");
        assigned = original;
        original.append("!");
        expectText(copy, wide(ascii), name + " copied");
        expectText(assigned, wide(ascii), name + " assigned");
        expectText(original, wide(ascii + "!"), name + " original");
        EXPECT_NE(copy.getUCS2Buffer(), original.getUCS2Buffer()) << name;
        EXPECT_NE(assigned.getUCS2Buffer(), copy.getUCS2Buffer()) << name;
    }
}

TEST(String, AssignmentBetweenInlineAndHeapText) {
    struct Case {
        const char* name;
        unsigned target;
        unsigned source;
    };
    const Case cases[] = {
        {"inline over inline", 3, 10},      {"heap over inline", 5, 4 * kInline},
        {"inline over heap", 4 * kInline, 5}, {"longer heap over heap", kInline + 1, 4 * kInline},
        {"shorter heap over heap", 4 * kInline, kInline + 1}, {"empty over heap", 4 * kInline, 0},
    };
    for (const Case& c : cases) {
        zol::String target(letters(c.target).c_str());
        const std::string source = std::string(c.source, 'z');
        target = zol::String(source.c_str());
        expectText(target, wide(source), std::string(c.name) + ", moved");
        zol::String copyTarget(letters(c.target).c_str());
        const zol::String sourceText(source.c_str());
        copyTarget = sourceText;
        expectText(copyTarget, wide(source), std::string(c.name) + ", copied");
        EXPECT_TRUE(copyTarget == sourceText) << c.name;
        EXPECT_EQ(copyTarget.compareNoCase(zol::String(std::string(c.source, 'Z').c_str())), 0) << c.name;
        copyTarget.append("+");
        expectText(copyTarget, wide(source + "+"), std::string(c.name) + ", appended after");
    }
}

TEST(String, SelfAssignmentKeepsTheText) {
    for (unsigned length : kBoundaryLengths) {
        const std::string ascii = letters(length);
        zol::String text(ascii.c_str());
        zol::String& alias = text;
        text = alias;
        expectText(text, wide(ascii), std::to_string(length) + " units assigned to themselves");
        text = std::move(alias);
        expectText(text, wide(ascii), std::to_string(length) + " units moved to themselves");
    }
}

TEST(String, MovesTakeTheTextAndLeaveAnEmptyUsableString) {
    for (unsigned length : kBoundaryLengths) {
        const std::string ascii = letters(length);
        const std::string name = std::to_string(length) + " units";
        zol::String source(ascii.c_str());
        const zol::Char16* heapBuffer = length > kInline ? source.getUCS2Buffer() : nullptr;
        zol::String moved(std::move(source));
        expectText(moved, wide(ascii), name + " moved");
        expectText(source, u"", name + " moved from");
        if (heapBuffer != nullptr) {
            EXPECT_EQ(moved.getUCS2Buffer(), heapBuffer) << name << ": heap text is taken over";
        }

        zol::String target(letters(3 * kInline).c_str());
        target = std::move(moved);
        expectText(target, wide(ascii), name + " move-assigned");
        expectText(moved, u"", name + " move-assigned from");
        moved.append("again");
        expectText(moved, u"again", name + " reused after the move");
    }
}

TEST(String, TextWithZeroUnitsKeepsItsLength) {
    const std::u16string units(u"ab\0cd", 5);
    const zol::String text(ucs2(units), static_cast<unsigned>(units.size()));
    EXPECT_EQ(unitsOf(text), units);
    EXPECT_FALSE(text == zol::String("ab"));
    EXPECT_TRUE(text == zol::String(text));
}

}  // namespace
