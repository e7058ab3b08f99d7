#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "MachineFixture.h"
#include "platform/Win32.h"
#include "platform/setupapi/InfFolder.h"

namespace {

using installer_tests::MachineFixture;
using platform::HostFiles::narrow;
using platform::HostFiles::widen;

const char* const kInf =
    "[Version]\nSignature = \"$Windows NT$\"\nClass = NetTrans\n"
    "[Manufacturer]\n%Msft% = MSFT\n"
    "[MSFT]\n%Desc% = Install, ZOLR_ZOLRNDISUIO\n"
    "[Strings]\nMsft = \"Zolr\"\nDesc = \"Zolr protocol\"\n";

class SetupApiTest : public MachineFixture {
protected:
    void SetUp() override {
        MachineFixture::SetUp();
        sourceFolder_ = u"C:\\source";
        writeFile(host(u"C:\\") + "/source/p.inf", kInf);
    }
    std::u16string source(const char16_t* name) const { return sourceFolder_ + u"\\" + name; }

    std::u16string sourceFolder_;
};

TEST_F(SetupApiTest, FieldsAreNumberedFromTheKey) {
    HINF inf = SetupOpenInfFileW(source(u"p.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    ASSERT_NE(inf, INVALID_HANDLE_VALUE) << std::hex << GetLastError();
    INFCONTEXT context;
    ASSERT_TRUE(SetupFindFirstLineW(inf, u"msft", nullptr, &context));
    struct Field {
        DWORD index;
        std::string text;
    };
    for (const Field& field : {Field{0, "Zolr protocol"}, Field{1, "Install"}, Field{2, "ZOLR_ZOLRNDISUIO"}}) {
        DWORD needed = 0xdeadbeef;
        ASSERT_TRUE(SetupGetStringFieldW(&context, field.index, nullptr, 0, &needed));
        EXPECT_EQ(needed, field.text.size() + 1) << field.index;
        std::vector<WCHAR> buffer(needed, u'\x5555');
        ASSERT_TRUE(SetupGetStringFieldW(&context, field.index, buffer.data(), needed, nullptr));
        EXPECT_EQ(narrow(buffer.data()), field.text);
    }
    SetLastError(0);
    EXPECT_FALSE(SetupGetStringFieldW(&context, 3, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetupCloseInfFile(inf);
}

TEST_F(SetupApiTest, TooSmallBufferIsRefusedUntouched) {
    HINF inf = SetupOpenInfFileW(source(u"p.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    INFCONTEXT context;
    ASSERT_TRUE(SetupFindFirstLineW(inf, u"MSFT", nullptr, &context));
    WCHAR buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'\x5555');
    DWORD needed = 0;
    SetLastError(0);
    EXPECT_FALSE(SetupGetStringFieldW(&context, 2, buffer, 8, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, 17u);
    EXPECT_EQ(buffer[0], u'\x5555');
    SetupCloseInfFile(inf);
}

TEST_F(SetupApiTest, FindLineByKeyAndMissingParts) {
    HINF inf = SetupOpenInfFileW(source(u"p.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    INFCONTEXT context;
    ASSERT_TRUE(SetupFindFirstLineW(inf, u"Strings", u"DESC", &context));
    WCHAR text[32];
    ASSERT_TRUE(SetupGetStringFieldW(&context, 1, text, 32, nullptr));
    EXPECT_EQ(narrow(text), "Zolr protocol");
    EXPECT_FALSE(SetupFindFirstLineW(inf, u"Strings", u"absent", &context));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LINE_NOT_FOUND));
    EXPECT_FALSE(SetupFindFirstLineW(inf, u"NoSuchSection", nullptr, &context));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SECTION_NOT_FOUND));
    SetupCloseInfFile(inf);
    EXPECT_FALSE(SetupFindFirstLineW(inf, u"Strings", nullptr, &context)) << "a closed HINF is refused";
    EXPECT_FALSE(SetupGetStringFieldW(&context, 1, text, 32, nullptr)) << "its contexts too";
}

struct OpenRow {
    const char* name;
    std::string text;  // null-free INF text, or "" for no file at all
    const char16_t* infClass;
    DWORD error;
    UINT errorLine;
};
void PrintTo(const OpenRow& row, std::ostream* out) { *out << row.name; }

class SetupOpenTest : public SetupApiTest, public testing::WithParamInterface<OpenRow> {};

TEST_P(SetupOpenTest, Refuses) {
    const OpenRow& row = GetParam();
    if (!row.text.empty()) writeFile(host(u"C:\\") + "/source/q.inf", row.text);
    UINT line = 0xdeadbeef;
    SetLastError(0);
    EXPECT_EQ(SetupOpenInfFileW(source(u"q.inf").c_str(), row.infClass, INF_STYLE_WIN4, &line), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(line, row.errorLine);
}

const OpenRow kOpenRows[] = {
    {"Missing", "", nullptr, ERROR_FILE_NOT_FOUND, 0},
    {"NoVersionSection", "[Strings]\na=b\n", nullptr, ERROR_WRONG_INF_STYLE, 0},
    {"SyntaxError", "[Version]\nSignature=\"$Windows NT$\"\n[Broken\n", nullptr, ERROR_BAD_SECTION_NAME_LINE, 3},
    {"OtherClass", kInf, u"Net", 0xE0000201, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, SetupOpenTest, testing::ValuesIn(kOpenRows),
                         [](const testing::TestParamInfo<OpenRow>& info) { return std::string(info.param.name); });

TEST_F(SetupApiTest, BareNameIsLookedForInTheInfFolder) {
    writeFile(platform::InfFolder::hostPath() + "/bare.inf", kInf);
    HINF inf = SetupOpenInfFileW(u"bare.inf", u"NetTrans", INF_STYLE_WIN4, nullptr);
    EXPECT_NE(inf, INVALID_HANDLE_VALUE);
    SetupCloseInfFile(inf);
}

std::u16string copyOem(const std::u16string& source, DWORD style, BOOL& ok) {
    WCHAR name[260] = {};
    DWORD needed = 0;
    ok = SetupCopyOEMInfW(source.c_str(), nullptr, SPOST_PATH, style, name, 260, &needed, nullptr);
    return name;
}

TEST_F(SetupApiTest, OemCopyIsReusedForTheSameInf) {
    WCHAR name[260];
    WCHAR* component = nullptr;
    ASSERT_TRUE(SetupCopyOEMInfW(source(u"p.inf").c_str(), nullptr, SPOST_PATH, 0, name, 260, nullptr, &component))
        << std::hex << GetLastError();
    const std::u16string first = name;
    EXPECT_EQ(narrow(first), "C:\\Windows\\inf\\oem0.inf");
    ASSERT_EQ(component, name + 15) << "the name part of the buffer";
    EXPECT_EQ(narrow(component), "oem0.inf");
    BOOL ok = FALSE;
    EXPECT_EQ(readFile(host(first)), kInf);
    EXPECT_EQ(narrow(platform::InfFolder::sourceLocation(host(first))), "C:\\source") << "the .pnf names the source";

    for (int again = 0; again < 3; ++again) EXPECT_EQ(copyOem(source(u"p.inf"), 0, ok), first);
    writeFile(host(u"C:\\") + "/source/other.inf", std::string(kInf) + "; changed\n");
    EXPECT_EQ(narrow(copyOem(source(u"other.inf"), 0, ok)), "C:\\Windows\\inf\\oem1.inf");
    EXPECT_EQ(platform::InfFolder::infFiles().size(), 2u);

    SetLastError(0);
    EXPECT_EQ(copyOem(source(u"p.inf"), SP_COPY_NOOVERWRITE, ok), first);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
}

TEST_F(SetupApiTest, OemCopyRefusesWhatIsNoInf) {
    BOOL ok = TRUE;
    copyOem(source(u"absent.inf"), 0, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    writeFile(host(u"C:\\") + "/source/bad.inf", "[unclosed\n");
    copyOem(source(u"bad.inf"), 0, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_SECTION_NAME_LINE));
    EXPECT_TRUE(platform::InfFolder::infFiles().empty());
}

TEST_F(SetupApiTest, OemCopyWithShortBufferTellsTheSize) {
    WCHAR name[4];
    DWORD needed = 0;
    SetLastError(0);
    EXPECT_FALSE(SetupCopyOEMInfW(source(u"p.inf").c_str(), nullptr, SPOST_PATH, 0, name, 4, &needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, std::u16string(u"C:\\Windows\\inf\\oem0.inf").size() + 1);
}

}  // namespace
