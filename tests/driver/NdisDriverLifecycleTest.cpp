#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DriverMachine.h"
#include "duzAviv/DriverMaintenance.h"
#include "Netns.h"
#include "Process.h"
#include "TempDir.h"
#include "platform/internal/MachineIdentity.h"
#include "platform/testing/MachineIdentityFile.h"
#include "platform/internal/SharedSection.h"
#include "TableRows.h"

namespace {

using testing_support::Netns;
using testing_support::Process;

constexpr std::chrono::milliseconds kChildStartLimit{20000};
constexpr std::chrono::milliseconds kCycleLimit{120000};
constexpr char kInfFolder[] = "drive_c/Windows/inf/";
// After a storm or a crash, an open that has only living users ahead of it is served at once.
constexpr std::chrono::milliseconds kOpenAfterCrashLimit{5000};

std::string testExecutable() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string contentOf(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The listing without the one OEM INF copy that an install leaves behind on purpose.
std::string withoutInfCopies(const std::string& listing) {
    std::istringstream lines(listing);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(kInfFolder, 0) != 0) kept += line + "\n";
    return kept;
}

// Child processes of the test executable, each inside the local namespace with the test's machine root.
class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Netns::available(&reason)) GTEST_SKIP() << reason;
        machine_.reset(new driver_tests::DriverMachine);
        net_.reset(new Netns);
        ::setenv("DUZAVIV_LOG_PRIORITY", "detail", 1);
    }
    void TearDown() override {
        ::unsetenv("DUZAVIV_LOG_PRIORITY");
        net_.reset();
        machine_.reset();
    }

    struct Child {
        pid_t pid;
        std::string output;
    };

    Child start(const std::vector<std::string>& role) {
        std::vector<std::string> argv = {testExecutable(), "--child"};
        argv.insert(argv.end(), role.begin(), role.end());
        Child child{-1, logs_.file("child" + std::to_string(++children_) + ".log")};
        child.pid = net_->spawn(net_->local(), argv, child.output);
        return child;
    }
    Child hold() {
        Child child = start({"hold", net_->local().iface});
        EXPECT_TRUE(Process::waitForText(child.output, "ready", kChildStartLimit)) << contentOf(child.output);
        return child;
    }
    // Asks a holding child to close and returns its exit code.
    int close(const Child& child) { return net_->stop(child.pid); }
    int finish(const Child& child) {
        EXPECT_TRUE(Process::waitForText(child.output, "closed count=", kCycleLimit)) << contentOf(child.output);
        return net_->stop(child.pid);
    }
    bool logged(const Child& child, const std::string& text) {
        return contentOf(child.output).find(text) != std::string::npos;
    }

    testing_support::TempDir logs_{"duzaviv-driver-logs"};
    int children_ = 0;
    std::unique_ptr<driver_tests::DriverMachine> machine_;
    std::unique_ptr<Netns> net_;
};

// A program of its own that sets nothing gets no line of the library on its standard error, even when a call
// fails; asked for with DUZAVIV_LOG_PRIORITY, the failure's line is there.
TEST_F(Lifecycle, TheLogIsOffUnlessAskedFor) {
    struct Row {
        const char* name;
        const char* priority;  // null: not set
        bool logged;
    };
    for (const Row& row : {Row{"Unset", nullptr, false}, Row{"Off", "off", false}, Row{"Failure", "failure", true}}) {
        SCOPED_TRACE(row.name);
        if (row.priority == nullptr) {
            ::unsetenv("DUZAVIV_LOG_PRIORITY");
        } else {
            ::setenv("DUZAVIV_LOG_PRIORITY", row.priority, 1);
        }
        const Child child = start({"cycle", "dzv-absent0", "1"});
        EXPECT_EQ(finish(child), 1) << contentOf(child.output);
        EXPECT_TRUE(logged(child, "bind failed")) << contentOf(child.output);
        EXPECT_EQ(logged(child, "Could not open NDIS Device"), row.logged) << contentOf(child.output);
        EXPECT_EQ(logged(child, "duzAviv."), row.logged) << contentOf(child.output);
    }
}

TEST_F(Lifecycle, FirstUserInstallsASecondProcessSharesAndTheLastRemoves) {
    const Child first = hold();
    EXPECT_TRUE(logged(first, "OpenZolrNetworkDriver::Reference count BEFORE Installing : 0"));
    EXPECT_TRUE(logged(first, "count=1"));
    EXPECT_TRUE(machine_->serviceExists());

    const Child second = hold();
    EXPECT_TRUE(logged(second, "OpenZolrNetworkDriver::Reference count BEFORE Installing : 1"));
    EXPECT_TRUE(logged(second, "count=2"));
    EXPECT_FALSE(logged(second, "Entering installAndStartDriver"));

    EXPECT_EQ(close(first), 0);
    EXPECT_TRUE(logged(first, "Success: ZOL Network protocol driver un-installed and started."));
    EXPECT_TRUE(logged(first, "closed count=1"));
    EXPECT_TRUE(machine_->serviceExists()) << "the driver was removed under a user";

    EXPECT_EQ(close(second), 0);
    EXPECT_TRUE(logged(second, "CloseZolrNetworkDriver::Un-installed driver for process ID "));
    EXPECT_TRUE(logged(second, "closed count=0"));
    EXPECT_FALSE(machine_->serviceExists());
}

TEST_F(Lifecycle, SixteenProcessesOpeningAndClosingAtOnceLeaveTheMachineAsBefore) {
    constexpr int kProcesses = 16;
    constexpr int kCyclesEach = 20;
    // The test keeps the section mapped, so the count that the children leave behind is not reset under it.
    volatile LONG* count = platform::SharedSectionValue();
    ASSERT_EQ(finish(start({"cycle", net_->local().iface, "1"})), 0);
    const std::string before = withoutInfCopies(machine_->listing());

    std::vector<Child> workers;
    for (int i = 0; i < kProcesses; ++i) workers.push_back(start({"cycle", net_->local().iface,
                                                                    std::to_string(kCyclesEach)}));
    for (const Child& worker : workers) EXPECT_EQ(finish(worker), 0) << contentOf(worker.output);

    EXPECT_EQ(*count, 0);
    EXPECT_FALSE(machine_->serviceExists());
    EXPECT_EQ(withoutInfCopies(machine_->listing()), before);
    const std::string listing = machine_->listing();
    size_t infFiles = 0;
    for (size_t at = listing.find(kInfFolder); at != std::string::npos; at = listing.find(kInfFolder, at + 1))
        ++infFiles;
    EXPECT_LE(infFiles, 2u) << "one OEM INF copy and its PNF at most:\n" << listing;
}

TEST_F(Lifecycle, AKilledUsersPlaceIsGivenBackWhileOthersHoldTheLibrary) {
    // The test keeps the section mapped throughout, so only the kernel's release of the place can give it back.
    volatile LONG* count = platform::SharedSectionValue();
    const Child killed = hold();
    const Child survivor = hold();
    ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
    EXPECT_EQ(close(killed), -1);

    const Child newcomer = start({"cycle", net_->local().iface, "1"});
    EXPECT_EQ(finish(newcomer), 0) << contentOf(newcomer.output);
    EXPECT_TRUE(logged(newcomer, "OpenZolrNetworkDriver::Reference count BEFORE Installing : 1"))
        << "the dead holder still counts";
    EXPECT_EQ(close(survivor), 0);
    EXPECT_TRUE(logged(survivor, "CloseZolrNetworkDriver::Un-installed driver for process ID "))
        << "the last living user must remove the driver:\n" << contentOf(survivor.output);
    EXPECT_FALSE(machine_->serviceExists());
    EXPECT_EQ(*count, 0);

    const Child fresh = hold();
    EXPECT_TRUE(logged(fresh, "OpenZolrNetworkDriver::Reference count BEFORE Installing : 0"));
    EXPECT_TRUE(logged(fresh, "count=1"));
    EXPECT_EQ(close(fresh), 0);
    EXPECT_FALSE(machine_->serviceExists());
}

// The only user killed leaves its driver running; the next open uses it rather than install over it, and that
// open's close, the last, removes it.
TEST_F(Lifecycle, AKilledLoneUsersDriverServesTheNextOpenWhoseCloseRemovesIt) {
    const Child killed = hold();
    ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
    EXPECT_EQ(close(killed), -1);
    EXPECT_TRUE(machine_->serviceExists());

    const Child next = hold();
    EXPECT_TRUE(logged(next, "OpenZolrNetworkDriver::Reference count BEFORE Installing : 0")) << contentOf(next.output);
    EXPECT_TRUE(logged(next, "The driver a user that ended left running serves this open")) << contentOf(next.output);
    EXPECT_FALSE(logged(next, "Driver copy success")) << "installed over the running driver";
    EXPECT_TRUE(logged(next, "count=1"));
    EXPECT_EQ(close(next), 0);
    EXPECT_TRUE(logged(next, "CloseZolrNetworkDriver::Un-installed driver for process ID ")) << contentOf(next.output);
    EXPECT_FALSE(machine_->serviceExists());
}

TEST_F(Lifecycle, AStormOfKillsAmongLoopingUsersLeavesEveryOpenWorkingAndTheLastCloseRemoves) {
    constexpr int kLoopers = 8;
    constexpr int kKills = 200;
    constexpr int kLongestPauseMs = 50;
    std::mt19937 random(20261225);
    std::uniform_int_distribution<int> pause(0, kLongestPauseMs);
    std::uniform_int_distribution<int> victim(0, kLoopers - 1);
    const Child keeper = hold();
    std::vector<Child> loopers;
    for (int i = 0; i < kLoopers; ++i) loopers.push_back(start({"loop", net_->local().iface}));
    for (int kill = 0; kill < kKills; ++kill) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        Child& target = loopers[static_cast<size_t>(victim(random))];
        ASSERT_EQ(::kill(target.pid, SIGKILL), 0);
        close(target);
        target = start({"loop", net_->local().iface});
    }
    for (Child& looper : loopers) {
        ::kill(looper.pid, SIGKILL);
        close(looper);
    }

    const auto began = std::chrono::steady_clock::now();
    const Child late = start({"hold", net_->local().iface});
    EXPECT_TRUE(Process::waitForText(late.output, "ready", kOpenAfterCrashLimit)) << contentOf(late.output);
    EXPECT_LT(std::chrono::steady_clock::now() - began, kOpenAfterCrashLimit);
    EXPECT_TRUE(logged(late, "count=2")) << "the keeper and the late user, no dead ones:\n" << contentOf(late.output);
    EXPECT_EQ(close(late), 0);
    EXPECT_TRUE(machine_->serviceExists()) << "the keeper still uses the driver";
    EXPECT_EQ(close(keeper), 0);
    EXPECT_TRUE(logged(keeper, "CloseZolrNetworkDriver::Un-installed driver for process ID ")) << contentOf(keeper.output);
    EXPECT_TRUE(logged(keeper, "closed count=0"));
    EXPECT_FALSE(machine_->serviceExists());
}

// Whether the process stopped itself (its state in /proc is "T") within the limit.
bool waitUntilStopped(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string stat = contentOf("/proc/" + std::to_string(pid) + "/stat");
        const size_t name = stat.rfind(')');
        if (name != std::string::npos && stat.compare(name, 3, ") T") == 0) return true;
        if (stat.empty() || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Process::waitForText, looking more often: a kill can then be aimed at a moment a few milliseconds long.
bool waitForLog(const std::string& path, const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (contentOf(path).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Users that install and remove the driver themselves, one after another, each killed at a random moment of its
// open or of its close while the test keeps the library loaded: a kill between marking the service for deletion and
// closing its handle must not leave the service in the way of the next install, and every next open is served soon.
TEST_F(Lifecycle, KillsAmidInstallsAndRemovalsNeverFailTheNextUser) {
    constexpr int kKills = 60;
    constexpr int kLongestOpenPauseMs = 60;
    constexpr int kLongestClosePauseUs = 3000;
    const std::string kRemovalBegins = "CloseZolrNetworkDriver::Creating semaphore";
    volatile LONG* count = platform::SharedSectionValue();
    std::mt19937 random(20270104);
    std::uniform_int_distribution<int> openPause(0, kLongestOpenPauseMs);
    std::uniform_int_distribution<int> closePause(0, kLongestClosePauseUs);
    int markedForDeletion = 0;
    int failures = 0;
    std::string lastFailure;
    auto slowestOpen = std::chrono::steady_clock::duration::zero();
    for (int kill = 0; kill < kKills; ++kill) {
        const auto began = std::chrono::steady_clock::now();
        const Child user = start({"once", net_->local().iface});
        if (kill % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(openPause(random)));
        } else if (waitUntilStopped(user.pid, kOpenAfterCrashLimit) && logged(user, "closing\n")) {
            slowestOpen = std::max(slowestOpen, std::chrono::steady_clock::now() - began);
            ASSERT_EQ(::kill(user.pid, SIGCONT), 0);
            // The removal begins once the connection's own descriptors are closed, which may take a while.
            EXPECT_TRUE(waitForLog(user.output, kRemovalBegins, kOpenAfterCrashLimit)) << contentOf(user.output);
            std::this_thread::sleep_for(std::chrono::microseconds(closePause(random)));
        } else {
            slowestOpen = std::max(slowestOpen, std::chrono::steady_clock::now() - began);
            ++failures;
            lastFailure = contentOf(user.output);
        }
        ASSERT_EQ(::kill(user.pid, SIGKILL), 0);
        close(user);
        if (logged(user, "Driver Install Failed. Error#: 1072")) ++markedForDeletion;
    }
    EXPECT_EQ(markedForDeletion, 0) << "users that found the service marked for deletion by a dead one";
    EXPECT_EQ(failures, 0) << "users whose open failed after a kill:\n" << lastFailure;
    EXPECT_LT(slowestOpen, kOpenAfterCrashLimit);

    const auto began = std::chrono::steady_clock::now();
    const Child next = start({"hold", net_->local().iface});
    EXPECT_TRUE(Process::waitForText(next.output, "ready", kOpenAfterCrashLimit)) << contentOf(next.output);
    EXPECT_LT(std::chrono::steady_clock::now() - began, kOpenAfterCrashLimit);
    EXPECT_TRUE(logged(next, "count=1")) << contentOf(next.output);
    EXPECT_EQ(close(next), 0) << contentOf(next.output);
    EXPECT_FALSE(machine_->serviceExists());
    EXPECT_EQ(*count, 0);
}

// A removal by hand (a maintenance program's) aimed at the moment another process opens the driver that a killed
// user left running: either the removal goes first and the open installs afresh, or the open goes first and the
// removal finds it holding the driver. Never does the open lose the driver it found, nor its close fail.
TEST_F(Lifecycle, ARemovalByHandDuringAnOpenNeverTakesTheDriverFromUnderIt) {
    constexpr int kRounds = 20;
    int lost = 0;
    std::string lastLoss;
    for (int round = 0; round < kRounds; ++round) {
        const Child killed = hold();
        ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
        close(killed);
        ASSERT_TRUE(machine_->serviceExists());
        const Child opener = start({"announced", net_->local().iface});
        ASSERT_TRUE(waitForLog(opener.output, "opening\n", kChildStartLimit)) << contentOf(opener.output);
        duzAviv::DriverMaintenance::remove();
        if (finish(opener) != 0) {
            ++lost;
            lastLoss = contentOf(opener.output);
        }
        // Whichever went last removed the driver.
        EXPECT_FALSE(machine_->serviceExists()) << "round " << round << ":\n" << contentOf(opener.output);
    }
    EXPECT_EQ(lost, 0) << "opens that lost the driver to the removal, of " << kRounds << "; the last:\n" << lastLoss;
}

// On 64-bit Windows 7 the removal pauses 5 s before it deletes the WOW64 copy, after the service has gone: a kill
// there leaves a count that only the kernel's release of the place can correct.
TEST_F(Lifecycle, AKillDuringTheLastCloseLeavesTheNextUserToInstallAfresh) {
    platform::MachineIdentity identity;
    identity.major = platform::MachineIdentity::Major::Windows7;
    identity.architecture = platform::MachineIdentity::Architecture::X86_64;
    ASSERT_TRUE(platform::MachineIdentityFile::write(identity));
    volatile LONG* count = platform::SharedSectionValue();
    const Child closer = hold();
    ASSERT_EQ(::kill(closer.pid, SIGTERM), 0);
    ASSERT_TRUE(Process::waitForText(closer.output, "deleteWOW64Driver:: got wow64 driver", kChildStartLimit))
        << contentOf(closer.output);
    ASSERT_EQ(::kill(closer.pid, SIGKILL), 0);
    close(closer);
    EXPECT_FALSE(machine_->serviceExists());

    const auto began = std::chrono::steady_clock::now();
    const Child next = start({"hold", net_->local().iface});
    EXPECT_TRUE(Process::waitForText(next.output, "ready", kOpenAfterCrashLimit)) << contentOf(next.output);
    EXPECT_LT(std::chrono::steady_clock::now() - began, kOpenAfterCrashLimit);
    EXPECT_TRUE(logged(next, "OpenZolrNetworkDriver::Reference count BEFORE Installing : 0")) << contentOf(next.output);
    EXPECT_TRUE(logged(next, "count=1"));
    // Its own removal pauses the same 5 s.
    ASSERT_EQ(::kill(next.pid, SIGTERM), 0);
    EXPECT_EQ(Process::wait(next.pid, kChildStartLimit), 0) << contentOf(next.output);
    EXPECT_FALSE(machine_->serviceExists());
    EXPECT_EQ(*count, 0);
}

}  // namespace

// The service disappears under a living holder (its record deleted by hand): nobody is installing, so waiting would
// bring nothing; the next open installs the driver itself at once.
TEST_F(Lifecycle, AnOpenThatFindsUsersButNoDriverAndNobodyInstallingInstallsIt) {
    const Child holder = hold();
    ASSERT_TRUE(std::filesystem::remove(machine_->machine() + "/services/ZOLRNDISUIO.service"));
    const auto began = std::chrono::steady_clock::now();
    const Child next = start({"hold", net_->local().iface});
    EXPECT_TRUE(Process::waitForText(next.output, "ready", kOpenAfterCrashLimit)) << contentOf(next.output);
    EXPECT_LT(std::chrono::steady_clock::now() - began, kOpenAfterCrashLimit);
    EXPECT_TRUE(logged(next, "OpenZolrNetworkDriver::Reference count BEFORE Installing : 1"));
    EXPECT_TRUE(logged(next, "Entering installAndStartDriver")) << contentOf(next.output);
    EXPECT_TRUE(logged(next, "count=2"));
    EXPECT_EQ(close(next), 0);
    EXPECT_EQ(close(holder), 0);
    EXPECT_FALSE(machine_->serviceExists());
}

// A probe that fails for another reason than "not there yet" ends the wait at once with that reason.
TEST_F(Lifecycle, AnOpenBehindAUserFailsAtOnceOnACorruptServiceRecord) {
    const Child holder = hold();
    { std::ofstream(machine_->machine() + "/services/ZOLRNDISUIO.service", std::ios::trunc) << "garbage"; }
    const auto began = std::chrono::steady_clock::now();
    const Child next = start({"cycle", net_->local().iface, "1"});
    EXPECT_EQ(finish(next), 1) << contentOf(next.output);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    EXPECT_TRUE(logged(next, "Createfile failed. GetLastError: 13")) << contentOf(next.output);
    EXPECT_TRUE(logged(next, "ZOLRNDISUIO.service is corrupt")) << contentOf(next.output);
    close(holder);
}

// A section cut short under a holder: the next open fails with a reason instead of counting alone, and the holder's
// close, which needs only the places' locks, still removes the driver as the last user.
TEST_F(Lifecycle, ASectionCutShortUnderAHolderFailsTheNextOpenAndTheHolderStillRemovesTheDriver) {
    const Child holder = hold();
    ASSERT_EQ(::truncate((machine_->machine() + "/shared/section").c_str(), 8), 0);
    const Child next = start({"cycle", net_->local().iface, "1"});
    EXPECT_EQ(finish(next), 1) << contentOf(next.output);
    EXPECT_TRUE(logged(next, "Cannot use the install count. GetLastError: 13")) << contentOf(next.output);
    EXPECT_TRUE(logged(next, "shared/section cannot be used: it holds 8 bytes")) << contentOf(next.output);
    EXPECT_EQ(close(holder), 0) << contentOf(holder.output);
    EXPECT_TRUE(logged(holder, "CloseZolrNetworkDriver::Un-installed driver for process ID ")) << contentOf(holder.output);
    EXPECT_FALSE(machine_->serviceExists());
}

// The install count's file replaced by another under a holder: the next user refuses it instead of counting afresh
// in it, which would let it remove the driver under the holder; the holder, counting in the file it mapped, still
// removes the driver as the last user, and the user after it takes the new file.
TEST_F(Lifecycle, ASectionReplacedUnderAHolderIsRefusedAndTheHolderStillRemovesTheDriver) {
    const std::string section = machine_->machine() + "/shared/section";
    const Child holder = hold();
    std::filesystem::copy_file(section, section + ".copy");
    ASSERT_EQ(::rename((section + ".copy").c_str(), section.c_str()), 0);

    const auto began = std::chrono::steady_clock::now();
    const Child next = start({"cycle", net_->local().iface, "1"});
    EXPECT_EQ(finish(next), 1) << contentOf(next.output);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_TRUE(logged(next, "the shared section " + section + " cannot be used: it is not the file that the "
                             "processes using the driver count in"))
        << contentOf(next.output);
    EXPECT_TRUE(machine_->serviceExists()) << "removed under the holder";

    EXPECT_EQ(close(holder), 0) << contentOf(holder.output);
    EXPECT_TRUE(logged(holder, "CloseZolrNetworkDriver::Un-installed driver for process ID ")) << contentOf(holder.output);
    EXPECT_FALSE(machine_->serviceExists());
    const Child after = start({"cycle", net_->local().iface, "1"});
    EXPECT_EQ(finish(after), 0) << contentOf(after.output);
    EXPECT_TRUE(logged(after, "OpenZolrNetworkDriver::Reference count BEFORE Installing : 0")) << contentOf(after.output);
}

namespace {

// What a cut-short removal or a damaged disk can leave of the network component's record.
struct ComponentRecordDamage {
    const char* name;
    std::string (*damage)(const std::string& whole);
};

void PrintTo(const ComponentRecordDamage& row, std::ostream* out) { table_rows::printName(row, out); }

class CorruptComponentRecordTest : public Lifecycle, public ::testing::WithParamInterface<ComponentRecordDamage> {};

// The install that the next open makes stops at the record instead of writing over it, within a second, with the
// reason in GetLastError() and the file named.
TEST_P(CorruptComponentRecordTest, FailsTheNextOpenAtOnceNamingTheFile) {
    const std::string record = machine_->machine() + "/netcfg/components/zolr_zolrndisuio";
    const Child holder = hold();
    const std::string whole = contentOf(record);
    ASSERT_NE(whole.find("id=ZOLR_ZOLRNDISUIO\n"), std::string::npos) << whole;
    ASSERT_EQ(close(holder), 0);
    ASSERT_FALSE(std::filesystem::exists(record));
    const std::string damaged = GetParam().damage(whole);
    { std::ofstream(record, std::ios::trunc) << damaged; }

    const auto began = std::chrono::steady_clock::now();
    const Child next = start({"cycle", net_->local().iface, "1"});
    EXPECT_EQ(finish(next), 1) << contentOf(next.output);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    EXPECT_TRUE(logged(next, "not installed GetLastError=13")) << contentOf(next.output);
    EXPECT_TRUE(logged(next, "the network component record " + record + " is corrupt")) << contentOf(next.output);
    EXPECT_EQ(contentOf(record), damaged) << "the record was written over";
    EXPECT_FALSE(machine_->serviceExists());
}

const ComponentRecordDamage kComponentRecordDamages[] = {
    {"Empty", [](const std::string&) { return std::string(); }},
    {"Garbage", [](const std::string&) { return std::string("\x7f\x45\x4c\x46\x02\x01 garbage\n"); }},
    {"HalfARecord", [](const std::string& whole) { return whole.substr(0, whole.find("inf=") + 8); }},
    {"WithoutItsLastNewline", [](const std::string& whole) { return whole.substr(0, whole.size() - 1); }},
};

INSTANTIATE_TEST_SUITE_P(Records, CorruptComponentRecordTest, ::testing::ValuesIn(kComponentRecordDamages),
                         [](const auto& info) { return std::string(info.param.name); });

class DamagedOemRecordTest : public Lifecycle, public ::testing::WithParamInterface<ComponentRecordDamage> {};

// The record beside the OEM INF copy that an install leaves behind is written afresh by the next install's
// SetupCopyOEMInfW before anything reads it, as its precompiled INF is on Windows: a damaged one never fails an open
// nor misleads it.
TEST_P(DamagedOemRecordTest, IsWrittenAfreshByTheNextInstall) {
    const std::string pnf = machine_->machine() + "/" + kInfFolder + "oem0.pnf";
    ASSERT_EQ(finish(start({"cycle", net_->local().iface, "1"})), 0);
    const std::string whole = contentOf(pnf);
    ASSERT_NE(whole.find("source="), std::string::npos) << machine_->listing();
    { std::ofstream(pnf, std::ios::trunc) << GetParam().damage(whole); }

    const Child holder = hold();
    EXPECT_TRUE(logged(holder, "count=1")) << contentOf(holder.output);
    EXPECT_EQ(contentOf(pnf), whole);
    EXPECT_EQ(close(holder), 0);
    EXPECT_FALSE(machine_->serviceExists());
}

const ComponentRecordDamage kOemRecordDamages[] = {
    {"Empty", [](const std::string&) { return std::string(); }},
    {"Garbage", [](const std::string&) { return std::string("\x7f\x45\x4c\x46\x02\x01 garbage\n"); }},
    {"HalfARecord", [](const std::string& whole) { return whole.substr(0, whole.find("source=") + 10); }},
};

INSTANTIATE_TEST_SUITE_P(Records, DamagedOemRecordTest, ::testing::ValuesIn(kOemRecordDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A link planted under the machine root, at a file the library writes or at one of the root's folders: one open and
// close must leave what the link points at untouched, whatever becomes of the open.
struct PlantedLink {
    const char* name;
    const char* where;  // relative to the root
    bool folder;        // the link stands for a folder
};

void PrintTo(const PlantedLink& row, std::ostream* out) { table_rows::printName(row, out); }

class PlantedLinkTest : public Lifecycle, public ::testing::WithParamInterface<PlantedLink> {};

std::string listingOf(const std::string& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) names += entry.path().string() + "\n";
    return names;
}

TEST_P(PlantedLinkTest, IsNeverFollowedOutOfTheRoot) {
    // A first cycle makes every file and folder once, so that the link replaces something the library really uses.
    ASSERT_EQ(finish(start({"cycle", net_->local().iface, "1"})), 0);
    testing_support::TempDir outside("duzaviv-outside");
    const std::string planted = machine_->machine() + "/" + GetParam().where;
    const std::string target = GetParam().folder ? outside.path() : outside.file("target");
    if (!GetParam().folder) {
        std::ofstream(target) << "keep";
        ::chmod(target.c_str(), 0600);
    }
    std::filesystem::remove_all(planted);
    std::filesystem::create_directories(std::filesystem::path(planted).parent_path());
    ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0) << planted;

    const Child child = start({"cycle", net_->local().iface, "1"});
    finish(child);
    if (GetParam().folder) {
        EXPECT_EQ(listingOf(outside.path()), "") << contentOf(child.output);
    } else {
        EXPECT_EQ(contentOf(target), "keep") << contentOf(child.output);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, PlantedLinkTest,
    ::testing::Values(PlantedLink{"WriteLock", "netcfg/writelock", false},
                      PlantedLink{"DriverImage", "drive_c/Windows/System32/drivers/ZolrNdisuio.sys", false},
                      PlantedLink{"ServiceRecord", "services/ZOLRNDISUIO.service", false},
                      PlantedLink{"ServiceLock", "services/.lock", false},
                      PlantedLink{"Section", "shared/section", false},
                      PlantedLink{"OpenMarker", "objects/mutex/OpenZolrNetworkDriver", false},
                      PlantedLink{"ServicesFolder", "services", true},
                      PlantedLink{"SharedFolder", "shared", true},
                      PlantedLink{"ObjectsFolder", "objects", true},
                      PlantedLink{"NetCfgFolder", "netcfg", true},
                      PlantedLink{"DriveC", "drive_c", true},
                      PlantedLink{"DriversFolder", "drive_c/Windows/System32/drivers", true}),
    [](const ::testing::TestParamInfo<PlantedLink>& row) { return std::string(row.param.name); });

}  // namespace

namespace {

// Something planted where a state file belongs, after a first cycle made every file and folder once: the next open
// refuses it within a second, naming the file, and writes nothing through it; the open then fails, or goes on without
// it where the file is one it can do without or make anew beside it.
enum class Planted { Fifo, Folder, HardLink };

struct StateFileDamage {
    const char* name;
    const char* where;  // relative to the root
    Planted planted;
    bool openFails;
};

void PrintTo(const StateFileDamage& row, std::ostream* out) { table_rows::printName(row, out); }

class StateFileDamageTest : public Lifecycle, public ::testing::WithParamInterface<StateFileDamage> {};

TEST_P(StateFileDamageTest, FailsTheNextOpenAtOnceNamingTheFile) {
    ASSERT_EQ(finish(start({"cycle", net_->local().iface, "1"})), 0);
    const std::string planted = machine_->machine() + "/" + GetParam().where;
    testing_support::TempDir outside("duzaviv-outside");
    const std::string target = outside.file("target");
    std::filesystem::remove_all(planted);
    std::filesystem::create_directories(std::filesystem::path(planted).parent_path());
    switch (GetParam().planted) {
        case Planted::Fifo: ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0) << planted; break;
        case Planted::Folder: ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0) << planted; break;
        case Planted::HardLink:
            { std::ofstream(target) << "keep"; }
            ASSERT_EQ(::link(target.c_str(), planted.c_str()), 0) << planted;
            break;
    }

    const auto began = std::chrono::steady_clock::now();
    const Child next = start({"cycle", net_->local().iface, "1"});
    EXPECT_EQ(finish(next), GetParam().openFails ? 1 : 0) << contentOf(next.output);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_TRUE(logged(next, "refusing the state file " + planted + ": it ")) << contentOf(next.output);
    if (GetParam().planted == Planted::HardLink) {
        EXPECT_EQ(contentOf(target), "keep") << "written through the link";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, StateFileDamageTest,
    ::testing::Values(StateFileDamage{"ServiceRecordFifo", "services/ZOLRNDISUIO.service", Planted::Fifo, true},
                      StateFileDamage{"ComponentRecordFifo", "netcfg/components/zolr_zolrndisuio", Planted::Fifo, true},
                      StateFileDamage{"ComponentRecordFolder", "netcfg/components/zolr_zolrndisuio", Planted::Folder,
                                      true},
                      StateFileDamage{"SectionFifo", "shared/section", Planted::Fifo, true},
                      StateFileDamage{"SectionFolder", "shared/section", Planted::Folder, true},
                      StateFileDamage{"SectionHardLink", "shared/section", Planted::HardLink, true},
                      StateFileDamage{"WriteLockHardLink", "netcfg/writelock", Planted::HardLink, true},
                      StateFileDamage{"ServiceLockFifo", "services/.lock", Planted::Fifo, true},
                      // An OEM copy of the INF is made afresh beside one that cannot be read.
                      StateFileDamage{"InfCopyFifo", "drive_c/Windows/inf/oem0.inf", Planted::Fifo, false},
                      // A marker only tells others that an open is under way; the count decides.
                      StateFileDamage{"OpenMarkerHardLink", "objects/mutex/OpenZolrNetworkDriver", Planted::HardLink,
                                      false},
                      // The image is copied in under a name of its own and renamed over the link.
                      StateFileDamage{"DriverImageHardLink", "drive_c/Windows/System32/drivers/ZolrNdisuio.sys",
                                      Planted::HardLink, false}),
    [](const ::testing::TestParamInfo<StateFileDamage>& row) { return std::string(row.param.name); });

}  // namespace

namespace {

// Descriptor limits for the open-bind-close of one child: from only the standard three up to one surely enough.
constexpr int kFewestDescriptors = 3;
constexpr int kSurelyEnoughDescriptors = 64;
constexpr char kShortageReason[] = "GetLastError=4\n";

// Each limit from the fewest up to the first that is enough: every step that fails says the descriptors ran short
// and nothing else, a child that says it succeeded left nothing installed, and only a failed close leaves the driver
// behind.
TEST_F(Lifecycle, UnderEveryLowDescriptorLimitEachFailureIsAShortageAndSuccessLeavesNothingBehind) {
    bool succeeded = false;
    int failedCloses = 0;
    for (int limit = kFewestDescriptors; limit <= kSurelyEnoughDescriptors && !succeeded; ++limit) {
        SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
        const Child child = start({"limited", std::to_string(limit), net_->local().iface});
        const int code = finish(child);
        const std::string told = contentOf(child.output);
        std::istringstream lines(told);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("failed at ", 0) != 0) continue;
            EXPECT_NE((line + "\n").find(kShortageReason), std::string::npos) << told;
        }
        succeeded = logged(child, "\nsucceeded\n");
        if (succeeded) {
            EXPECT_EQ(code, 0) << told;
            EXPECT_TRUE(logged(child, "closed count=0")) << told;
            EXPECT_FALSE(machine_->serviceExists()) << told;
            break;
        }
        EXPECT_EQ(code, 1) << told;
        EXPECT_TRUE(logged(child, "failed at ")) << told;
        if (!machine_->serviceExists()) continue;
        EXPECT_TRUE(logged(child, "failed at close")) << "the driver was left without a failed close\n" << told;
        ++failedCloses;
        // The next limit starts on a machine of its own: what a cut-short removal leaves is the remover's to clear.
        machine_.reset();
        machine_.reset(new driver_tests::DriverMachine);
    }
    EXPECT_TRUE(succeeded) << "no limit up to " << kSurelyEnoughDescriptors << " was enough";
    EXPECT_GT(failedCloses, 0) << "no limit made the close fail: the range misses the close's own needs";
}

}  // namespace
