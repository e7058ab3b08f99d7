#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Win32.h"
#include "platform/internal/Event.h"
#include "platform/internal/HandleTable.h"
#include "platform/internal/IoObject.h"

namespace {

using platform::HandleTable;

constexpr DWORD kPoison = 0xdeadbeef;

using Destroyed = std::shared_ptr<std::atomic<bool>>;

Destroyed notYet() { return std::make_shared<std::atomic<bool>>(false); }

// An object that tells when it is destroyed.
class Watched : public platform::KernelObject {
public:
    explicit Watched(Destroyed destroyed) : destroyed_(std::move(destroyed)) {}
    ~Watched() override { *destroyed_ = true; }

private:
    const Destroyed destroyed_;
};

HANDLE insertWatched(const Destroyed& destroyed) { return HandleTable::insert(std::make_shared<Watched>(destroyed)); }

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
    HANDLE handle = insertWatched(destroyed);
    ASSERT_NE(handle, nullptr);
    std::thread([handle] { EXPECT_TRUE(HandleTable::findAs<Watched>(handle)); }).join();
    EXPECT_TRUE(HandleTable::findAs<Watched>(handle));
    EXPECT_TRUE(HandleTable::close(handle));
    EXPECT_TRUE(*destroyed) << "the object outlived its only handle";
    EXPECT_EQ(HandleTable::find(handle), nullptr);
}

TEST(HandleTable, AnObjectFoundOutlivesACloseOnAnotherThread) {
    const Destroyed destroyed = notYet();
    HANDLE handle = insertWatched(destroyed);
    std::shared_ptr<Watched> held = HandleTable::findAs<Watched>(handle);
    ASSERT_TRUE(held);
    std::thread([handle] { EXPECT_TRUE(HandleTable::close(handle)); }).join();
    EXPECT_FALSE(*destroyed) << "destroyed while a call still held it";
    EXPECT_FALSE(HandleTable::find(handle));
    held.reset();
    EXPECT_TRUE(*destroyed);
}

TEST(HandleTable, ALookupOfTheWrongKindFindsNothing) {
    HANDLE handle = insertWatched(notYet());
    EXPECT_TRUE(HandleTable::findAs<Watched>(handle));
    EXPECT_FALSE(HandleTable::findAs<platform::Event>(handle));
    EXPECT_FALSE(HandleTable::findAs<platform::IoObject>(handle));
    EXPECT_FALSE(HandleTable::findIoObject(handle));
    EXPECT_FALSE(HandleTable::findEvent(handle));
    EXPECT_TRUE(HandleTable::close(handle));
}

TEST(HandleTable, AnEventIsFoundAsAnEventOnlyWhileItsHandleIsOpen) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const std::shared_ptr<platform::Event> found = HandleTable::findEvent(event);
    ASSERT_TRUE(found);
    found->set();
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the lookup found another object";
    EXPECT_FALSE(HandleTable::findIoObject(event));
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(HandleTable::findEvent(event));
}

TEST(HandleTable, LookupsRacingClosesFindTheirOwnObjectOrNothing) {
    // Threads open, look up and close handles at once: a lookup of a closed handle never finds another's object.
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < kRounds; ++i) {
                auto object = std::make_shared<Watched>(notYet());
                HANDLE handle = HandleTable::insert(object);
                if (HandleTable::find(handle) != object) ++wrong;
                HandleTable::close(handle);
                if (HandleTable::find(handle) != nullptr) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
