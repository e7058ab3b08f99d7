/*
 * Tests mutexes whose names are shared by the processes of a machine through files below the
 * machine root. A small wrapper creates each one and keeps the last error of the creation, since
 * that alone tells a new object from an existing one. Ownership belongs to a thread, so the tests
 * probe it from a second thread, and from helper processes driven by text commands where names,
 * kills and abandoned ownership cross process borders. A helper takes its environment when it
 * starts, so the fixture's root has to be in place first. One test swaps in a virtual clock to
 * decide a long wait at once.
 */
#include <dirent.h>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MachineChild.h"
#include "ScopedMachine.h"
#include "platform/Win32.h"
#include "platform/internal/Clock.h"
#include "platform/testing/VirtualClock.h"
#include "platform/internal/NamedMutex.h"
#include "TableRows.h"

namespace platform_testing {
namespace {

// Put into the last error before a call, so that a call which should set or clear it and does not
// is noticed.
constexpr DWORD kPoison = 0xdeadbeef;
// For waits that are expected to succeed; the full time passes only when something is wrong.
constexpr DWORD kGenerousWaitMs = 20000;

// A mutex handle closed at the end of the scope.
class Mutex {
public:
    // An empty name is passed as null and gives an unnamed mutex. The last error is kept at once,
    // because any later call may change it.
    Mutex(const std::u16string& name, bool initialOwner) {
        SetLastError(kPoison);
        handle_ = CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, name.empty() ? nullptr : name.c_str());
        error_ = GetLastError();
    }
    ~Mutex() { close(); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    HANDLE handle() const { return handle_; }
    DWORD error() const { return error_; }
    DWORD wait(DWORD milliseconds) const { return WaitForSingleObject(handle_, milliseconds); }
    void close() {
        if (handle_) CloseHandle(handle_);
        // Makes a second close do nothing, so a test may close early and the destructor still runs
        // without harm.
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
    DWORD error_ = 0;
};

// What another thread of this process sees when it waits on the handle without blocking (and lets go if it got it).
DWORD waitFromAnotherThread(HANDLE handle) {
    return std::async(std::launch::async, [handle] {
               const DWORD result = WaitForSingleObject(handle, 0);
               // An abandoned mutex is owned after the wait too, so both results need the release.
               // Without it the end of this thread would leave the mutex abandoned and change what
               // the test sees next.
               if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(handle);
               return result;
           })
        .get();
}

// Releases on the calling thread; the last error on failure, ERROR_SUCCESS otherwise.
DWORD releaseError(HANDLE handle) {
    SetLastError(kPoison);
    return ReleaseMutex(handle) ? ERROR_SUCCESS : GetLastError();
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A missing folder counts as empty. The test of unnamed mutexes relies on that, as nothing may
    // have created the folder there.
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Puts the virtual clock in place for the scope.
class UsingVirtualClock {
public:
    explicit UsingVirtualClock(platform::VirtualClock& clock) { platform::Clock::use(&clock); }
    // The layer keeps only a pointer, so the clock has to be declared before this object in order
    // to outlive it.
    ~UsingVirtualClock() { platform::Clock::use(nullptr); }
};

class NamedMutexTest : public ::testing::Test {
protected:
    std::string mutexFolder() const { return machine.root() + "/objects/mutex"; }
    // Each test gets its own machine root, so the same name can be used in several tests without
    // meeting an older object.
    ScopedMachine machine;
};

TEST_F(NamedMutexTest, FreshCreationClearsTheLastErrorAndGrantsOwnership) {
    Mutex mutex(u"Fresh", true);
    ASSERT_NE(mutex.handle(), nullptr);
    EXPECT_EQ(mutex.error(), ERROR_SUCCESS);
    // Only another thread can show this: a wait on the owning thread succeeds at once, whether the
    // creation granted ownership or not.
    EXPECT_EQ(waitFromAnotherThread(mutex.handle()), WAIT_TIMEOUT);
    EXPECT_EQ(releaseError(mutex.handle()), ERROR_SUCCESS);
    EXPECT_EQ(waitFromAnotherThread(mutex.handle()), WAIT_OBJECT_0);
}

TEST_F(NamedMutexTest, CreationWithoutOwnershipLeavesItFree) {
    Mutex mutex(u"Unowned", false);
    EXPECT_EQ(mutex.error(), ERROR_SUCCESS);
    EXPECT_EQ(releaseError(mutex.handle()), ERROR_NOT_OWNER);
    EXPECT_EQ(waitFromAnotherThread(mutex.handle()), WAIT_OBJECT_0);
}

TEST_F(NamedMutexTest, SecondCreationReportsExistingAndGrantsNoOwnership) {
    Mutex first(u"Twice", true);
    Mutex second(u"Twice", true);
    ASSERT_NE(second.handle(), nullptr);
    EXPECT_EQ(second.error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // One level of ownership, from the first creation, whichever handle releases it.
    EXPECT_EQ(releaseError(second.handle()), ERROR_SUCCESS);
    EXPECT_EQ(releaseError(first.handle()), ERROR_NOT_OWNER);
    EXPECT_EQ(waitFromAnotherThread(first.handle()), WAIT_OBJECT_0);
}

TEST_F(NamedMutexTest, OwningThreadWaitsRecursivelyAndReleasesAsOften) {
    constexpr int kDepth = 3;
    Mutex mutex(u"Recursive", false);
    for (int i = 0; i < kDepth; ++i) EXPECT_EQ(mutex.wait(0), WAIT_OBJECT_0) << "wait " << i;
    for (int i = 0; i < kDepth; ++i) {
        // Three waits made three levels. The other thread has to time out before each of the three
        // releases, and only the fourth release fails.
        EXPECT_EQ(waitFromAnotherThread(mutex.handle()), WAIT_TIMEOUT) << "still owned before release " << i;
        EXPECT_EQ(releaseError(mutex.handle()), ERROR_SUCCESS) << "release " << i;
    }
    EXPECT_EQ(releaseError(mutex.handle()), ERROR_NOT_OWNER);
    EXPECT_EQ(waitFromAnotherThread(mutex.handle()), WAIT_OBJECT_0);
}

TEST_F(NamedMutexTest, ReleaseByAnotherThreadFailsWithNotOwner) {
    Mutex mutex(u"Owned", true);
    const HANDLE handle = mutex.handle();
    // The same handle is used in both threads, so the refusal depends on the calling thread and
    // not on the handle.
    EXPECT_EQ(std::async(std::launch::async, [handle] { return releaseError(handle); }).get(), ERROR_NOT_OWNER);
    EXPECT_EQ(releaseError(handle), ERROR_SUCCESS);
}

TEST_F(NamedMutexTest, ThreadThatEndsWhileOwningAbandonsItOnce) {
    Mutex mutex(u"LeftBehind", false);
    const HANDLE handle = mutex.handle();
    // The join makes sure that the thread has ended while owning before the mutex is waited for.
    std::thread([handle] { WaitForSingleObject(handle, 0); }).join();
    // The abandoned result still grants ownership, which is why the release succeeds. The next
    // wait is an ordinary one, so the loss is reported only once.
    EXPECT_EQ(mutex.wait(0), WAIT_ABANDONED);
    EXPECT_EQ(releaseError(handle), ERROR_SUCCESS);
    EXPECT_EQ(waitFromAnotherThread(handle), WAIT_OBJECT_0);
}

TEST_F(NamedMutexTest, NameLastsUntilItsLastHandleCloses) {
    Mutex first(u"Shared", false);
    Mutex second(u"Shared", false);
    first.close();
    // The temporary closes its handle at the end of the statement and so does not keep the name
    // alive. Here the second handle still does; after its close the same line creates a new
    // object.
    EXPECT_EQ(Mutex(u"Shared", false).error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    second.close();
    EXPECT_EQ(Mutex(u"Shared", false).error(), ERROR_SUCCESS);
}

TEST_F(NamedMutexTest, LastCloseWhileAnotherThreadOwnsItEndsTheName) {
    auto mutex = std::make_unique<Mutex>(u"OwnedElsewhere", false);
    const HANDLE handle = mutex->handle();
    // The first promise holds back the close until the thread owns the mutex. The second keeps
    // that thread alive and owning while the name is created again.
    std::promise<void> owned;
    std::promise<void> done;
    std::thread owner([&] {
        WaitForSingleObject(handle, 0);
        owned.set_value();
        done.get_future().wait();
    });
    owned.get_future().wait();
    mutex.reset();
    Mutex again(u"OwnedElsewhere", false);
    EXPECT_EQ(again.error(), ERROR_SUCCESS);
    EXPECT_EQ(waitFromAnotherThread(again.handle()), WAIT_OBJECT_0) << "the new object is not the one still owned";
    done.set_value();
    owner.join();
    // The old owner has ended by now without releasing. A plain result instead of WAIT_ABANDONED
    // shows that its end does not touch the new object.
    EXPECT_EQ(again.wait(0), WAIT_OBJECT_0);
    ReleaseMutex(again.handle());
}

TEST_F(NamedMutexTest, UnnamedMutexesAreEachTheirOwn) {
    Mutex one(u"", true);
    Mutex two(u"", true);
    EXPECT_EQ(one.error(), ERROR_SUCCESS);
    EXPECT_EQ(two.error(), ERROR_SUCCESS);
    EXPECT_EQ(releaseError(one.handle()), ERROR_SUCCESS);
    EXPECT_EQ(waitFromAnotherThread(one.handle()), WAIT_OBJECT_0);
    EXPECT_EQ(waitFromAnotherThread(two.handle()), WAIT_TIMEOUT);
    // An object without a name cannot be found by another process, so no file may appear for it.
    EXPECT_TRUE(filesIn(mutexFolder()).empty());
}

TEST_F(NamedMutexTest, NamespacePrefixesNameTheSameObject) {
    Mutex bare(u"Prefixed", false);
    // The bare name is still open, so finding it under either prefix proves that the prefix is not
    // part of the object's name.
    EXPECT_EQ(Mutex(u"Global\\Prefixed", false).error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Mutex(u"Local\\Prefixed", false).error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST_F(NamedMutexTest, NameLongerThanMaxPathIsRefused) {
    // One more than the limit, 261 characters. The table of names below holds two with exactly
    // 260, which must be accepted.
    Mutex mutex(std::u16string(MAX_PATH + 1, u'x'), false);
    EXPECT_EQ(mutex.handle(), nullptr);
    EXPECT_EQ(mutex.error(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(NamedMutexTest, ReleaseOfAHandleThatIsNoMutexFails) {
    // A valid handle of another kind, so the refusal has to come from a check of the type and not
    // only from a lookup.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(releaseError(event), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
}

struct NameRow {
    const char* name;
    std::u16string mutexName;
};

const std::u16string kLongName(MAX_PATH, u'L');
// Differs from kLongName in the last character alone. Linux file systems commonly allow 255 bytes
// in a file name, so 260 characters do not fit as they are, and simply cutting them off would make
// both names one object.
const std::u16string kLongNameOtherEnd = std::u16string(MAX_PATH - 1, u'L') + u'M';

// Names that are awkward as file names. The one with %002F would meet the one with a slash if
// slashes were escaped that way and the percent sign left alone. Those with dots must not lead out
// of the mutex folder.
const NameRow kNames[] = {
    {"Plain", u"OpenZolrNetworkDriver"},
    {"Backslash", u"Zolr\\Network"},
    {"Slash", u"Zolr/Network"},
    {"EscapeOfTheSlash", u"Zolr%002FNetwork"},
    {"DotDot", u".."},
    {"ClimbsOut", u"..\\..\\..\\etc\\passwd"},
    {"ClimbsOutWithSlashes", u"../../../tmp/owned"},
    {"Blanks", u"with blanks and\ttab"},
    {"NonAscii", u"Z\u00fcrich-\u65e5\u672c"},
    {"MaxPathLong", kLongName},
    {"MaxPathLongOtherEnd", kLongNameOtherEnd},
};

void PrintTo(const NameRow& row, std::ostream* out) { table_rows::printName(row, out); }

// Adds the parameter to the existing fixture, so every row runs in a machine root of its own.
class NamedMutexNameTest : public NamedMutexTest, public ::testing::WithParamInterface<NameRow> {};

TEST_P(NamedMutexNameTest, NameMapsToOneFileInsideTheMutexFolder) {
    Mutex mutex(GetParam().mutexName, false);
    ASSERT_NE(mutex.handle(), nullptr);
    EXPECT_EQ(mutex.error(), ERROR_SUCCESS);
    EXPECT_EQ(Mutex(GetParam().mutexName, false).error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    const std::string file = platform::NamedMutex::fileFor(GetParam().mutexName);
    // The text before the last slash must be the folder itself, so no slash of the mutex name may
    // survive as a subfolder.
    EXPECT_EQ(file.substr(0, file.rfind('/')), mutexFolder());
    EXPECT_TRUE(exists(file));
    // Still one file after the second creation above, which opened the same object again.
    EXPECT_EQ(filesIn(mutexFolder()).size(), 1u);
    EXPECT_EQ(filesIn(machine.root()).size(), 1u) << "only the objects folder is written";
}

INSTANTIATE_TEST_SUITE_P(Names, NamedMutexNameTest, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameRow>& row) { return row.param.name; });

TEST_F(NamedMutexTest, EveryNameOfTheTableIsADistinctObject) {
    // All stay open together. If two rows shared an object, the later one would report an existing
    // name and there would be fewer files than rows.
    std::vector<std::unique_ptr<Mutex>> all;
    for (const NameRow& row : kNames) {
        all.push_back(std::make_unique<Mutex>(row.mutexName, false));
        EXPECT_EQ(all.back()->error(), ERROR_SUCCESS) << row.name;
    }
    EXPECT_EQ(filesIn(mutexFolder()).size(), all.size());
}

class NamedMutexAcrossProcessesTest : public NamedMutexTest {};

TEST_F(NamedMutexAcrossProcessesTest, ExistsWhileAnotherProcessHoldsAHandleAndGrantsNoOwnership) {
    MachineChild holder;
    ASSERT_EQ(holder.ask("mutex-create Marker 1"), "created");
    Mutex mutex(u"Marker", true);
    ASSERT_NE(mutex.handle(), nullptr);
    EXPECT_EQ(mutex.error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(releaseError(mutex.handle()), ERROR_NOT_OWNER);
    // The helper owns the mutex since its creation, and asking for ownership above changed
    // nothing, so a wait without blocking must time out.
    EXPECT_EQ(mutex.wait(0), WAIT_TIMEOUT);
}

TEST_F(NamedMutexAcrossProcessesTest, ProcessSeesTheNameOfThisOne) {
    Mutex mutex(u"Ours", false);
    MachineChild other;
    EXPECT_EQ(other.ask("mutex-create Ours 1"), "existed");
    // 288 is ERROR_NOT_OWNER as the helper prints it. The helper asked for ownership with its 1
    // and did not get it, because the name existed.
    EXPECT_EQ(other.ask("mutex-release Ours"), "error 288");
    // Leaves the helper's handle as the last one, so its own close ends the name and its next
    // creation is a fresh one.
    mutex.close();
    EXPECT_EQ(other.ask("mutex-close Ours"), "ok");
    EXPECT_EQ(other.ask("mutex-create Ours 0"), "created");
}

TEST_F(NamedMutexAcrossProcessesTest, NameIsGoneOnceItsOnlyHolderIsKilled) {
    MachineChild holder;
    ASSERT_EQ(holder.ask("mutex-create Marker 1"), "created");
    // Returns once the process is gone, so the creation below cannot still meet the name of the
    // dying holder.
    holder.kill();
    Mutex mutex(u"Marker", true);
    EXPECT_EQ(mutex.error(), ERROR_SUCCESS);
    EXPECT_EQ(waitFromAnotherThread(mutex.handle()), WAIT_TIMEOUT) << "the new creation owns it";
}

TEST_F(NamedMutexAcrossProcessesTest, NameStaysWhileAnyProcessHoldsIt) {
    MachineChild first;
    MachineChild second;
    ASSERT_EQ(first.ask("mutex-create Marker 0"), "created");
    ASSERT_EQ(second.ask("mutex-create Marker 0"), "existed");
    first.kill();
    EXPECT_EQ(Mutex(u"Marker", false).error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The temporary of the line before is closed already, so this is the last handle and the name
    // must be free afterwards.
    EXPECT_EQ(second.ask("mutex-close Marker"), "ok");
    EXPECT_EQ(Mutex(u"Marker", false).error(), ERROR_SUCCESS);
}

TEST_F(NamedMutexAcrossProcessesTest, WaiterGetsAbandonedWhenTheOwnerIsKilled) {
    MachineChild owner;
    ASSERT_EQ(owner.ask("mutex-create Marker 1"), "created");
    Mutex mutex(u"Marker", false);
    const HANDLE handle = mutex.handle();
    // The kill may come before or after this thread begins to wait, and both orders must give the
    // same result. The second wait adds a level of ownership, hence the two releases.
    auto waiter = std::async(std::launch::async, [handle] {
        const DWORD result = WaitForSingleObject(handle, kGenerousWaitMs);
        const DWORD again = WaitForSingleObject(handle, 0);
        ReleaseMutex(handle);
        ReleaseMutex(handle);
        return std::make_pair(result, again);
    });
    owner.kill();
    const auto results = waiter.get();
    EXPECT_EQ(results.first, WAIT_ABANDONED);
    EXPECT_EQ(results.second, WAIT_OBJECT_0) << "recursion by the new owner is not abandoned again";
    EXPECT_EQ(mutex.wait(0), WAIT_OBJECT_0) << "released by the new owner, reported once";
    ReleaseMutex(handle);
}

TEST_F(NamedMutexAcrossProcessesTest, WaiterInAnotherProcessGetsAbandonedWhenTheOwnerClosesWhileOwning) {
    Mutex mutex(u"Marker", true);
    MachineChild waiter;
    ASSERT_EQ(waiter.ask("mutex-create Marker 0"), "existed");
    // Sent without reading the answer, because the helper stays in the wait until the close below;
    // asking would block this test instead.
    waiter.send("mutex-wait Marker 20000");
    // This thread goes on living, but closing the handle it owns the mutex through counts as
    // abandoning it for the waiter in the other process.
    mutex.close();
    EXPECT_EQ(waiter.answer(), "abandoned");
    EXPECT_EQ(waiter.ask("mutex-release Marker"), "ok");
}

TEST_F(NamedMutexAcrossProcessesTest, OwnershipPassesBetweenProcesses) {
    MachineChild other;
    ASSERT_EQ(other.ask("mutex-create Marker 1"), "created");
    Mutex mutex(u"Marker", false);
    EXPECT_EQ(mutex.wait(0), WAIT_TIMEOUT);
    EXPECT_EQ(other.ask("mutex-release Marker"), "ok");
    EXPECT_EQ(mutex.wait(kGenerousWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(other.ask("mutex-wait Marker 0"), "timeout");
    // Whether the helper is already waiting when the release comes or starts afterwards, it must
    // get the mutex, so no handshake is needed.
    other.send("mutex-wait Marker 20000");
    EXPECT_EQ(releaseError(mutex.handle()), ERROR_SUCCESS);
    EXPECT_EQ(other.answer(), "object");
}

TEST_F(NamedMutexAcrossProcessesTest, RealTimeWaitOnAMutexHeldElsewhereTimesOut) {
    constexpr DWORD kShortWaitMs = 50;
    MachineChild owner;
    ASSERT_EQ(owner.ask("mutex-create Marker 1"), "created");
    Mutex mutex(u"Marker", false);
    SetLastError(kPoison);
    EXPECT_EQ(mutex.wait(kShortWaitMs), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(NamedMutexAcrossProcessesTest, VirtualClockDecidesAFiniteWaitAtOnce) {
    constexpr std::uint64_t kStart = 1000;
    // Ten minutes, which the virtual clock only jumps over: it goes from 1000 to 601000 without
    // real waiting, and the wait is recorded as expired.
    constexpr DWORD kWaitMs = 600000;
    MachineChild owner;
    ASSERT_EQ(owner.ask("mutex-create Marker 1"), "created");
    Mutex mutex(u"Marker", false);
    platform::VirtualClock clock(kStart);
    UsingVirtualClock using_(clock);
    EXPECT_EQ(mutex.wait(kWaitMs), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(clock.now(), kStart + kWaitMs);
    EXPECT_EQ(clock.expiredWaits(), std::vector<DWORD>{kWaitMs});
    ASSERT_EQ(owner.ask("mutex-release Marker"), "ok");
    EXPECT_EQ(mutex.wait(kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(clock.now(), kStart + kWaitMs) << "a wait that succeeds takes no virtual time";
    ReleaseMutex(mutex.handle());
}

// Processes that create, own and close one name at the same time: if a last close and a new creation ever split the
// name into two objects, two processes would own "the" mutex at once.
TEST_F(NamedMutexAcrossProcessesTest, RacingCreationsAndClosesKeepOneObject) {
    constexpr int kProcesses = 6;
    constexpr int kIterations = 300;
    std::vector<std::unique_ptr<MachineChild>> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.push_back(std::make_unique<MachineChild>());
        // An answer shows that the helper is up and reading commands, so that the races start
        // close together and do not run one after another.
        ASSERT_EQ(children.back()->ask("ping"), "pong");
    }
    // All commands go out before any answer is read; asking one helper at a time would let each
    // finish its 300 rounds alone.
    for (auto& child : children) child->send("mutex-race Racing " + std::to_string(kIterations));
    for (auto& child : children) EXPECT_EQ(child->answer(), "ok");
    EXPECT_EQ(Mutex(u"Racing", false).error(), ERROR_SUCCESS) << "nobody holds the name any more";
}

}  // namespace
}  // namespace platform_testing
