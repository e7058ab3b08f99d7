#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ChildModes.h"
#include "zol/FileSystem.h"
#include "zol/OperatingSystem.h"
#include "zol/Process.h"
#include "zol/Zolaux.h"

// The foundation library's system calls on Windows, against real files, real child processes (this program run
// again, see ChildModes.h) and, under Wine, the Windows release Wine is told to show.

namespace {

const char kSelfName[] = "windows_tests.exe";

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
zol::String zolText(const std::wstring& wideText) { return zol::String(wideText.c_str()); }

class CollectingHandler : public zol::ProcessOutputHandler {
public:
    void output(const char* data, unsigned int size) override { text.append(data, size); }
    std::string text;
};

// A fresh folder made the current directory while the fixture lives, with one file that is only there.
class ForeignCurrentDirectory : public ::testing::Test {
protected:
    static constexpr char kOnlyHere[] = "only-in-the-current-directory.exe";

    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        folder_ = std::wstring(temp) + L"zol-windows-test-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous_), 0u);
        ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
        // A runnable program, so that only the folder it lies in decides whether it is found.
        ASSERT_TRUE(CopyFileW(child_modes::selfPath().c_str(), onlyHere().c_str(), FALSE));
    }
    void TearDown() override {
        SetCurrentDirectoryW(previous_);
        DeleteFileW(onlyHere().c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    std::wstring onlyHere() const { return folder_ + L"\\" + wide(kOnlyHere); }

    std::wstring folder_;
    wchar_t previous_[MAX_PATH] = {};
};

constexpr char ForeignCurrentDirectory::kOnlyHere[];

struct ExistsCase {
    const char* name;
    std::wstring path;
    bool fileSystemExpected;  // names without a folder are looked for beside the host program
    bool systemExpected;      // names are taken as given, from the current directory
};

TEST_F(ForeignCurrentDirectory, FileQueriesResolveNamesAsTheirContractsSay) {
    const ExistsCase cases[] = {
        {"bare name beside the host program", wide(kSelfName), true, false},
        {"bare name only in the current directory", wide(kOnlyHere), false, true},
        {"full path of a file in the current directory", onlyHere(), true, true},
        {"full path of the host program", child_modes::selfPath(), true, true},
        {"missing file", L"no-such-file.dll", false, false},
        {"empty name", L"", false, false},
    };
    for (const ExistsCase& c : cases) {
        EXPECT_EQ(zol::FileSystem::exists(zolText(c.path)), c.fileSystemExpected) << c.name;
        EXPECT_EQ(zol::System::exists(zolText(c.path)), c.systemExpected) << c.name;
    }
}

struct ProcessCase {
    const char* name;
    std::string program;
    std::wstring arguments;
    int executionType;
    int expectedResult;
    std::string expectedOutput;
    std::string expectedErrors;
};

TEST_F(ForeignCurrentDirectory, ProcessRunsTheProgramBesideTheHostAndHandsBackItsStreams) {
    const std::wstring exitWith = std::wstring(child_modes::kExitWith) + L" ";
    const std::wstring echo = std::wstring(child_modes::kEchoArguments) + L" ";
    const ProcessCase cases[] = {
        {"exit code and both streams", kSelfName, exitWith + L"7 out err", zol::Process::EXECUTE_AND_WAIT, 7, "out",
         "err"},
        {"exit code 0", kSelfName, exitWith + L"0 a b", zol::Process::EXECUTE_AND_WAIT, 0, "a", "b"},
        {"quotes group words and are removed", kSelfName, echo + L"\"two words\" plain \"\"",
         zol::Process::EXECUTE_AND_WAIT, 0, "two words\nplain\n\n", ""},
        {"output larger than one pipe buffer", kSelfName, echo + std::wstring(20000, L'x'),
         zol::Process::EXECUTE_AND_WAIT, 0, std::string(20000, 'x') + "\n", ""},
        {"program only in the current directory", ForeignCurrentDirectory::kOnlyHere, exitWith + L"3 a b",
         zol::Process::EXECUTE_AND_WAIT, zol::Process::NOT_RUN, "", ""},
        {"missing program", "no-such-program.exe", L"", zol::Process::EXECUTE_AND_WAIT, zol::Process::NOT_RUN, "",
         ""},
        {"execution type other than wait", kSelfName, exitWith + L"5 a b", 0, zol::Process::NOT_RUN, "", ""},
    };
    for (const ProcessCase& c : cases) {
        zol::Process process(c.program.c_str(), zolText(c.arguments));
        CollectingHandler output, errors;
        EXPECT_EQ(process.exec(c.executionType, &output, &errors), c.expectedResult) << c.name;
        EXPECT_EQ(output.text, c.expectedOutput) << c.name;
        EXPECT_EQ(errors.text, c.expectedErrors) << c.name;
    }
}

TEST_F(ForeignCurrentDirectory, ProcessWithoutHandlersStillWaitsForTheExitCode) {
    zol::Process process(kSelfName, zolText(std::wstring(child_modes::kExitWith) + L" 4 \"\" \"\""));
    EXPECT_EQ(process.exec(zol::Process::EXECUTE_AND_WAIT, nullptr, nullptr), 4);
}

TEST(ZolSystem, ArchitectureAgreesWithWow64) {
    // This is a 32-bit process: it runs under WOW64 exactly when the system is 64-bit.
    const zol::OperatingSystem system = zol::OperatingSystem::getCurrentOperatingSystem();
    const zol::OperatingSystemArchitecture& architecture = system.getArchitecture();
    const zol::OperatingSystemArchitecture& expected =
        IsThisWow64Process() != 0 ? zol::OperatingSystemArchitecture::X86_64() : zol::OperatingSystemArchitecture::X86_32();
    EXPECT_TRUE(architecture == expected) << architecture.toString().getUTF8String().c_str();
}

// Wine shows each program the Windows release that its AppDefaults key names.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

class WineRelease : public ::testing::Test {
protected:
    void SetUp() override {
        if (!underWine()) GTEST_SKIP() << "the Windows release can only be chosen under Wine";
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, appDefaults().c_str()); }

    static std::wstring appDefaults() { return L"Software\\Wine\\AppDefaults\\" + wide(kSelfName); }

    static bool showRelease(const wchar_t* release) {
        const DWORD bytes = static_cast<DWORD>((std::wcslen(release) + 1) * sizeof(wchar_t));
        return RegSetKeyValueW(HKEY_CURRENT_USER, appDefaults().c_str(), L"Version", REG_SZ, release, bytes) ==
               ERROR_SUCCESS;
    }
};

TEST_F(WineRelease, MajorVersionIsTheReleaseTheChildRunsOn) {
    struct Case {
        const wchar_t* release;
        const char* expected;
    };
    const Case cases[] = {
        {L"win2k", "2000"}, {L"winxp", "XP"}, {L"win2003", "Server 2003"}, {L"vista", "Vista"},
        {L"win7", "7"},     {L"win8", "Unknown"}, {L"win10", "Unknown"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(showRelease(c.release));
        zol::Process child(kSelfName, zol::String(child_modes::kReportOperatingSystem));
        CollectingHandler output;
        EXPECT_EQ(child.exec(zol::Process::EXECUTE_AND_WAIT, &output, nullptr), 0);
        std::wstring release(c.release);
        EXPECT_EQ(output.text, c.expected) << std::string(release.begin(), release.end());
    }
}

class PreinstallationKey : public ::testing::Test {
protected:
    static constexpr wchar_t kKey[] = L"SYSTEM\\CurrentControlSet\\Control\\MiniNT";

    void SetUp() override {
        if (!underWine()) GTEST_SKIP() << "the WinPE marker is only made inside a Wine prefix";
    }
    void TearDown() override { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey); }
};

constexpr wchar_t PreinstallationKey::kKey[];

TEST_F(PreinstallationKey, DistributionIsWinPeWhileTheKeyExists) {
    using zol::OperatingSystem;
    EXPECT_TRUE(OperatingSystem::getCurrentOperatingSystem().getDistribution() ==
                zol::OperatingSystemDistribution::STANDARD());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(OperatingSystem::getCurrentOperatingSystem().getDistribution() ==
                zol::OperatingSystemDistribution::WIN_PE());
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey), ERROR_SUCCESS);
    EXPECT_TRUE(OperatingSystem::getCurrentOperatingSystem().getDistribution() ==
                zol::OperatingSystemDistribution::STANDARD());
}

}  // namespace
