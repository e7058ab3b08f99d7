#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "MachineFixture.h"
#include "Process.h"
#include "TempDir.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/NetworkDriverInstaller.h"
#include "platform/Advapi32.h"
#include "platform/internal/MachineIdentity.h"
#include "platform/testing/MachineIdentityFile.h"
#include "platform/internal/Clock.h"
#include "platform/testing/VirtualClock.h"
#include "platform/netcfg/ComponentStore.h"
#include "platform/netcfg/WriteLock.h"
#include "platform/setupapi/InfFolder.h"

namespace {

using duzAviv::NetworkDriverInstaller;
using platform::HostFiles::narrow;
using platform::MachineIdentity;
using platform::MachineIdentityFile;
using Major = MachineIdentity::Major;
using Architecture = MachineIdentity::Architecture;
using Distribution = MachineIdentity::Distribution;

const char* const kCategory = "duzAviv.NetworkDriverInstaller";
const std::string kIsPe = "NetworkDriverInstaller::isPE::";
const std::string kDistribution = "OperatingSystem::getCurrentOperatingSystem().getDistribution() returned ";
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);

// How a message after a failed COM call ends: the call's own answer, in hex.
std::string hresultTail(HRESULT result) {
    char text[32];
    std::snprintf(text, sizeof text, " HRESULT: 0x%08X", static_cast<unsigned int>(result));
    return text;
}

// The message begins with the text and ends with the call's answer; the last error between them is the system's.
testing::AssertionResult reportsHresult(const std::string& message, const std::string& text, HRESULT result) {
    const std::string tail = hresultTail(result);
    if (message.rfind(text, 0) == 0 && message.size() >= text.size() + tail.size() &&
        message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\"" << message << "\" is not \"" << text << "<last error>" << tail << "\"";
}

MachineIdentity identity(Major major, Architecture architecture, bool wow64 = false,
                         Distribution distribution = Distribution::Standard) {
    MachineIdentity id;
    id.major = major;
    id.architecture = architecture;
    id.wow64 = wow64;
    id.distribution = distribution;
    return id;
}

// A fresh machine root, a virtual clock and every installer message at detail priority.
class InstallerTest : public installer_tests::MachineFixture {
protected:
    void SetUp() override {
        MachineFixture::SetUp();
        platform::Clock::use(&clock_);
        log_ = std::make_unique<testing_support::LogCapture>(zol::PRIORITY_DETAIL);
    }
    void TearDown() override {
        log_.reset();
        platform::Clock::use(nullptr);
        MachineFixture::TearDown();
    }

    std::vector<std::string> detail() const { return log_->texts(kCategory, 1); }
    std::vector<std::string> warnings() const { return log_->texts(kCategory, 3); }
    bool logged(int priority, const std::string& text) const { return log_->contains(kCategory, priority, text); }
    // Detail messages without the scope traces.
    std::vector<std::string> steps() const {
        std::vector<std::string> found;
        for (const auto& text : detail())
            if (text.find("installer") == std::string::npos || text.find("isPE") != std::string::npos)
                found.push_back(text);
        return found;
    }
    std::vector<DWORD> sleeps() { return clock_.sleeps(); }

    void behave(const std::string& service, const std::string& text) { writeFile(root() + "/services/" + service + ".behaviour", text); }
    void netcfgBehaviour(const std::string& text) { writeFile(root() + "/netcfg/behaviour", text); }

    // A kernel service named ZolrNdisuio whose image is present.
    void createService() {
        writeFile(host(u"C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys"), "image");
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        SC_HANDLE service = CreateServiceW(manager, u"ZolrNdisuio", u"ZolrNdisuio", SERVICE_ALL_ACCESS,
                                           SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                           u"C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys", nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    }
    DWORD serviceState() {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = OpenServiceA(manager, "ZolrNdisuio", SERVICE_QUERY_STATUS);
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        const bool ok = service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                                        reinterpret_cast<LPBYTE>(&status), sizeof status, &needed);
        if (service) CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return ok ? status.dwCurrentState : 0;
    }
    static bool componentInstalled() {
        platform::ComponentRecord record;
        return platform::ComponentStore::find(u"ZOLR_ZOLRNDISUIO", record);
    }
    // Every file of the root, by its path inside it, but for the lock files that stay, empty, between holders.
    std::set<std::string> machineFiles() const {
        static const std::set<std::string> kLockFiles{"/netcfg/writelock", "/services/.lock"};
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
            const std::string name = entry.path().string().substr(root().size());
            if (!entry.is_regular_file() || (kLockFiles.count(name) && entry.file_size() == 0)) continue;
            found.insert(name);
        }
        return found;
    }
    HRESULT installFromHere(NetworkDriverInstaller& installer) {
        WCHAR directory[NetworkDriverInstaller::kPathLength];
        EXPECT_TRUE(installer.getModuleDirectory(directory));
        return installer.installDriver(&GUID_DEVCLASS_NETTRANS, directory);
    }

    NetworkDriverInstaller installer_{false, false, "Setup_qbek.exe", "", "-u"};
    platform::VirtualClock clock_{1000};
    std::unique_ptr<testing_support::LogCapture> log_;
};

struct XpRow {
    const char* name;
    MachineIdentity identity;
    bool expected;
    std::vector<std::string> messages;
};
void PrintTo(const XpRow& row, std::ostream* out) { *out << row.name; }

class XP64Test : public InstallerTest, public testing::WithParamInterface<XpRow> {};

TEST_P(XP64Test, CountsOnlyXpVistaAnd7On64Bits) {
    const XpRow& row = GetParam();
    ASSERT_TRUE(MachineIdentityFile::write(row.identity));
    EXPECT_EQ(installer_.isXP64OrLater(), row.expected);
    EXPECT_EQ(detail(), row.messages);
}

const std::string kXp = "isXP64OrLater";
const std::string kXpLater = "isXP64OrLater::XPOrLater";
const XpRow kXpRows[] = {
    {"Xp32", identity(Major::WindowsXP, Architecture::X86_32), false, {kXp, kXpLater, kXpLater + " 32"}},
    {"Vista32", identity(Major::WindowsVista, Architecture::X86_32), false, {kXp, kXpLater, kXpLater + " 32"}},
    {"Win7_32", identity(Major::Windows7, Architecture::X86_32), false, {kXp, kXpLater, kXpLater + " 32"}},
    {"Server2003_64", identity(Major::WindowsServer2003, Architecture::X86_64), false, {kXp}},
    {"Win2000_32", identity(Major::Windows2000, Architecture::X86_32), false, {kXp}},
    {"Win7_64", identity(Major::Windows7, Architecture::X86_64), true, {kXp, kXpLater, kXpLater + " 64"}},
    {"Xp64", identity(Major::WindowsXP, Architecture::X86_64), true, {kXp, kXpLater, kXpLater + " 64"}},
    {"VistaUnknown", identity(Major::WindowsVista, Architecture::Unknown), false,
     {kXp, kXpLater, "getVistaArchitecture::XPOrLater unknown"}},
    {"Linux", identity(Major::None, Architecture::X86_64), false, {kXp}},
};
INSTANTIATE_TEST_SUITE_P(Rows, XP64Test, testing::ValuesIn(kXpRows),
                         [](const testing::TestParamInfo<XpRow>& info) { return std::string(info.param.name); });

struct PeRow {
    const char* name;
    MachineIdentity identity;
    bool expected;
    std::vector<std::string> messages;  // after the prefix
};
void PrintTo(const PeRow& row, std::ostream* out) { *out << row.name; }

class IsPeTest : public InstallerTest, public testing::WithParamInterface<PeRow> {};

TEST_P(IsPeTest, CountsPeOnXp2003AndVista) {
    const PeRow& row = GetParam();
    ASSERT_TRUE(MachineIdentityFile::write(row.identity));
    EXPECT_EQ(installer_.isPE(), row.expected);
    std::vector<std::string> expected;
    for (const auto& m : row.messages) expected.push_back(kIsPe + m);
    EXPECT_EQ(detail(), expected);
}

const std::string kXpText = "zol::OperatingSystemMajorVersion::WIN_XP() returned WindowsXP";
const std::string kS2003Text = "zol::OperatingSystemMajorVersion::WIN_SERVER_2003() returned Windows2003";
const std::string kVistaText = "zol::OperatingSystemMajorVersion::WIN_VISTA() returned WindowsVista";
const PeRow kPeRows[] = {
    {"VistaPe", identity(Major::WindowsVista, Architecture::X86_32, false, Distribution::WindowsPE), true,
     {kVistaText, kDistribution + "WindowsPE", kDistribution + "isnot WindowsPE16", kDistribution + "WindowsPE20"}},
    {"Win7Pe", identity(Major::Windows7, Architecture::X86_32, false, Distribution::WindowsPE), false,
     {kDistribution + "WindowsPE", kDistribution + "isnot WindowsPE16", kDistribution + "isnot WindowsPE20"}},
    {"XpFull", identity(Major::WindowsXP, Architecture::X86_32), false,
     {kXpText, kDistribution + "isnot WindowsPE", kDistribution + "isnot WindowsPE16",
      kDistribution + "isnot WindowsPE20"}},
    {"XpPe", identity(Major::WindowsXP, Architecture::X86_32, false, Distribution::WindowsPE), true,
     {kXpText, kDistribution + "WindowsPE", kDistribution + "WindowsPE16", kDistribution + "isnot WindowsPE20"}},
    {"Server2003Pe", identity(Major::WindowsServer2003, Architecture::X86_64, false, Distribution::WindowsPE), true,
     {kS2003Text, kDistribution + "WindowsPE", kDistribution + "WindowsPE16", kDistribution + "isnot WindowsPE20"}},
    {"Win2000Pe", identity(Major::Windows2000, Architecture::X86_32, false, Distribution::WindowsPE), false,
     {kDistribution + "WindowsPE", kDistribution + "isnot WindowsPE16", kDistribution + "isnot WindowsPE20"}},
};
INSTANTIATE_TEST_SUITE_P(Rows, IsPeTest, testing::ValuesIn(kPeRows),
                         [](const testing::TestParamInfo<PeRow>& info) { return std::string(info.param.name); });

TEST_F(InstallerTest, PathBuilders) {
    WCHAR path[NetworkDriverInstaller::kPathLength];
    ASSERT_TRUE(installer_.getFullInfFilePath(path));
    EXPECT_EQ(narrow(path), "C:\\Windows\\inf\\ZolrNdisuio.inf");
    ASSERT_TRUE(installer_.getFullPnfFilePath(path));
    EXPECT_EQ(narrow(path), "C:\\Windows\\inf\\ZolrNdisuio.pnf");
    ASSERT_TRUE(installer_.getFullSysFilePath(path));
    EXPECT_EQ(narrow(path), "C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys");
    EXPECT_EQ(narrow(installer_.getWOW64DriverFilePath().getUCS2Buffer()),
              "C:\\Windows\\SysWOW64\\drivers\\ZolrNdisuio.sys");
    ASSERT_TRUE(installer_.getModuleDirectory(path));
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    std::string folder(self, static_cast<std::size_t>(length));
    folder = folder.substr(0, folder.rfind('/') + 1);
    std::replace(folder.begin(), folder.end(), '/', '\\');
    EXPECT_EQ(narrow(path), "Z:" + folder);
}

TEST_F(InstallerTest, PnpIdComesFromTheModelSection) {
    writeFile(host(u"C:\\Windows\\inf\\ZolrNdisuio.inf"), readFile(INSTALLER_PACKAGE "/ZolrNdisuio.inf"));
    WCHAR* id = reinterpret_cast<WCHAR*>(0x1);
    ASSERT_EQ(installer_.getPnpId(u"C:\\Windows\\inf\\ZolrNdisuio.inf", &id), S_OK);
    EXPECT_EQ(narrow(id), "ZOLR_ZOLRNDISUIO");
    CoTaskMemFree(id);
}

TEST_F(InstallerTest, PnpIdWithoutManufacturerFails) {
    writeFile(host(u"C:\\Windows\\inf\\x.inf"), "[Version]\nSignature=\"$Windows NT$\"\n[MSFT]\nd = I, ID\n");
    WCHAR* id = reinterpret_cast<WCHAR*>(0x1);
    EXPECT_EQ(installer_.getPnpId(u"C:\\Windows\\inf\\x.inf", &id), static_cast<HRESULT>(ERROR_SECTION_NOT_FOUND));
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(installer_.getPnpId(u"C:\\Windows\\inf\\absent.inf", &id), static_cast<HRESULT>(0x80070002));
    EXPECT_EQ(id, nullptr);
}

struct StartRow {
    const char* name;
    std::string behaviour;
    bool expected;
    std::vector<DWORD> sleeps;
};
void PrintTo(const StartRow& row, std::ostream* out) { *out << row.name; }

class StartServiceTest : public InstallerTest, public testing::WithParamInterface<StartRow> {};

TEST_P(StartServiceTest, PollsAtATenthOfTheWaitHint) {
    const StartRow& row = GetParam();
    createService();
    behave("ZOLRNDISUIO", row.behaviour);
    EXPECT_EQ(installer_.startService(), row.expected);
    EXPECT_EQ(sleeps(), row.sleeps);
    EXPECT_EQ(logged(1, "Success: Service started"), row.expected);
    EXPECT_EQ(logged(3, "Service not started"), !row.expected);
}

const StartRow kStartRows[] = {
    {"AtOnce", "", true, {}},
    {"HintZeroPolledOnce", "start-pending forever\nstart-wait-hint 0\n", false, {1000}},
    {"HintZeroStartedWithinASecond", "start-pending 400\nstart-wait-hint 0\n", true, {1000}},
    {"Hint20sEvery2s", "start-pending forever\nstart-wait-hint 20000\n", false, std::vector<DWORD>(11, 2000)},
    {"HintAbove100sEvery10s", "start-pending forever\nstart-wait-hint 150000\n", false,
     std::vector<DWORD>(16, 10000)},
    {"CheckpointsKeepItWaiting", "start-pending 30000\nstart-wait-hint 3000\nstart-checkpoint every 1000\n", true,
     std::vector<DWORD>(30, 1000)},
    {"EndsStopped", "start-pending 2000\nstart-wait-hint 20000\nstart-outcome stopped\n", false, {2000}},
};
INSTANTIATE_TEST_SUITE_P(Rows, StartServiceTest, testing::ValuesIn(kStartRows),
                         [](const testing::TestParamInfo<StartRow>& info) { return std::string(info.param.name); });

TEST_F(InstallerTest, StartOfRunningServiceCountsAsStarted) {
    createService();
    ASSERT_TRUE(installer_.startService());
    log_->clear();
    EXPECT_TRUE(installer_.startService());
    EXPECT_FALSE(logged(1, "Service start pending"));
    EXPECT_TRUE(logged(1, "Success: Service started"));
}

TEST_F(InstallerTest, MissingServiceNeitherStartsNorStops) {
    EXPECT_FALSE(installer_.startService());
    EXPECT_TRUE(logged(3, "OpenService Failed. Error#: 1060"));
    EXPECT_FALSE(installer_.stopService(300000));
    EXPECT_TRUE(logged(3, "Could not open service. Error#: 1060"));
}

struct StopRow {
    const char* name;
    std::string behaviour;
    bool expected;
    std::vector<DWORD> sleeps;
    const char* message;
};
void PrintTo(const StopRow& row, std::ostream* out) { *out << row.name; }

class StopServiceTest : public InstallerTest, public testing::WithParamInterface<StopRow> {};

TEST_P(StopServiceTest, WaitsAtTheWaitHint) {
    const StopRow& row = GetParam();
    createService();
    ASSERT_TRUE(installer_.startService());
    behave("ZOLRNDISUIO", row.behaviour);
    log_->clear();
    const std::vector<DWORD> before = sleeps();
    EXPECT_EQ(installer_.stopService(300000), row.expected);
    const std::vector<DWORD> after = sleeps();
    EXPECT_EQ(std::vector<DWORD>(after.begin() + static_cast<long>(before.size()), after.end()), row.sleeps);
    EXPECT_EQ(logged(1, "StopService SUCCESS"), row.expected);
    if (row.message) {
        EXPECT_TRUE(logged(3, row.message)) << testing::PrintToString(warnings());
    }
}

const StopRow kStopRows[] = {
    {"AtOnce", "", true, {}, nullptr},
    {"SlowStop", "stop-pending 3000\nstop-wait-hint 500\n", true, std::vector<DWORD>(6, 500), nullptr},
    {"NeverStops", "stop-pending forever\nstop-wait-hint 1000\n", false, std::vector<DWORD>(301, 1000),
     "Timeout in stopping service"},
    {"RefusesStop", "stop-control refuse\n", false, {}, "Could not stop service. Error#: 1052"},
    // The stop answer and five queries say stop-pending with hint 0: polled at once, six times.
    {"HintZeroPolledWithoutPause", "stop-pending queries 5\nstop-wait-hint 0\n", true, std::vector<DWORD>(6, 0),
     nullptr},
};
INSTANTIATE_TEST_SUITE_P(Rows, StopServiceTest, testing::ValuesIn(kStopRows),
                         [](const testing::TestParamInfo<StopRow>& info) { return std::string(info.param.name); });

TEST_F(InstallerTest, StoppingAStoppedServiceFails) {
    createService();
    EXPECT_FALSE(installer_.stopService(300000));
    EXPECT_TRUE(logged(3, "Could not stop service. Error#: 1062"));
}

struct Wow64Row {
    const char* name;
    enum { Present, Absent, Locked } file;
    std::vector<DWORD> sleeps;
    int found;
    int missing;
    bool deleted;
};
void PrintTo(const Wow64Row& row, std::ostream* out) { *out << row.name; }

class Wow64DeleteTest : public InstallerTest, public testing::WithParamInterface<Wow64Row> {};

TEST_P(Wow64DeleteTest, WaitsThenTriesTenTimes) {
    const Wow64Row& row = GetParam();
    ASSERT_TRUE(MachineIdentityFile::write(identity(Major::WindowsVista, Architecture::X86_64, true)));
    const std::string file = host(u"C:\\Windows\\SysWOW64\\drivers\\ZolrNdisuio.sys");
    if (row.file == Wow64Row::Present) writeFile(file, "image");
    // A folder under the driver's name: there, but DeleteFileW refuses it.
    if (row.file == Wow64Row::Locked) std::filesystem::create_directories(file);
    installer_.deleteWOW64Driver();
    EXPECT_EQ(sleeps(), row.sleeps);
    const std::string path = "deleteWOW64Driver:: file C:\\Windows\\SysWOW64\\drivers\\ZolrNdisuio.sys";
    const auto all = detail();
    EXPECT_EQ(std::count(all.begin(), all.end(), path + " found"), row.found);
    EXPECT_EQ(std::count(all.begin(), all.end(), path + " could not be found"), row.missing);
    EXPECT_EQ(std::count(all.begin(), all.end(), path + " DELETED!"), row.deleted ? 1 : 0);
    EXPECT_EQ(platform::HostFiles::exists(file), row.file == Wow64Row::Locked);
}

std::vector<DWORD> waitThenPauses(int pauses) {
    std::vector<DWORD> expected{5000};
    expected.insert(expected.end(), static_cast<std::size_t>(pauses), 1000);
    return expected;
}

const Wow64Row kWow64Rows[] = {
    {"Present", Wow64Row::Present, waitThenPauses(0), 1, 0, true},
    {"Absent", Wow64Row::Absent, waitThenPauses(10), 0, 10, false},
    {"Locked", Wow64Row::Locked, waitThenPauses(0), 10, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Rows, Wow64DeleteTest, testing::ValuesIn(kWow64Rows),
                         [](const testing::TestParamInfo<Wow64Row>& info) { return std::string(info.param.name); });

TEST_F(InstallerTest, NoWow64DeletionBelow64BitXp) {
    ASSERT_TRUE(MachineIdentityFile::write(identity(Major::WindowsServer2003, Architecture::X86_64, true)));
    installer_.deleteWOW64Driver();
    EXPECT_TRUE(sleeps().empty());
}

struct FolderRow {
    const char* name;
    MachineIdentity identity;
    const char* folder;
};
void PrintTo(const FolderRow& row, std::ostream* out) { *out << row.name; }

class ArchitectureFolderTest : public InstallerTest, public testing::WithParamInterface<FolderRow> {};

TEST_P(ArchitectureFolderTest, PackageComesFromTheArchitectureFolder) {
    ASSERT_TRUE(MachineIdentityFile::write(GetParam().identity));
    ASSERT_EQ(installFromHere(installer_), S_OK);
    const auto infs = platform::InfFolder::infFiles();
    ASSERT_FALSE(infs.empty());
    const std::string source = narrow(platform::InfFolder::sourceLocation(infs.front()));
    EXPECT_EQ(source.substr(source.rfind('\\') + 1), GetParam().folder) << source;
}

const FolderRow kFolderRows[] = {
    {"Vista64", identity(Major::WindowsVista, Architecture::X86_64), "x64"},
    {"Win2000On64", identity(Major::Windows2000, Architecture::X86_64), "x64"},
    {"Win2000", identity(Major::Windows2000, Architecture::X86_32), "w2k"},
    {"Xp32", identity(Major::WindowsXP, Architecture::X86_32), "x86"},
    {"Linux", identity(Major::None, Architecture::Unknown), "x86"},
};
INSTANTIATE_TEST_SUITE_P(Rows, ArchitectureFolderTest, testing::ValuesIn(kFolderRows),
                         [](const testing::TestParamInfo<FolderRow>& info) { return std::string(info.param.name); });

TEST_F(InstallerTest, XP64GetsTheDriverInBothFolders) {
    ASSERT_TRUE(MachineIdentityFile::write(identity(Major::Windows7, Architecture::X86_64, true)));
    ASSERT_EQ(installFromHere(installer_), S_OK);
    EXPECT_TRUE(platform::HostFiles::exists(host(u"C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys")));
    EXPECT_TRUE(platform::HostFiles::exists(host(u"C:\\Windows\\SysWOW64\\drivers\\ZolrNdisuio.sys")));
    EXPECT_TRUE(logged(1, "installDriver::Copying Driver file to: C:\\Windows\\SysWOW64\\drivers\\ZolrNdisuio.sys"));
}

TEST_F(InstallerTest, InstallAndUninstallLeaveOnlyTheOemCopy) {
    const std::set<std::string> before = machineFiles();
    ASSERT_TRUE(installer_.installAndStartDriver()) << testing::PrintToString(warnings());
    EXPECT_TRUE(platform::HostFiles::exists(host(u"C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys")));
    EXPECT_TRUE(componentInstalled());
    EXPECT_EQ(serviceState(), SERVICE_RUNNING);
    EXPECT_TRUE(logged(1, "Driver copy success"));

    ASSERT_TRUE(installer_.stopAndUninstallDriver()) << testing::PrintToString(warnings());
    EXPECT_FALSE(componentInstalled());
    EXPECT_EQ(serviceState(), 0u) << "the service is gone";
    std::set<std::string> left = machineFiles();
    for (const auto& file : before) left.erase(file);
    EXPECT_EQ(left, (std::set<std::string>{"/drive_c/Windows/inf/oem0.inf", "/drive_c/Windows/inf/oem0.pnf"}));

    constexpr int kCycles = 50;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_TRUE(installer_.installAndStartDriver()) << cycle;
        ASSERT_TRUE(installer_.stopAndUninstallDriver()) << cycle;
    }
    EXPECT_EQ(platform::InfFolder::infFiles().size(), 1u);
    EXPECT_TRUE(warnings().empty()) << testing::PrintToString(warnings());
}

TEST_F(InstallerTest, UninstallOfUnregisteredComponentStillDeletesFiles) {
    writeFile(host(u"C:\\Windows\\inf\\ZolrNdisuio.inf"), readFile(INSTALLER_PACKAGE "/ZolrNdisuio.inf"));
    writeFile(host(u"C:\\Windows\\inf\\ZolrNdisuio.pnf"), "pnf");
    writeFile(host(u"C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys"), "image");
    EXPECT_EQ(installer_.unInstallDriver(), S_FALSE);
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_TRUE(reportsHresult(warnings().front(), "Could not find component. Error#: ", S_FALSE));
    EXPECT_FALSE(platform::HostFiles::exists(host(u"C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys")));
    EXPECT_FALSE(platform::HostFiles::exists(host(u"C:\\Windows\\inf\\ZolrNdisuio.inf")));
    EXPECT_FALSE(platform::HostFiles::exists(host(u"C:\\Windows\\inf\\ZolrNdisuio.pnf")));
}

TEST_F(InstallerTest, InfWithoutManufacturerStillDeletesFiles) {
    ASSERT_EQ(installFromHere(installer_), S_OK);
    writeFile(host(u"C:\\Windows\\inf\\ZolrNdisuio.inf"), "[Version]\nSignature=\"$Windows NT$\"\n");
    EXPECT_EQ(installer_.unInstallDriver(), static_cast<HRESULT>(ERROR_SECTION_NOT_FOUND));
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_TRUE(reportsHresult(warnings().front(), "Could not get PnpId. Error#: ",
                               static_cast<HRESULT>(ERROR_SECTION_NOT_FOUND)));
    EXPECT_FALSE(platform::HostFiles::exists(host(u"C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys")));
    EXPECT_FALSE(platform::HostFiles::exists(host(u"C:\\Windows\\inf\\ZolrNdisuio.inf")));
    EXPECT_TRUE(componentInstalled()) << "nothing named the component to remove";
}

TEST_F(InstallerTest, MissingInstalledInfStillDeletesFiles) {
    ASSERT_EQ(installFromHere(installer_), S_OK);
    std::filesystem::remove(host(u"C:\\Windows\\inf\\ZolrNdisuio.inf"));
    EXPECT_EQ(installer_.unInstallDriver(), static_cast<HRESULT>(0x80070002));
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings().front(), "Could not get PnpId. Error#: 2 HRESULT: 0x80070002");
    EXPECT_FALSE(platform::HostFiles::exists(host(u"C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys")));
    EXPECT_FALSE(platform::HostFiles::exists(host(u"C:\\Windows\\inf\\ZolrNdisuio.pnf")));
}

TEST_F(InstallerTest, InstallCancelledIsReturnedSilently) {
    netcfgBehaviour("install=cancelled\n");
    EXPECT_EQ(installFromHere(installer_), kCancelled);
    EXPECT_TRUE(warnings().empty()) << testing::PrintToString(warnings());
    EXPECT_FALSE(componentInstalled());
    std::u16string holder;
    EXPECT_FALSE(platform::WriteLock::isLocked(holder)) << "the write lock was given back";
    SetLastError(0xDEADBEEF);
    EXPECT_FALSE(installer_.installAndStartDriver());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED)) << "the Win32 error inside the answer";
    const auto failures = log_->texts(kCategory, 4);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(reportsHresult(failures.front(), "Driver Install Failed. Error#: ", kCancelled));
}

struct RebootRow {
    const char* name;
    MachineIdentity identity;
    bool accept;
    HRESULT expected;
};
void PrintTo(const RebootRow& row, std::ostream* out) { *out << row.name; }

class RebootRuleTest : public InstallerTest, public testing::WithParamInterface<RebootRow> {};

TEST_P(RebootRuleTest, RebootCountsAsSuccessOnlyOn64BitVistaWhenAccepted) {
    const RebootRow& row = GetParam();
    ASSERT_TRUE(MachineIdentityFile::write(row.identity));
    netcfgBehaviour("apply=reboot\n");
    NetworkDriverInstaller installer(false, row.accept, "Setup_qbek.exe", "", "-u");
    EXPECT_EQ(installFromHere(installer), row.expected);
    EXPECT_EQ(logged(1, " Operating System Vista"), row.expected == S_OK);
    EXPECT_EQ(installer.unInstallDriver(), row.expected) << "the uninstall's Apply follows the same rule";
}

const RebootRow kRebootRows[] = {
    {"Vista64Accepted", identity(Major::WindowsVista, Architecture::X86_64, true), true, S_OK},
    {"Vista64NotAccepted", identity(Major::WindowsVista, Architecture::X86_64, true), false, NETCFG_S_REBOOT},
    {"VistaNoWow64", identity(Major::WindowsVista, Architecture::X86_64, false), true, NETCFG_S_REBOOT},
    {"Win7Wow64", identity(Major::Windows7, Architecture::X86_64, true), true, NETCFG_S_REBOOT},
    {"Linux", identity(Major::None, Architecture::X86_64, true), true, NETCFG_S_REBOOT},
};
INSTANTIATE_TEST_SUITE_P(Rows, RebootRuleTest, testing::ValuesIn(kRebootRows),
                         [](const testing::TestParamInfo<RebootRow>& info) { return std::string(info.param.name); });

// A host program copied into a folder of its own, with what the test puts beside it.
class HostFolder {
public:
    HostFolder() : program_(folder_.file("installer_host")) {
        std::filesystem::copy_file(INSTALLER_HOST, program_);
    }
    void addPackage(bool withDriver, bool withInf) {
        for (const char* arch : {"x86", "x64", "w2k"}) {
            const std::string target = folder_.path() + "/drivers/zolrndisuio/" + arch;
            std::filesystem::create_directories(target);
            if (withDriver)
                std::filesystem::copy_file(INSTALLER_PACKAGE "/ZolrNdisuio.sys", target + "/ZolrNdisuio.sys");
            if (withInf)
                std::filesystem::copy_file(INSTALLER_PACKAGE "/ZolrNdisuio.inf", target + "/ZolrNdisuio.inf");
        }
    }
    // An executable script that appends its arguments, as one line, to the record file.
    static void plantScript(const std::string& path, const std::string& record) {
        std::ofstream(path) << "#!/bin/sh\necho \"run:$*\" >> '" << record << "'\n";
        chmod(path.c_str(), 0700);
    }
    testing_support::ProcessResult run(const std::vector<std::string>& arguments, const std::string& cwd) {
        std::vector<std::string> argv{program_, cwd};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testing_support::Process::run(argv);
    }
    const testing_support::TempDir& folder() const { return folder_; }
    const std::string& program() const { return program_; }

private:
    testing_support::TempDir folder_{"duzaviv-host"};
    std::string program_;
};

class HostProgramTest : public InstallerTest {
protected:
    void SetUp() override {
        InstallerTest::SetUp();
        logFile_ = root() + "/../" + std::filesystem::path(root()).filename().string() + ".log";
        setenv("DUZAVIV_LOG_FILE", logFile_.c_str(), 1);
        setenv("DUZAVIV_LOG_PRIORITY", "1", 1);
    }
    void TearDown() override {
        unsetenv("DUZAVIV_LOG_FILE");
        unsetenv("DUZAVIV_LOG_PRIORITY");
        std::filesystem::remove(logFile_);
        InstallerTest::TearDown();
    }
    std::string hostLog() const { return readFile(logFile_); }

    std::string logFile_;
};

// The installer only logs the failed copy and goes on; the INF's own CopyFiles then finds no source file.
TEST_F(HostProgramTest, MissingSourceDriverIsOnlyLogged) {
    HostFolder host;
    host.addPackage(false, true);
    const auto result = host.run({"install"}, host.folder().path());
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(result.out, "80070002\n");
    EXPECT_NE(hostLog().find(" Driver file copy error: 2"), std::string::npos) << hostLog();
    EXPECT_NE(hostLog().find(" Driver copy success"), std::string::npos);
    EXPECT_NE(hostLog().find(" Couldn't install the network component. Error#: 2 HRESULT: 0x80070002\n"),
              std::string::npos);
    EXPECT_FALSE(componentInstalled());
}

TEST_F(HostProgramTest, MissingSourceInfStopsBeforeTheComponent) {
    HostFolder host;
    host.addPackage(true, false);
    const auto result = host.run({"install"}, host.folder().path());
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(result.out, "FFFFFFFF\n");
    EXPECT_NE(hostLog().find(" Error copying and install of inf file. Error#: 2"), std::string::npos) << hostLog();
    std::u16string holder;
    EXPECT_FALSE(platform::WriteLock::isLocked(holder));
    EXPECT_FALSE(componentInstalled());
}

TEST_F(HostProgramTest, ExternalInstallerRunsFromTheHostFolderOnly) {
    HostFolder host;
    host.addPackage(true, true);
    testing_support::TempDir elsewhere("duzaviv-cwd");
    const std::string record = elsewhere.file("record");
    HostFolder::plantScript(host.folder().file("Setup_qbek.exe"), record);
    HostFolder::plantScript(elsewhere.file("Setup_qbek.exe"), elsewhere.file("planted"));
    const auto result = host.run({"external"}, elsewhere.path());
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(readFile(record), "run:\nrun:-u\n");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file("planted"))) << "the current folder's program never runs";
    EXPECT_NE(hostLog().find(" Done with installation execution"), std::string::npos) << hostLog();
    EXPECT_NE(hostLog().find(" Done with uninstallation execution"), std::string::npos);
}

TEST_F(HostProgramTest, ExternalInstallerAbsentIsSkipped) {
    HostFolder host;
    host.addPackage(true, true);
    testing_support::TempDir elsewhere("duzaviv-cwd");
    HostFolder::plantScript(elsewhere.file("Setup_qbek.exe"), elsewhere.file("planted"));
    const auto result = host.run({"external"}, elsewhere.path());
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(result.out, "installed 1\ndone\n");
    EXPECT_NE(hostLog().find(" Executable Setup_qbek.exe does not exist. Skipping driver installation"),
              std::string::npos) << hostLog();
    EXPECT_NE(hostLog().find(" Executable Setup_qbek.exe does not exist. Skipping driver uninstallation"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file("planted")));
}

TEST_F(HostProgramTest, ExternalInstallerNeverRunsOnWinPe) {
    ASSERT_TRUE(MachineIdentityFile::write(identity(Major::WindowsXP, Architecture::X86_32, false, Distribution::WindowsPE)));
    HostFolder host;
    host.addPackage(true, true);
    const std::string record = host.folder().file("record");
    HostFolder::plantScript(host.folder().file("Setup_qbek.exe"), record);
    const auto result = host.run({"external"}, host.folder().path());
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_EQ(hostLog().find("Setup_qbek.exe"), std::string::npos) << "not even asked whether it exists";
}

TEST_F(HostProgramTest, EveryDestroyedCopyRunsTheUninstallOption) {
    HostFolder host;
    const std::string record = host.folder().file("record");
    HostFolder::plantScript(host.folder().file("Setup_qbek.exe"), record);
    const auto result = host.run({"copies"}, host.folder().path());
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(readFile(record), "run:-u\nrun:-u\n");
}

// A host program whose path does not fit 260 units: its directory is refused rather than cut, and nothing is
// installed.
TEST_F(HostProgramTest, ModuleDirectoryTooLongForThePathBuffer) {
    HostFolder host;
    std::string deep = host.folder().path();
    while (deep.size() < 300) deep += "/folder-of-a-deep-tree";
    std::filesystem::create_directories(deep);
    std::filesystem::copy_file(host.program(), deep + "/installer_host");
    const auto result = testing_support::Process::run({deep + "/installer_host", deep, "start"});
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(result.out, "0\n");
    EXPECT_NE(hostLog().find(" Error in getting Driver File Path.  Error#: "), std::string::npos) << hostLog();
    EXPECT_EQ(hostLog().find("installDriver"), std::string::npos) << "the network configuration is not touched";
    EXPECT_EQ(hostLog().find("startService"), std::string::npos) << "nor the service";
}

TEST_F(InstallerTest, NoExternalInstallerMeansNoQuestionsAsked) {
    {
        NetworkDriverInstaller installer(false, false, "Setup_qbek.exe", "", "-u");
        ASSERT_TRUE(installer.installAndStartDriver());
        ASSERT_TRUE(installer.stopAndUninstallDriver());
    }
    for (const auto& text : detail()) {
        EXPECT_EQ(text.find("isPE"), std::string::npos) << text;
        EXPECT_EQ(text.find("Setup_qbek.exe"), std::string::npos) << text;
    }
}

TEST_F(InstallerTest, FailedStopStillUninstalls) {
    ASSERT_TRUE(installer_.installAndStartDriver());
    behave("ZOLRNDISUIO", "stop-control refuse\n");
    EXPECT_TRUE(installer_.stopAndUninstallDriver()) << testing::PrintToString(warnings());
    ASSERT_FALSE(warnings().empty());
    EXPECT_EQ(warnings().back().rfind("After stopService::Could not stop service. Error #:", 0), 0u)
        << testing::PrintToString(warnings());
    EXPECT_FALSE(componentInstalled());
}

TEST_F(InstallerTest, MultithreadedApartmentGetsItsErrorBack) {
    HRESULT result = S_OK;
    DWORD installError = 0;
    std::thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        result = installFromHere(installer_);
        EXPECT_FALSE(installer_.installAndStartDriver());
        installError = GetLastError();
        CoUninitialize();
    }).join();
    EXPECT_EQ(result, RPC_E_CHANGED_MODE);
    EXPECT_EQ(installError, static_cast<DWORD>(RPC_E_CHANGED_MODE)) << "an answer outside Win32 is the reason itself";
    ASSERT_FALSE(warnings().empty());
    EXPECT_TRUE(reportsHresult(warnings().front(), "Couldn't get the notify object interface. Error#: ",
                               RPC_E_CHANGED_MODE));
    EXPECT_FALSE(componentInstalled());
    EXPECT_TRUE(platform::InfFolder::infFiles().empty()) << "nothing was done";
}

TEST_F(HostProgramTest, LockHeldByAnotherProgram) {
    HostFolder hostFolder;
    const std::string output = hostFolder.folder().file("holder.out");
    const pid_t holder = testing_support::Process::spawn({hostFolder.program(), hostFolder.folder().path(), "hold-lock",
                                                          "Other configuration program"}, output);
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(testing_support::Process::waitForText(output, "held", std::chrono::seconds(10))) << readFile(output);

    EXPECT_EQ(installFromHere(installer_), NETCFG_E_NO_WRITE_LOCK);
    const auto lockWaits = sleeps();
    EXPECT_EQ(std::accumulate(lockWaits.begin(), lockWaits.end(), 0u), 5000u) << "waited 5000 ms for the lock";
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_TRUE(reportsHresult(warnings().front(),
                               "Other configuration program currently holds the lock, try later. Error#: ",
                               NETCFG_E_NO_WRITE_LOCK));

    log_->clear();
    writeFile(host(u"C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys"), "image");
    EXPECT_EQ(installer_.unInstallDriver(), NETCFG_E_NO_WRITE_LOCK);
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_TRUE(reportsHresult(warnings().front(), "Could not get INetCfg. Error#: ", NETCFG_E_NO_WRITE_LOCK));
    EXPECT_FALSE(platform::HostFiles::exists(host(u"C:\\Windows\\System32\\drivers\\ZolrNdisuio.sys")));

    log_->clear();
    SetLastError(0xDEADBEEF);
    EXPECT_FALSE(installer_.stopAndUninstallDriver());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NETCFG_E_NO_WRITE_LOCK));
    ASSERT_FALSE(warnings().empty());
    EXPECT_TRUE(reportsHresult(warnings().back(), "After unInstallDriver::Could UnInstall Driver.  Error#: ",
                               NETCFG_E_NO_WRITE_LOCK));

    testing_support::Process::stop(holder);
    EXPECT_EQ(installFromHere(installer_), S_OK) << "the lock went with its holder";
}

}  // namespace
