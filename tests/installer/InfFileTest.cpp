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
    {"BackslashInsidePathStays", "[S]\nk = %12%\\x.sys\n", "S", {{true, "k", {"%12%\\x.sys"}}}},
    {"StringsSubstituted", "[S]\n%Desc% = Install, ID\n[Strings]\nDesc = \"Zolr Protocol\"\n", "S",
     {{true, "Zolr Protocol", {"Install", "ID"}}}},
    {"StringsNamesIgnoreCase", "[S]\nk = %DESC%\n[strings]\ndesc = x\n", "S", {{true, "k", {"x"}}}},
    {"UnknownStringStays", "[S]\nk = %nope%\n[Strings]\na=b\n", "S", {{true, "k", {"%nope%"}}}},
    {"DoublePercentIsPercent", "[S]\nk = 100%%\n[Strings]\na=b\n", "S", {{true, "k", {"100%"}}}},
    {"LonePercentStays", "[S]\nk = 5% of it\n[Strings]\na=b\n", "S", {{true, "k", {"5% of it"}}}},
    {"SectionNamesIgnoreCase", "[Install]\na=1\n[INSTALL]\nb=2\n", "install",
     {{true, "a", {"1"}}, {true, "b", {"2"}}}},
    {"CrLfAndBlankLines", "[S]\r\n\r\nk=v\r\n   \r\n", "S", {{true, "k", {"v"}}}},
    {"KeyWithoutValues", "[S]\nk =\n", "S", {{true, "k", {}}}},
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
    {"EmptySectionName", "[S]\n[  ]\n", ERROR_BAD_SECTION_NAME_LINE, 2},
    {"TextAfterSectionName", "[S] junk\n", ERROR_BAD_SECTION_NAME_LINE, 1},
    {"LineBeforeAnySection", "k=v\n[S]\n", ERROR_EXPECTED_SECTION_NAME, 1},
    {"UnterminatedQuote", "[S]\nk=v\nk=\"open\n", ERROR_GENERAL_SYNTAX, 3},
    {"SectionNameTooLong", "[" + std::string(300, 'x') + "]\n", ERROR_SECTION_NAME_TOO_LONG, 1},
    {"NulCharacter", std::string("[S]\nk=a\0b\n", 10), ERROR_GENERAL_SYNTAX, 2},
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
            for (const auto& section : inf->sections()) EXPECT_FALSE(section.name.empty());
        }
    }
}

}  // namespace
