#include <gtest/gtest.h>

#include <ostream>

#include <random>
#include <string>
#include <vector>

#include "platform/SetupApi.h"
#include "platform/setupapi/HostFiles.h"
#include "platform/setupapi/InfFile.h"

namespace {

using platform::InfFile;

// One expected line: its key ("" and hasKey false for a line without one) and its fields, in UTF-8.
struct ExpectedLine {
    bool hasKey;
    std::string key;
    std::vector<std::string> fields;
};

struct ParseRow {
    const char* name;
    std::string text;
    const char* section;
    std::vector<ExpectedLine> lines;
};
void PrintTo(const ParseRow& row, std::ostream* out) { *out << row.name; }

std::vector<ExpectedLine> linesOf(const InfFile& inf, const char* section) {
    std::vector<ExpectedLine> found;
    const InfFile::Section* s = inf.findSection(platform::HostFiles::widen(section));
    if (s == nullptr) return found;
    for (const InfFile::Line& line : s->lines) {
        ExpectedLine e{line.hasKey, platform::HostFiles::narrow(line.key), {}};
        for (const auto& field : line.fields) e.fields.push_back(platform::HostFiles::narrow(field));
        found.push_back(e);
    }
    return found;
}

void PrintTo(const ExpectedLine& line, std::ostream* out) {
    *out << (line.hasKey ? "key '" + line.key + "'" : std::string("no key")) << " fields [";
    for (const auto& f : line.fields) *out << "'" << f << "' ";
    *out << "]";
}
bool operator==(const ExpectedLine& a, const ExpectedLine& b) {
    return a.hasKey == b.hasKey && a.key == b.key && a.fields == b.fields;
}

const ParseRow kParseRows[] = {
    {"KeyAndFields", "[S]\nkey = a, b ,c\n", "S", {{true, "key", {"a", "b", "c"}}}},
    {"NoKey", "[S]\nfile.sys,,,2\n", "S", {{false, "", {"file.sys", "", "", "2"}}}},
    {"QuotedKeepsBlanksAndCommas", "[S]\nk = \" a, b \", c\n", "S", {{true, "k", {" a, b ", "c"}}}},
    {"DoubledQuoteIsOneQuote", "[S]\nk = \"say \"\"hi\"\"\"\n", "S", {{true, "k", {"say \"hi\""}}}},
    {"EmptyQuotedField", "[S]\nk = \"\"\n", "S", {{true, "k", {""}}}},
    {"CommentEndsLine", "[S] ; about S\nk = v ; why\n; whole line\n", "S", {{true, "k", {"v"}}}},
    {"SemicolonInsideQuotes", "[S]\nk = \"a;b\"\n", "S", {{true, "k", {"a;b"}}}},
    {"Continuation", "[S]\nk = a, \\\n    b\n", "S", {{true, "k", {"a", "b"}}}},
    {"ContinuationBeforeComment", "[S]\nk = a, \\ ; more\n b\n", "S", {{true, "k", {"a", "b"}}}},
    {"BackslashInsidePathStays", "[S]\nk = C:\\dir\\x.sys\n", "S", {{true, "k", {"C:\\dir\\x.sys"}}}},
    {"ContinuationJoinsWithoutBlanks", "[S]\nab  \\  \ncd=ef\nba=c \\ \n \\ a\n", "S",
     {{true, "abcd", {"ef"}}, {true, "ba", {"c\\ a"}}}},
    {"BackslashesAndBlanksBeforeLineEndContinue", "[S]\nab \\ \\ \ncd=ef\n", "S", {{true, "abcd", {"ef"}}}},
    {"StringsSubstituted", "[S]\n%Desc% = Install, ID\n[Strings]\nDesc = \"Zolr Protocol\"\n", "S",
     {{true, "Zolr Protocol", {"Install", "ID"}}}},
    {"StringsNamesIgnoreCase", "[S]\nk = %DESC%\n[strings]\ndesc = x\n", "S", {{true, "k", {"x"}}}},
    {"UnknownStringStays", "[S]\nk = %nope%\n[Strings]\na=b\n", "S", {{true, "k", {"%nope%"}}}},
    {"DoublePercentIsPercent", "[S]\nk = 100%%\n[Strings]\na=b\n", "S", {{true, "k", {"100%"}}}},
    {"LonePercentStays", "[S]\nk = 5% of it\n[Strings]\na=b\n", "S", {{true, "k", {"5% of it"}}}},
    {"SectionNamesIgnoreCase", "[Install]\na=1\n[INSTALL]\nb=2\n", "install",
     {{true, "a", {"1"}}, {true, "b", {"2"}}}},
    {"CrLfAndBlankLines", "[S]\r\n\r\nk=v\r\n   \r\n", "S", {{true, "k", {"v"}}}},
    {"EqualsWithNothingAfterIsOneEmptyField", "[S]\nk =\n=\n", "S", {{true, "k", {""}}, {true, "", {""}}}},
    {"OneFieldIsItsOwnKey", "[S]\nab\n\"c d\"\nab\x1A=cd\n", "S",
     {{true, "ab", {"ab"}}, {true, "c d", {"c d"}}, {true, "ab", {"ab"}}}},
    {"TextAfterSectionNameIgnored", "[S]   dummy\nk=v\n[T] [U]\nz=1\n", "T", {{true, "z", {"1"}}}},
    {"EmptySectionName", "[V]\n[]\nk=v\n", "", {{true, "k", {"v"}}}},
    {"SectionNameKeptAsWrittenToFirstBracket", " [  Test[S]ection ] x\nk=v\n", "  Test[S", {{true, "k", {"v"}}}},
    {"UnclosedQuoteRunsToLineEnd", "[S]\nab=cd\",ef\\\nab\n", "S", {{true, "ab", {"cd,ef\\"}}, {true, "ab", {"ab"}}}},
    {"NulReadsAsBlank", std::string("[S\0T]\nabcd=ef\0gh\nk=v \0\n", 23), "S T",
     {{true, "abcd", {"ef gh"}}, {true, "k", {"v"}}}},
    {"LoneCarriageReturnIsBlank", "[S]\r\n a b\r = c\r\n", "S", {{true, "a b", {"c"}}}},
    {"LinesBeforeFirstSectionIgnoredWithStrings", "garbage1\ngarbage2\n[S]\nk=%x%\n[Strings]\nx=y\n", "S",
     {{true, "k", {"y"}}}},
    {"DirectoryIdsExpandedWithoutStrings", "[S]\nk=%12%\\x.sys, %10%,%11%,%17%\n", "S",
     {{true, "k", {"C:\\Windows\\System32\\drivers\\x.sys", "C:\\Windows", "C:\\Windows\\System32", "C:\\Windows\\inf"}}}},
    {"DriveRootTakesTheBackslashAfterIt", "[S]\nab=\"%24%\"\nab=\"%24%\\fred\"\nab=%24%\\\\fred\n", "S",
     {{true, "ab", {"C:\\"}}, {true, "ab", {"C:\\fred"}}, {true, "ab", {"C:\\\\fred"}}}},
    {"StringValueKeepsTheBackslashAfterIt", "[S]\nab=\"%mydrive%\\fred\"\n[Strings]\nmydrive=\"C:\\\"\n", "S",
     {{true, "ab", {"C:\\\\fred"}}}},
    {"UnknownDirectoryIdStays", "[S]\nk=%99%\\x\n", "S", {{true, "k", {"%99%\\x"}}}},
    {"EqualsAfterCommaIsText", "[S]\na, b=c\n", "S", {{false, "", {"a", "b=c"}}}},
    {"EndOfFileMark", "[S]\nk=v\n\x1A[T]\nz=1\n", "S", {{true, "k", {"v"}}}},
    {"Utf8Bom", "\xEF\xBB\xBF[S]\nk=\xC3\xA9\n", "S", {{true, "k", {"\xC3\xA9"}}}},
    {"Latin1Bytes", "[S]\nk=\xE9\n", "S", {{true, "k", {"\xC3\xA9"}}}},
    {"Utf16LittleEndian", std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0v\0", 16), "S", {{true, "k", {"v"}}}},
};

class InfParseTest : public testing::TestWithParam<ParseRow> {};

TEST_P(InfParseTest, ReadsLines) {
    const ParseRow& row = GetParam();
    InfFile::Error error;
    const auto inf = InfFile::parse(row.text, error);
    ASSERT_TRUE(inf) << "error " << std::hex << error.code << " on line " << std::dec << error.line;
    EXPECT_EQ(linesOf(*inf, row.section), row.lines);
}

INSTANTIATE_TEST_SUITE_P(Rows, InfParseTest, testing::ValuesIn(kParseRows),
                         [](const testing::TestParamInfo<ParseRow>& info) { return std::string(info.param.name); });

struct MalformedRow {
    const char* name;
    std::string text;
    DWORD code;
    unsigned int line;
};
void PrintTo(const MalformedRow& row, std::ostream* out) { *out << row.name; }

const MalformedRow kMalformedRows[] = {
    {"UnclosedSectionName", "[Version\nk=v\n", ERROR_BAD_SECTION_NAME_LINE, 1},
    {"EndOfFileMarkInsideSectionName", "[S]\n\n[ab\x1A]\n", ERROR_BAD_SECTION_NAME_LINE, 3},
    {"LineBeforeAnySection", "k=v\n[S]\n", ERROR_EXPECTED_SECTION_NAME, 1},
    {"LineBeforeAnySectionAfterCommentAndBlanks", ";c\n \t\ngarbage\nmore\n[S]\n", ERROR_EXPECTED_SECTION_NAME, 3},
    {"SectionNameTooLong", "[" + std::string(256, 'x') + "]\n", ERROR_SECTION_NAME_TOO_LONG, 1},
    {"OddUtf16", std::string("\xFF\xFE[\0S", 5), ERROR_GENERAL_SYNTAX, 1},
    {"BigEndianUtf16", std::string("\xFE\xFF\0[", 4), ERROR_GENERAL_SYNTAX, 1},
    {"BadUtf8AfterBom", "\xEF\xBB\xBF[S]\nk=\xC3\n", ERROR_GENERAL_SYNTAX, 1},
};

class InfMalformedTest : public testing::TestWithParam<MalformedRow> {};

TEST_P(InfMalformedTest, AnswersWithError) {
    const MalformedRow& row = GetParam();
    InfFile::Error error;
    EXPECT_FALSE(InfFile::parse(row.text, error));
    EXPECT_EQ(error.code, row.code);
    EXPECT_EQ(error.line, row.line);
}

INSTANTIATE_TEST_SUITE_P(Rows, InfMalformedTest, testing::ValuesIn(kMalformedRows),
                         [](const testing::TestParamInfo<MalformedRow>& info) { return std::string(info.param.name); });

TEST(InfFileTest, SignatureDecidesWin4) {
    InfFile::Error error;
    EXPECT_TRUE(InfFile::parse("[Version]\nSignature=\"$Windows NT$\"\n", error)->hasWin4Signature());
    EXPECT_TRUE(InfFile::parse("[version]\nsignature=$CHICAGO$\n", error)->hasWin4Signature());
    EXPECT_FALSE(InfFile::parse("[Version]\nSignature=$Other$\n", error)->hasWin4Signature());
    EXPECT_FALSE(InfFile::parse("[Strings]\na=b\n", error)->hasWin4Signature());
}

// Random bytes and random cuts of a real INF never crash the reader; it either reads them or names an error.
TEST(InfFileTest, SurvivesArbitraryBytes) {
    const std::string real =
        "[Version]\nSignature=\"$Windows NT$\"\n[Manufacturer]\n%Msft%=MSFT\n[MSFT]\n%D%=Install, \"ID\"\n"
        "[Install]\nCopyFiles=C ; x\n[C]\na.sys,,,2\n[Strings]\nMsft=\"M\"\nD=\"d, \"\"q\"\"\"\n";
    std::mt19937 random(20261223);
    const char alphabet[] = "[]=,;\"%\\\r\n \tab\xFF\xFE\xEF\xBB\xBF\x1A";
    for (int round = 0; round < 3000; ++round) {
        std::string text = real.substr(0, random() % (real.size() + 1));
        const int extra = static_cast<int>(random() % 40);
        for (int i = 0; i < extra; ++i) {
            const std::size_t at = text.empty() ? 0 : random() % text.size();
            text.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]);
        }
        if (random() % 4 == 0) text.push_back('\0');
        InfFile::Error error;
        const auto inf = InfFile::parse(text, error);
        if (!inf) {
            EXPECT_NE(error.code, 0u) << "round " << round;
        } else {
            for (const auto& section : inf->sections()) EXPECT_NE(inf->findSection(section.name), nullptr);
        }
    }
}

}  // namespace
