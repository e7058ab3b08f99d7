#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "MachineFixture.h"
#include "TempDir.h"
#include "platform/internal/MachineIdentity.h"
#include "zol/FileSystem.h"
#include "zol/OperatingSystem.h"
#include "zol/Process.h"
#include "zol/Zolaux.h"

namespace {

using installer_tests::MachineFixture;
using platform::MachineIdentity;

struct IdentityRow {
    const char* name;
    const char* text;  // the identity file
    const char* major;
    const char* distribution;
    const char* architecture;  // null: the host's, whatever it is
    int wow64;
};
void PrintTo(const IdentityRow& row, std::ostream* out) { *out << row.name; }

class OperatingSystemTest : public MachineFixture, public testing::WithParamInterface<IdentityRow> {};

// Each row writes the identity file itself, so every query is seen to read it afresh.
TEST_P(OperatingSystemTest, FollowsTheIdentityFile) {
    const IdentityRow& row = GetParam();
    writeFile(root() + "/identity", row.text);
    const zol::OperatingSystem system = zol::OperatingSystem::getCurrentOperatingSystem();
    EXPECT_EQ(system.getMajor().toString(), row.major);
    EXPECT_EQ(system.getDistribution().toString(), row.distribution);
    if (row.architecture) {
        EXPECT_EQ(system.getArchitecture().toString(), row.architecture);
    }
    EXPECT_EQ(IsThisWow64Process() != 0, row.wow64 != 0);
}

const IdentityRow kIdentityRows[] = {
    {"Vista64Wow64", "major=vista\ndistribution=standard\narchitecture=x64\nwow64=1\n", "Vista", "Standard", "x86_64", 1},
    {"XpPe32", "major=xp\ndistribution=pe\narchitecture=x86\nwow64=0\n", "XP", "WinPE", "x86_32", 0},
    {"Server2003", "major=server2003\narchitecture=x64\nwow64=0\n", "Server 2003", "Standard", "x86_64", 0},
    {"Win2000", "major=2000\narchitecture=x86\n", "2000", "Standard", "x86_32", 0},
    {"Win7Unknown", "major=7\narchitecture=unknown\nwow64=1\n", "7", "Standard", "Unknown", 1},
    {"NoWindows", "major=none\n", "Unknown", "Standard", nullptr, 0},
};
INSTANTIATE_TEST_SUITE_P(Rows, OperatingSystemTest, testing::ValuesIn(kIdentityRows),
                         [](const testing::TestParamInfo<IdentityRow>& info) { return std::string(info.param.name); });

TEST_F(MachineFixture, EnumerationValuesCompareByValue) {
    EXPECT_TRUE(zol::OperatingSystemMajorVersion::WIN_VISTA() == zol::OperatingSystemMajorVersion::WIN_VISTA());
    EXPECT_TRUE(zol::OperatingSystemMajorVersion::WIN_XP() != zol::OperatingSystemMajorVersion::WIN_SERVER_2003());
    EXPECT_TRUE(zol::OperatingSystemDistribution::WIN_PE() != zol::OperatingSystemDistribution::STANDARD());
    EXPECT_TRUE(zol::OperatingSystemArchitecture::X86_32() != zol::OperatingSystemArchitecture::X86_64());
}

// A script beside the test executable, under a name of this test process's own, removed afterwards.
class HostFolderScript {
public:
    explicit HostFolderScript(const std::string& body) {
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        const std::string exe(self, length > 0 ? static_cast<std::size_t>(length) : 0);
        name_ = "zol-process-" + std::to_string(getpid()) + ".sh";
        path_ = exe.substr(0, exe.rfind('/') + 1) + name_;
        std::ofstream(path_) << "#!/bin/sh\n" << body;
        chmod(path_.c_str(), 0700);
    }
    ~HostFolderScript() { std::filesystem::remove(path_); }
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }

private:
    std::string name_;
    std::string path_;
};

class Collected : public zol::ProcessOutputHandler {
public:
    void output(const char* data, unsigned int size) override { text.append(data, size); }
    std::string text;
};

// The current folder for the test's duration.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(before_); }

private:
    std::filesystem::path before_;
};

struct WordsRow {
    const char* name;
    const char* arguments;
    const char* words;  // one per line, as the script prints them
};
void PrintTo(const WordsRow& row, std::ostream* out) { *out << row.name; }

class ProcessWordsTest : public testing::TestWithParam<WordsRow> {};

TEST_P(ProcessWordsTest, SplitsArgumentsWithoutAShell) {
    HostFolderScript script("for word in \"$@\"; do echo \"[$word]\"; done\n");
    Collected out;
    zol::Process process(script.name().c_str(), GetParam().arguments);
    EXPECT_EQ(process.exec(zol::Process::EXECUTE_AND_WAIT, &out, nullptr), 0);
    EXPECT_EQ(out.text, GetParam().words);
}

const WordsRow kWordsRows[] = {
    {"None", "", ""},
    {"One", "-u", "[-u]\n"},
    {"Blanks", "  a \t b  ", "[a]\n[b]\n"},
    {"Quoted", "\"a b\" c", "[a b]\n[c]\n"},
    {"EmptyQuoted", "\"\"", "[]\n"},
    {"EscapedQuote", "say\\\"hi", "[say\"hi]\n"},
    {"NoShell", "$HOME;`id` |x", "[$HOME;`id`]\n[|x]\n"},
};
INSTANTIATE_TEST_SUITE_P(Rows, ProcessWordsTest, testing::ValuesIn(kWordsRows),
                         [](const testing::TestParamInfo<WordsRow>& info) { return std::string(info.param.name); });

TEST(ProcessTest, ReturnsExitCodeAndBothStreams) {
    HostFolderScript script("echo out; echo err >&2; exit 7\n");
    Collected out;
    Collected err;
    zol::Process process(script.name().c_str(), "");
    EXPECT_EQ(process.exec(zol::Process::EXECUTE_AND_WAIT, &out, &err), 7);
    EXPECT_EQ(out.text, "out\n");
    EXPECT_EQ(err.text, "err\n");
    EXPECT_EQ(process.exec(0, nullptr, nullptr), zol::Process::NOT_RUN) << "only the waiting execution is known";
}

TEST(ProcessTest, BareNameNeverComesFromTheCurrentFolder) {
    testing_support::TempDir elsewhere("duzaviv-cwd");
    const std::string name = "zol-planted-" + std::to_string(getpid()) + ".sh";
    std::ofstream(elsewhere.file(name)) << "#!/bin/sh\ntouch '" << elsewhere.file("ran") << "'\n";
    chmod(elsewhere.file(name).c_str(), 0700);
    InFolder inside(elsewhere.path());
    EXPECT_FALSE(zol::FileSystem::exists(name.c_str()));
    zol::Process process(name.c_str(), "");
    EXPECT_EQ(process.exec(zol::Process::EXECUTE_AND_WAIT, nullptr, nullptr), zol::Process::NOT_RUN);
    zol::Process relative(("./" + name).c_str(), "");
    EXPECT_EQ(relative.exec(zol::Process::EXECUTE_AND_WAIT, nullptr, nullptr), zol::Process::NOT_RUN);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file("ran")));
}

TEST(ProcessTest, FileSystemExistsLooksBesideTheHostProgram) {
    HostFolderScript script("exit 0\n");
    EXPECT_TRUE(zol::FileSystem::exists(script.name().c_str()));
    EXPECT_TRUE(zol::FileSystem::exists(script.path().c_str())) << "a host path is taken as it is";
    EXPECT_FALSE(zol::FileSystem::exists("no-such-program.exe"));
    EXPECT_FALSE(zol::FileSystem::exists(""));
}

TEST_F(MachineFixture, SystemExistsTakesWindowsPaths) {
    writeFile(host(u"C:\\Windows\\SysWOW64\\drivers\\x.sys"), "x");
    EXPECT_TRUE(zol::System::exists("C:\\Windows\\SysWOW64\\drivers\\x.sys"));
    EXPECT_FALSE(zol::System::exists("C:\\Windows\\SysWOW64\\drivers\\y.sys"));
    EXPECT_FALSE(zol::System::exists("x.sys")) << "no folder of its own";
}

}  // namespace
