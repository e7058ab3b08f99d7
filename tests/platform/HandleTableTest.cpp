#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Win32.h"
#include "platform/internal/HandleTable.h"

namespace {

using platform::HandleTable;

constexpr DWORD kPoison = 0xdeadbeef;

// Set when a watched object is destroyed; shared, since an inert object may outlive its test in a thread's cache.
using Destroyed = std::shared_ptr<std::atomic<bool>>;

Destroyed notYet() { return std::make_shared<std::atomic<bool>>(false); }

// An object that tells when it is destroyed; an inert one may stay in a thread's lookup cache after its close.
class Watched : public platform::KernelObject {
public:
    Watched(Destroyed destroyed, bool inert) : destroyed_(std::move(destroyed)), inert_(inert) {}
    ~Watched() override { *destroyed_ = true; }
    bool inertAfterClose() const override { return inert_; }

private:
    const Destroyed destroyed_;
    const bool inert_;
};

HANDLE insertWatched(const Destroyed& destroyed, bool inert) {
    return HandleTable::insert(std::make_shared<Watched>(destroyed, inert));
}

// A handle whose first lookup goes through the table, which lets go of what the thread's cache keeps of closed
// handles. Made while the handles under test are open, so that it takes a place of its own in the table.
class FreshHandle {
public:
    FreshHandle() : handle_(insertWatched(notYet(), true)) {}
    ~FreshHandle() { HandleTable::close(handle_); }
    FreshHandle(const FreshHandle&) = delete;
    FreshHandle& operator=(const FreshHandle&) = delete;
    void lookUp() const { EXPECT_TRUE(HandleTable::findHeld<Watched>(handle_)); }

private:
    HANDLE handle_;
};

TEST(HandleTable, AClosedHandleStaysInvalidWhenItsPlaceIsReused) {
    HANDLE first = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(first));
    HANDLE second = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % 4, 0u) << "Windows handles are multiples of 4";
    SetLastError(kPoison);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(second));
}

TEST(HandleTable, AHandleClosedOnAnotherThreadIsGoneForAThreadThatUsedIt) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    std::thread([event] { EXPECT_TRUE(CloseHandle(event)); }).join();
    SetLastError(kPoison);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(HandleTable, LookupsDoNotKeepAClosedObjectAlive) {
    const Destroyed destroyed = notYet();
    HANDLE handle = insertWatched(destroyed, false);
    ASSERT_NE(handle, nullptr);
    std::thread([handle] { EXPECT_TRUE(HandleTable::findHeld<Watched>(handle)); }).join();
    EXPECT_NE(HandleTable::find(handle), nullptr);
    EXPECT_TRUE(HandleTable::findHeld<Watched>(handle));
    EXPECT_TRUE(HandleTable::close(handle));
    EXPECT_TRUE(*destroyed) << "the object outlived its only handle";
    EXPECT_EQ(HandleTable::find(handle), nullptr);
}

TEST(HandleTable, AThreadLetsGoOfAClosedInertObjectAtItsNextLookupThroughTheTable) {
    const Destroyed destroyed = notYet();
    HANDLE handle = insertWatched(destroyed, true);
    const FreshHandle fresh;
    EXPECT_TRUE(HandleTable::findHeld<Watched>(handle));
    EXPECT_TRUE(HandleTable::findHeld<Watched>(handle));
    EXPECT_TRUE(HandleTable::close(handle));
    EXPECT_FALSE(HandleTable::findHeld<Watched>(handle)) << "a closed handle is refused while its object is cached";
    fresh.lookUp();
    EXPECT_TRUE(*destroyed) << "the thread's cache kept a closed object";
}

TEST(HandleTable, ObjectsOnLoanOutliveACloseOnAnotherThread) {
    // More handles than the thread's cache has entries, all on loan at once: an entry on loan must never be
    // replaced, since that could destroy an object that a call is using.
    constexpr int kHandles = 9;
    std::vector<Destroyed> destroyed;
    std::vector<HANDLE> handles;
    std::vector<HandleTable::Held<Watched>> loans;
    const FreshHandle first;
    const FreshHandle second;
    for (int i = 0; i < kHandles; ++i) {
        destroyed.push_back(notYet());
        handles.push_back(insertWatched(destroyed.back(), true));
        loans.push_back(HandleTable::findHeld<Watched>(handles.back()));
        ASSERT_TRUE(loans.back());
    }
    std::thread([&handles] {
        for (HANDLE handle : handles) EXPECT_TRUE(HandleTable::close(handle));
    }).join();
    first.lookUp();
    for (int i = 0; i < kHandles; ++i) {
        EXPECT_FALSE(*destroyed[i]) << "object " << i << " was destroyed while on loan";
        EXPECT_FALSE(HandleTable::findHeld<Watched>(handles[i])) << "handle " << i << " is closed";
    }
    loans.clear();
    second.lookUp();
    for (int i = 0; i < kHandles; ++i) EXPECT_TRUE(*destroyed[i]) << "object " << i << " outlived its close";
}

TEST(HandleTable, ALoanOfTheWrongKindFindsNothing) {
    const Destroyed destroyed = notYet();
    HANDLE handle = insertWatched(destroyed, true);
    EXPECT_TRUE(HandleTable::findHeld<Watched>(handle));
    EXPECT_FALSE(HandleTable::findHeld<platform::Event>(handle));
    EXPECT_FALSE(HandleTable::findHeld<platform::IoObject>(handle));
    EXPECT_TRUE(HandleTable::close(handle));
}

}  // namespace
