/*
 * Checks the folder on disk that holds the machine's state, and the identity file in it that says
 * which Windows the machine appears to be. The tests point DUZAVIV_MACHINE at a temporary root,
 * use it once while it is sound, then change a mode, an owner or a kind of file and expect the
 * next use to be refused with a reason. The order matters, since the first use creates the root
 * that is then spoilt. Verdicts and identity are expected to be worked out anew at each use, so
 * several tests also mend the state and ask again.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "LogCapture.h"
#include "ScopedMachine.h"
#include "TempDir.h"
#include "platform/internal/MachineIdentity.h"
#include "platform/testing/MachineIdentityFile.h"
#include "platform/Win32.h"
#include "platform/internal/MachineRoot.h"
#include "TableRows.h"

namespace {

// The layer's reports about the machine's state, one line each, as the library logs them.
std::string reportsIn(const testing_support::LogCapture& reports) {
    std::string lines;
    for (const std::string& line : reports.texts("duzAviv.Platform", zol::PRIORITY_FAILURE)) lines += line + "\n";
    return lines;
}

using platform::MachineIdentity;
using platform::MachineIdentityFile;
using platform::MachineRoot;
using platform_testing::ScopedMachine;

// The customary number of the unprivileged user on Linux, used for user and group alike. No
// account is looked up, so the tests need no entry for it.
constexpr uid_t kNobody = 65534;

mode_t modeOf(const std::string& path) {
    struct stat info {};
    // The mask drops the file type and keeps the permission, set-id and sticky bits. A failed stat
    // gives 0, so a missing folder never passes for one with mode 0700.
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(MachineRoot, CreatedOwnerOnly) {
    ScopedMachine machine;
    // Has to come before the first call of path(), because that call is what creates the root.
    ASSERT_FALSE(platform_testing::exists(machine.root()));
    EXPECT_EQ(MachineRoot::path(), machine.root());
    EXPECT_EQ(modeOf(machine.root()), static_cast<mode_t>(0700));
    EXPECT_EQ(MachineRoot::why(), "");
}

TEST(MachineRoot, FileMakesItsFoldersOwnerOnly) {
    ScopedMachine machine;
    const std::string file = MachineRoot::file("services/ZolrNdisuio/state");
    EXPECT_EQ(file, machine.root() + "/services/ZolrNdisuio/state");
    EXPECT_EQ(modeOf(machine.root() + "/services"), static_cast<mode_t>(0700));
    EXPECT_EQ(modeOf(machine.root() + "/services/ZolrNdisuio"), static_cast<mode_t>(0700));
    // Only the folders above the file are made; the file itself is left to whoever opens it.
    EXPECT_FALSE(platform_testing::exists(file));
}

TEST(MachineRoot, FollowsTheVariable) {
    ScopedMachine first;
    EXPECT_EQ(MachineRoot::path(), first.root());
    {
        ScopedMachine second;
        EXPECT_EQ(MachineRoot::path(), second.root());
    }
    // The inner scope has ended and the variable names the first root again. A path remembered
    // from the first call, or from the second, would fail one of these three checks.
    EXPECT_EQ(MachineRoot::path(), first.root());
}

TEST(MachineRoot, DefaultForAUserIsTheStateFolder) {
    if (geteuid() == 0) GTEST_SKIP() << "as root the default is the system-wide /var/lib/duzaviv, which a test leaves alone";
    ScopedMachine machine;
    unsetenv("DUZAVIV_MACHINE");
    testing_support::TempDir home("duzaviv-home");
    // Copied into a string, because the pointer from getenv may no longer hold the old text after
    // the setenv below.
    const std::string previousHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    // This has to go as well as DUZAVIV_MACHINE: when set, it names the state folder itself, and
    // the fallback to .local/state under HOME would not be reached.
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(MachineRoot::path(), home.path() + "/.local/state/duzaviv");
    setenv("HOME", previousHome.c_str(), 1);
}

// One way to turn a sound folder into one that must be refused. spoil returns true when it did so.
// False with a text in skip means that it cannot be done here, and false without a text fails the
// test. The reason is a part of the expected why() text.
struct UnsafeRow {
    const char* name;
    std::function<bool(const std::string& root, std::string* skip)> spoil;
    const char* reason;
};

// The first two rows set one forbidden write bit each: 0770 & 022 is 020, the group's, and 0703 &
// 022 is 002, the others'. A check of only one of the bits would let one row through.
const UnsafeRow kUnsafe[] = {
    {"GroupWritable", [](const std::string& root, std::string*) { return chmod(root.c_str(), 0770) == 0; },
     "writable by group or others"},
    {"OthersWritable", [](const std::string& root, std::string*) { return chmod(root.c_str(), 0703) == 0; },
     "writable by group or others"},
    {"OtherOwner",
     [](const std::string& root, std::string* skip) {
         if (geteuid() != 0) {
             *skip = "giving a folder to another user needs root";
             return false;
         }
         return chown(root.c_str(), kNobody, kNobody) == 0;
     },
     "owned by another user"},
    {"NotAFolder",
     [](const std::string& root, std::string*) {
         // The empty folder has to go first, since a plain file cannot be written over a directory
         // of the same name.
         rmdir(root.c_str());
         platform_testing::writeFile(root, "x");
         return true;
     },
     "is not a directory"},
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type. Without it a failure would print the raw bytes of the row.
void PrintTo(const UnsafeRow& row, std::ostream* out) { table_rows::printName(row, out); }


class UnsafeRootTest : public testing::TestWithParam<UnsafeRow> {};

TEST_P(UnsafeRootTest, IsRefusedWithOneMessage) {
    ScopedMachine machine;
    // The first use creates the root, so spoil has a folder to work on, and it shows that the root
    // was acceptable before the change.
    ASSERT_EQ(MachineRoot::path(), machine.root());
    std::string skip;
    if (!GetParam().spoil(machine.root(), &skip)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        FAIL() << "could not make the root unsafe";
    }
    // Starts after the sound use and the change, so that only what the two refused calls below
    // report is captured.
    testing_support::LogCapture reports(zol::PRIORITY_TRACE);
    EXPECT_EQ(MachineRoot::path(), "");
    EXPECT_EQ(MachineRoot::file("identity"), "");
    const std::string told = reportsIn(reports);
    EXPECT_NE(MachineRoot::why().find(GetParam().reason), std::string::npos) << MachineRoot::why();
    EXPECT_NE(told.find("refusing the machine root " + machine.root()), std::string::npos) << told;
    // The first and the last occurrence are at the same place only when there is just one, so the
    // two refused calls above must share one message.
    EXPECT_EQ(told.find("refusing"), told.rfind("refusing")) << "told more than once: " << told;
    EXPECT_EQ(told.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Table, UnsafeRootTest, testing::ValuesIn(kUnsafe),
                         [](const testing::TestParamInfo<UnsafeRow>& info) { return std::string(info.param.name); });

// A folder of the root is checked as the root is: one that others may change (or that is a link) holds no state.
class UnsafeFolderTest : public testing::TestWithParam<UnsafeRow> {};

TEST_P(UnsafeFolderTest, IsRefusedAndNothingIsCreatedInIt) {
    ScopedMachine machine;
    const std::string folder = machine.root() + "/services";
    // Asking for a file creates the services folder, which spoil then changes.
    ASSERT_EQ(MachineRoot::file("services/probe"), folder + "/probe");
    std::string skip;
    if (!GetParam().spoil(folder, &skip)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        FAIL() << "could not make the folder unsafe";
    }
    // The unsound folder lies in the middle of this path, so the check has to cover the folders on
    // the way and not only the last one.
    EXPECT_EQ(MachineRoot::file("services/deeper/probe"), "");
    // Cleared so that the check below proves that the refused open set a code itself, and not that
    // one was left from earlier.
    errno = 0;
    // The path is put together here instead of coming from file(), so open() has to check the
    // folder itself.
    EXPECT_LT(MachineRoot::open(folder + "/record", O_RDWR | O_CREAT), 0);
    EXPECT_NE(errno, 0);
    // In the Link row this path leads through the link, so it also shows that nothing was created
    // in the folder behind it.
    EXPECT_FALSE(platform_testing::exists(folder + "/record"));
    EXPECT_EQ(MachineRoot::path(), machine.root()) << "the root itself stays usable";
}

// Takes the first three rows of kUnsafe by position, so a row inserted before them changes what is
// tested here. The Link row can leave its reason empty because UnsafeFolderTest does not compare
// reasons.
const UnsafeRow kUnsafeFolders[] = {
    kUnsafe[0], kUnsafe[1], kUnsafe[2],
    {"Link",
     [](const std::string& folder, std::string*) {
         // The target belongs to the same user and has mode 0700, so owner and mode give no cause
         // for a refusal and only the link itself is left.
         const std::string outside = folder + "-outside";
         return rmdir(folder.c_str()) == 0 && mkdir(outside.c_str(), 0700) == 0 &&
                symlink(outside.c_str(), folder.c_str()) == 0;
     },
     ""},
};

INSTANTIATE_TEST_SUITE_P(Table, UnsafeFolderTest, testing::ValuesIn(kUnsafeFolders),
                         [](const testing::TestParamInfo<UnsafeRow>& info) { return std::string(info.param.name); });

// A folder that holds the root is judged by who could replace the root in it: refused when someone else could, kept
// when a sticky bit stops them, as in /tmp.
struct ParentRow {
    const char* name;
    int levelsUp;  // 1 for the root's own parent
    mode_t mode;
    bool otherOwner;
    const char* reason;  // "" when the root stays usable
};

// Each refused row has a single cause. 0757 & 022 is 002, so only the others' write bit is set,
// and the row with another owner has the harmless mode 0755. 01777 is as open as 0777, but under
// the sticky bit only the owner of an entry, the owner of the folder or root can rename or remove
// it.
const ParentRow kParents[] = {
    {"ParentWritableByOthers", 1, 0777, false, "which is writable by group or others and not sticky"},
    {"ParentWritableByGroup", 1, 0770, false, "which is writable by group or others and not sticky"},
    {"GrandparentWritableByOthers", 2, 0757, false, "which is writable by group or others and not sticky"},
    {"ParentOwnedByAnotherUser", 1, 0755, true, "which is owned by another user"},
    {"ParentWritableButSticky", 1, 01777, false, ""},
    {"ParentReadableByAll", 1, 0755, false, ""},
};
void PrintTo(const ParentRow& row, std::ostream* out) { table_rows::printName(row, out); }


class ParentFolderTest : public testing::TestWithParam<ParentRow> {};

TEST_P(ParentFolderTest, DecidesWhetherTheRootIsUsable) {
    const ParentRow& row = GetParam();
    if (row.otherOwner && geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    testing_support::TempDir outer("duzaviv-parents");
    const std::string parent = outer.path() + "/parent";
    ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
    // One level up is the parent, two levels up is the temporary folder around it.
    const std::string spoilt = row.levelsUp == 1 ? parent : outer.path();
    const std::string root = parent + "/root";
    ScopedMachine machine;
    // Replaces the root that the scope chose with one whose parent folders belong to this test and
    // can be changed.
    setenv("DUZAVIV_MACHINE", root.c_str(), 1);
    // Creates the root while the folders above it are still sound, so the later refusal can only
    // come from the change made below.
    ASSERT_EQ(MachineRoot::path(), root);
    const mode_t before = modeOf(spoilt);
    ASSERT_EQ(chmod(spoilt.c_str(), row.mode), 0);
    if (row.otherOwner) {
        ASSERT_EQ(chown(spoilt.c_str(), kNobody, kNobody), 0);
    }
    testing_support::LogCapture reports(zol::PRIORITY_TRACE);
    const std::string seen = MachineRoot::path();
    const std::string told = reportsIn(reports);
    // An empty reason marks the rows where the root stays usable; they must also cause no report
    // at all.
    if (*row.reason == 0) {
        EXPECT_EQ(seen, root) << told;
        EXPECT_EQ(told, "");
    } else {
        EXPECT_EQ(seen, "");
        EXPECT_NE(MachineRoot::why().find("lies in " + spoilt + ", " + row.reason), std::string::npos)
            << MachineRoot::why();
        EXPECT_NE(told.find("refusing the machine root " + root), std::string::npos) << told;
    }
    if (row.otherOwner) {
        // Ownership goes back first, so that the check at the end meets the folder as it was at
        // the first use.
        ASSERT_EQ(chown(spoilt.c_str(), geteuid(), getegid()), 0);
    }
    chmod(spoilt.c_str(), before);
    // A refusal must not stick: the folders are judged again at this call.
    EXPECT_EQ(MachineRoot::path(), root) << "usable again once the folder is mended";
}

// A root that does not exist yet is not made inside a folder that others could change.
TEST(MachineRoot, IsNotMadeInAFolderOthersCanChange) {
    testing_support::TempDir outer("duzaviv-parents");
    const std::string open = outer.path() + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    // Set in a separate step because mkdir applies the umask: with 022 a requested 0777 would
    // become 0755, and there would be nothing to refuse.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    // Neither deeper nor root exists, so the verdict has to come from the nearest folder that
    // does, and before anything is made below it.
    const std::string root = open + "/deeper/root";
    ScopedMachine machine;
    setenv("DUZAVIV_MACHINE", root.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MachineRoot::path(), "");
    testing::internal::GetCapturedStderr();
    EXPECT_NE(MachineRoot::why().find("lies in " + open + ", which is writable by group or others and not sticky"),
              std::string::npos)
        << MachineRoot::why();
    EXPECT_FALSE(platform_testing::exists(open + "/deeper")) << "made before it was refused";
    chmod(open.c_str(), 0700);
}

INSTANTIATE_TEST_SUITE_P(Table, ParentFolderTest, testing::ValuesIn(kParents),
                         [](const testing::TestParamInfo<ParentRow>& info) { return std::string(info.param.name); });

// For a caller other than the system's owner, the root's folders as such a caller meets them: a folder of the
// system's owner ("system"), in it a folder of the caller ("own"), in that the root. The system's folder is opened to
// others by the system's owner before the caller's first use; the caller opens its own folder or the root after a
// first sound use. Every row must be refused at the caller's next use.
struct LaterUseRow {
    const char* name;
    const char* openedBefore;  // under the outer folder, opened by the system's owner before the caller starts; or ""
    const char* openedAfter;   // opened by the caller itself after its first sound use; or ""
    const char* reason;
};

// In the first row the folder is open from the start, so the very first use must be refused. In
// the last row the root itself is the open folder, and its reason therefore has no "lies in" part.
const LaterUseRow kLaterUses[] = {
    {"SystemFolderOpenBeforeFirstUse", "system", "", "lies in {outer}/system, which is writable by group or others"},
    {"OwnFolderOpenedAfterFirstUse", "", "system/own", "lies in {outer}/system/own, which is writable by group or others"},
    {"RootOpenedAfterFirstUse", "", "system/own/root", "writable by group or others"},
};
void PrintTo(const LaterUseRow& row, std::ostream* out) { table_rows::printName(row, out); }

std::string withOuter(std::string text, const std::string& outer) {
    // The temporary path is known only at run time, so the table holds a placeholder, whose length
    // is the 7 below. A text without it comes back unchanged; otherwise only the first occurrence
    // is replaced.
    const std::size_t at = text.find("{outer}");
    return at == std::string::npos ? text : text.replace(at, 7, outer);
}

// In a child that has become kNobody: "" when the first use is sound and the next is refused for the reason, else
// what happened instead.
std::string refusedAtNextUse(const std::string& outer, const LaterUseRow& row) {
    // The order is needed: groups and group id go first, because a process that has given up the
    // root user may no longer change them. Setting the real, effective and saved ids together
    // leaves no way back.
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
        return "cannot become another user";
    const std::string root = outer + "/system/own/root";
    setenv("DUZAVIV_MACHINE", root.c_str(), 1);
    const bool openedBefore = *row.openedBefore != 0;
    if (!openedBefore) {
        if (MachineRoot::path() != root) return "first use refused: " + MachineRoot::why();
        if (MachineRoot::file("services/probe").empty()) return "first file refused: " + MachineRoot::why();
        // Works without root, because the folder opened here belongs to kNobody: the test gave it
        // system/own, and it created the root itself in the first use above.
        if (chmod((outer + "/" + row.openedAfter).c_str(), 0777) != 0) return "cannot open the folder";
    }
    testing::internal::CaptureStderr();
    const std::string seen = MachineRoot::path();
    const std::string file = MachineRoot::file("services/probe");
    testing::internal::GetCapturedStderr();
    if (!seen.empty() || !file.empty()) return "still used: " + seen + " " + file;
    const std::string expected = withOuter(row.reason, outer);
    if (MachineRoot::why().find(expected) == std::string::npos) return "refused for " + MachineRoot::why();
    return "";
}

class LaterUseTest : public testing::TestWithParam<LaterUseRow> {};

TEST_P(LaterUseTest, ChangedFolderIsRefusedAtTheNextUse) {
    if (geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    const LaterUseRow& row = GetParam();
    testing_support::TempDir outer("duzaviv-later");
    // Lets kNobody pass through the outer folder without making it writable, so the outer folder
    // gives no cause for a refusal.
    ASSERT_EQ(chmod(outer.path().c_str(), 0755), 0);
    const std::string system = outer.path() + "/system";
    const std::string own = system + "/own";
    // Stays with root. The rows with a sound first use thus also show that a caller accepts a
    // folder above its root that belongs to the system's owner.
    ASSERT_EQ(mkdir(system.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(chown(own.c_str(), kNobody, kNobody), 0);
    if (*row.openedBefore) {
        ASSERT_EQ(chmod((outer.path() + "/" + row.openedBefore).c_str(), 0777), 0);
    }
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(answer[0]);
        // The result goes back through the pipe as text, since a GoogleTest failure recorded in
        // the child would be lost with that process.
        const std::string result = refusedAtNextUse(outer.path(), row);
        const ssize_t written = write(answer[1], result.data(), result.size());
        // _exit runs no destructors or exit handlers, so the child's copy of outer does not clean
        // up folders that the parent still uses. The status is 0 only when the whole text was
        // written.
        _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    // While the parent keeps its own write end open, read never reports the end of the data, and
    // the loop below would hang after the child is gone.
    close(answer[1]);
    std::string result;
    char buffer[512];
    // Ends at the end of the data, at an error, or once 4096 bytes are there. The last piece may
    // go past that, to 4095 + 512 = 4607 bytes at most.
    for (ssize_t got = read(answer[0], buffer, sizeof buffer); got > 0 && result.size() < 4096;
         got = read(answer[0], buffer, sizeof buffer))
        result.append(buffer, static_cast<std::size_t>(got));
    close(answer[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Needed beside the empty result: a child that died before writing would leave the text empty
    // too and look like a success.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(result, "");
}

INSTANTIATE_TEST_SUITE_P(Table, LaterUseTest, testing::ValuesIn(kLaterUses),
                         [](const testing::TestParamInfo<LaterUseRow>& info) { return std::string(info.param.name); });

// A file created under the root is owner-only whatever mode its creator asks for.
TEST(MachineRoot, FilesAreCreatedOwnerOnly) {
    ScopedMachine machine;
    const std::string file = MachineRoot::file("netcfg/record");
    ASSERT_NE(file, "");
    // Asks for 0666 on purpose. With the common umask 022 a plain open would give 0644, so 0600
    // shows that the layer narrows the mode itself.
    const int fd = MachineRoot::open(file, O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(modeOf(file), static_cast<mode_t>(0600));
}

TEST(MachineRoot, RefusedRootGivesNoDriveC) {
    ScopedMachine machine;
    ASSERT_EQ(MachineRoot::path(), machine.root());
    chmod(machine.root().c_str(), 0777);
    testing_support::LogCapture reports(zol::PRIORITY_TRACE);
    // A value the call would not produce, so the code checked below must have been set by the call
    // itself.
    SetLastError(0xdeadbeef);
    WCHAR buffer[MAX_PATH];
    // A return of 0 is how this function reports failure; a length would mean that a Windows
    // folder was still found under the refused root.
    EXPECT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    chmod(machine.root().c_str(), 0700);
}

struct IdentityRow {
    const char* name;
    MachineIdentity identity;
};

MachineIdentity identityOf(MachineIdentity::Major major, MachineIdentity::Distribution distribution,
                           MachineIdentity::Architecture architecture, bool wow64) {
    MachineIdentity identity;
    identity.major = major;
    identity.distribution = distribution;
    identity.architecture = architecture;
    identity.wow64 = wow64;
    return identity;
}

using Major = MachineIdentity::Major;
using Distribution = MachineIdentity::Distribution;
using Architecture = MachineIdentity::Architecture;

// The rows mix WindowsPE with Standard, three architectures including Unknown, and both values of
// wow64, so a field lost in the text form shows up in some row. ReadAfreshAtEveryQuery uses the
// first row by position and needs it to be Vista with wow64 set.
const IdentityRow kIdentities[] = {
    {"Vista64Wow64", identityOf(Major::WindowsVista, Distribution::Standard, Architecture::X86_64, true)},
    {"XpPe", identityOf(Major::WindowsXP, Distribution::WindowsPE, Architecture::X86_32, false)},
    {"Windows2000", identityOf(Major::Windows2000, Distribution::Standard, Architecture::X86_32, false)},
    {"Server2003x64", identityOf(Major::WindowsServer2003, Distribution::Standard, Architecture::X86_64, false)},
    {"Windows7Pe", identityOf(Major::Windows7, Distribution::WindowsPE, Architecture::X86_64, false)},
    {"LinuxUnknownCpu", identityOf(Major::None, Distribution::Standard, Architecture::Unknown, false)},
};
void PrintTo(const IdentityRow& row, std::ostream* out) { table_rows::printName(row, out); }


class IdentityTest : public testing::TestWithParam<IdentityRow> {
protected:
    // Built anew for each row, so an identity written by one row is not there for the next.
    ScopedMachine machine_;
};

TEST_P(IdentityTest, WrittenThenReadBack) {
    ASSERT_TRUE(MachineIdentityFile::write(GetParam().identity));
    // A successful reading has to empty the text, not merely leave it alone.
    std::string error = "poison";
    EXPECT_EQ(MachineIdentity::current(&error), GetParam().identity);
    EXPECT_EQ(error, "");
    MachineIdentity parsed;
    // The same round trip without the disk, so a failure here points at the text form and not at
    // the file.
    EXPECT_TRUE(MachineIdentityFile::fromText(MachineIdentityFile::toText(GetParam().identity), &parsed, &error));
    EXPECT_EQ(parsed, GetParam().identity);
}

INSTANTIATE_TEST_SUITE_P(Table, IdentityTest, testing::ValuesIn(kIdentities),
                         [](const testing::TestParamInfo<IdentityRow>& info) { return std::string(info.param.name); });

TEST(MachineIdentity, WithoutAFileItIsTheHost) {
    ScopedMachine machine;
    const MachineIdentity identity = MachineIdentity::current();
    EXPECT_EQ(identity.major, Major::None);
    EXPECT_FALSE(identity.wow64);
#if defined(__x86_64__)
    EXPECT_EQ(identity.architecture, Architecture::X86_64);
#endif
    EXPECT_EQ(identity, MachineIdentity::host());
}

TEST(MachineIdentity, ReadAfreshAtEveryQuery) {
    ScopedMachine machine;
    ASSERT_TRUE(MachineIdentityFile::write(kIdentities[0].identity));
    EXPECT_EQ(MachineIdentity::current().major, Major::WindowsVista);
    // Written by hand, as a user might edit it. There is no wow64 line, and the first identity had
    // wow64 set, so the false expected below shows that nothing is carried over from the earlier
    // reading.
    platform_testing::writeFile(machine.root() + "/identity", "major=2000\narchitecture=x86\n");
    const MachineIdentity edited = MachineIdentity::current();
    EXPECT_EQ(edited.major, Major::Windows2000);
    EXPECT_EQ(edited.architecture, Architecture::X86_32);
    EXPECT_FALSE(edited.wow64);
    ASSERT_TRUE(MachineIdentityFile::clear());
    EXPECT_EQ(MachineIdentity::current(), MachineIdentity::host());
}

TEST(MachineIdentity, BadFileFallsBackToTheHostAndSaysWhy) {
    ScopedMachine machine;
    // Makes the root folder, so that the identity file can be written into it.
    ASSERT_NE(MachineRoot::path(), "");
    // The first line is valid and the second is not. The host is expected all the same, so a bad
    // line makes the whole file count for nothing and major=vista does not survive.
    platform_testing::writeFile(machine.root() + "/identity", "major=vista\nmajor=windows95\n");
    std::string error;
    EXPECT_EQ(MachineIdentity::current(&error), MachineIdentity::host());
    EXPECT_NE(error.find("major=windows95"), std::string::npos) << error;
    testing_support::LogCapture reports(zol::PRIORITY_TRACE);
    // Called without a place for the error text: the bad line must then still appear in the log.
    MachineIdentity::current();
    EXPECT_NE(reportsIn(reports).find("major=windows95"), std::string::npos);
}

}  // namespace
