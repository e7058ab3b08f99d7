/*
 * Checks the handle table from both sides: through the Win32 calls that create, wait on and close
 * events, and through HandleTable itself with objects that report their own destruction. Early
 * tests pin down what a closed handle means, who keeps an object alive and how lookups by kind
 * behave. Later ones cover events that are handed out again after a close, where the object may be
 * the same but the handle must differ. Two tests race threads against closes and count mismatches
 * in atomics, which are judged after all threads have joined.
 */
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
#include "TableRows.h"

namespace {

using platform::HandleTable;

// Stored as the last error before a call that should fail, so a code left by an earlier call
// cannot pass for the one expected.
constexpr DWORD kPoison = 0xdeadbeef;

using Destroyed = std::shared_ptr<std::atomic<bool>>;

// A fresh flag per call, shared between test and object so that it can still be read once the
// object is gone.
Destroyed notYet() { return std::make_shared<std::atomic<bool>>(false); }

// An object that tells when it is destroyed.
class Watched : public platform::KernelObject {
public:
    explicit Watched(Destroyed destroyed) : destroyed_(std::move(destroyed)) {}
    ~Watched() override { *destroyed_ = true; }

private:
    const Destroyed destroyed_;
};

// The caller gets only the handle and keeps no reference to the object, so the flag shows what the
// table's own reference does.
HANDLE insertWatched(const Destroyed& destroyed) { return HandleTable::insert(std::make_shared<Watched>(destroyed)); }

TEST(HandleTable, AClosedHandleStaysInvalidWhenItsPlaceIsReused) {
    // Both events start signalled, so a stale handle that reached the second one would make the
    // wait below succeed instead of fail.
    HANDLE first = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(first));
    HANDLE second = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % 4, 0u) << "Windows handles are multiples of 4";
    SetLastError(kPoison);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A second close of the old handle must fail and also leave the newcomer open, which the next
    // wait confirms.
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(second));
}

TEST(HandleTable, AHandleClosedOnAnotherThreadIsGoneForAThreadThatUsedIt) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // This thread uses the handle first, so anything it remembered from that lookup would show up
    // as a successful wait after the close.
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
    // Looks the object up on two threads. Both results are temporaries that die before the close,
    // so a reference left behind by a lookup would keep the flag false.
    std::thread([handle] { EXPECT_TRUE(HandleTable::findAs<Watched>(handle)); }).join();
    EXPECT_TRUE(HandleTable::findAs<Watched>(handle));
    EXPECT_TRUE(HandleTable::close(handle));
    // Read straight after the close: the object has to be destroyed within that call, not at some
    // later point.
    EXPECT_TRUE(*destroyed) << "the object outlived its only handle";
    EXPECT_EQ(HandleTable::find(handle), nullptr);
}

TEST(HandleTable, AnObjectFoundOutlivesACloseOnAnotherThread) {
    const Destroyed destroyed = notYet();
    HANDLE handle = insertWatched(destroyed);
    // With this reference held, the close takes away the handle but not the object. The reset
    // further down drops the last reference, and the destructor runs there.
    std::shared_ptr<Watched> held = HandleTable::findAs<Watched>(handle);
    ASSERT_TRUE(held);
    std::thread([handle] { EXPECT_TRUE(HandleTable::close(handle)); }).join();
    EXPECT_FALSE(*destroyed) << "destroyed while a call still held it";
    EXPECT_FALSE(HandleTable::find(handle));
    held.reset();
    EXPECT_TRUE(*destroyed);
}

// Watched derives directly from KernelObject, so it is neither an Event nor an IoObject. Asking
// for those must give an empty pointer, and the final close shows that the handle itself was valid
// throughout.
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
    // Set through the pointer, seen through the handle: the event began unsignalled, so the wait
    // succeeds only if both lead to one object.
    found->set();
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the lookup found another object";
    EXPECT_FALSE(HandleTable::findIoObject(event));
    EXPECT_TRUE(CloseHandle(event));
    // The object is still alive through found, so an empty result here can only come from the
    // closed handle.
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
                // The local reference keeps this object alive for the whole round, so no other
                // thread's object can share its address when the two are compared.
                auto object = std::make_shared<Watched>(notYet());
                HANDLE handle = HandleTable::insert(object);
                if (HandleTable::find(handle) != object) ++wrong;
                HandleTable::close(handle);
                // Another thread may have taken the freed place by now; the old handle must still
                // give null, not that thread's object.
                if (HandleTable::find(handle) != nullptr) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The event behind a handle, for telling whether two handles name one object.
platform::Event* objectOf(HANDLE event) { return HandleTable::findEvent(event).get(); }

// One kind and starting state for the new event. The name becomes the test's suffix, so it must be
// unique and alphanumeric.
struct RenewRow {
    const char* name;
    BOOL manualReset;
    BOOL initialState;
};

const RenewRow kRenewals[] = {
    {"ManualSignalled", TRUE, TRUE},
    {"ManualUnsignalled", TRUE, FALSE},
    {"AutoSignalled", FALSE, TRUE},
    {"AutoUnsignalled", FALSE, FALSE},
};
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the row type's
// namespace.
void PrintTo(const RenewRow& row, std::ostream* out) { table_rows::printName(row, out); }


class EventReuseTest : public testing::TestWithParam<RenewRow> {};

// An event closed on this thread with nothing else holding it is the next event this thread creates: made as new,
// whatever its old kind and state, under a handle of its own, while the old handle names nothing.
TEST_P(EventReuseTest, AClosedEventComesBackAsANewOne) {
    const RenewRow& row = GetParam();
    // Each row runs after an old event of either kind, so the four rows cover eight changes from
    // old to new.
    for (BOOL oldManualReset : {TRUE, FALSE}) {
        // Created in the opposite state and then set, the old event is always signalled at its
        // close. A signal carried over would show in the rows that start unsignalled.
        HANDLE old = CreateEventW(nullptr, oldManualReset, !row.initialState, nullptr);
        ASSERT_NE(old, nullptr);
        ASSERT_TRUE(SetEvent(old));
        // A raw pointer on purpose: a shared one would hold the event past its close and prevent
        // its reuse. It is compared, never dereferenced.
        platform::Event* const object = objectOf(old);
        ASSERT_TRUE(CloseHandle(old));

        HANDLE renewed = CreateEventW(nullptr, row.manualReset, row.initialState, nullptr);
        ASSERT_NE(renewed, nullptr);
        EXPECT_NE(renewed, old);
        EXPECT_EQ(objectOf(renewed), object) << "the closed event was not handed out again";
        const DWORD signalled = row.initialState ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT);
        EXPECT_EQ(WaitForSingleObject(renewed, 0), signalled);
        // The first wait uses up an auto-reset signal. AutoSignalled gives WAIT_OBJECT_0 and then
        // WAIT_TIMEOUT, while ManualSignalled gives WAIT_OBJECT_0 twice.
        EXPECT_EQ(WaitForSingleObject(renewed, 0),
                  row.manualReset ? signalled : static_cast<DWORD>(WAIT_TIMEOUT));
        for (int i = 0; i < 2; ++i) {
            SetLastError(kPoison);
            EXPECT_FALSE(i == 0 ? SetEvent(old) : ResetEvent(old));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        }
        SetLastError(kPoison);
        EXPECT_EQ(WaitForSingleObject(old, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(CloseHandle(old));
        // The stale handle's calls left the new event as it was.
        EXPECT_EQ(WaitForSingleObject(renewed, 0),
                  row.manualReset ? signalled : static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_TRUE(SetEvent(renewed));
        EXPECT_EQ(WaitForSingleObject(renewed, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(renewed));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EventReuseTest, testing::ValuesIn(kRenewals),
                         [](const testing::TestParamInfo<RenewRow>& info) { return std::string(info.param.name); });

TEST(HandleTable, AnEventStillHeldAtItsCloseIsNotHandedOutAgain) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // This reference must be taken before the close. It also keeps the address occupied, so a
    // differing pointer below proves a different event.
    const std::shared_ptr<platform::Event> held = HandleTable::findEvent(event);
    ASSERT_TRUE(held);
    ASSERT_TRUE(CloseHandle(event));
    HANDLE next = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(objectOf(next), held.get());
    // What the holder does to its event reaches no other.
    held->set();
    EXPECT_EQ(WaitForSingleObject(next, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(CloseHandle(next));
}

TEST(HandleTable, EventCallsRacingClosesReachTheirOwnEventOrNothing) {
    // One thread creates, publishes and closes events, then checks that the next event it makes (often the same
    // object again) starts unsignalled; others set, wait on and reset whatever handle was published last.
    constexpr int kRacers = 3;
    constexpr int kRounds = 3000;
    // Never set back to null, so between rounds the racers keep calling with a handle that is
    // already closed.
    std::atomic<HANDLE> published{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> reachedOpen{0};
    std::atomic<int> reachedClosed{0};
    std::vector<std::thread> racers;
    for (int t = 0; t < kRacers; ++t) {
        // The index is captured by value because the loop changes it while earlier threads are
        // running.
        racers.emplace_back([&, t] {
            while (!stop.load()) {
                HANDLE handle = published.load();
                if (handle == nullptr) {
                    std::this_thread::yield();
                    continue;
                }
                SetLastError(kPoison);
                BOOL result = TRUE;
                switch (t) {
                    case 0:
                        result = SetEvent(handle);
                        break;
                    case 1:
                        // A timeout counts as success, since the call did reach an event; only
                        // WAIT_FAILED means that the handle was refused.
                        result = WaitForSingleObject(handle, 0) != WAIT_FAILED;
                        break;
                    default:
                        result = ResetEvent(handle);
                        break;
                }
                // The last error belongs to the calling thread, so other racers cannot disturb
                // this check.
                if (!result && GetLastError() != ERROR_INVALID_HANDLE) ++wrong;
                ++(result ? reachedOpen : reachedClosed);
                // Between calls the racer gives way, so on a busy machine it does not hold back the thread it races.
                std::this_thread::yield();
            }
        });
    }
    int stale = 0;
    for (int i = 0; i < kRounds; ++i) {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        published.store(event);
        // Yields 0 to 7 times, for example twice when i is 10, to move the close to different
        // points of the racers' calls.
        for (int spin = 0; spin < i % 8; ++spin) std::this_thread::yield();
        ASSERT_TRUE(CloseHandle(event));
        HANDLE next = CreateEventW(nullptr, i % 2 == 0, FALSE, nullptr);
        // This handle is never published, so a signal here means that a call on a closed handle,
        // or the old state, reached the new event.
        if (WaitForSingleObject(next, 0) != static_cast<DWORD>(WAIT_TIMEOUT)) ++stale;
        ASSERT_TRUE(CloseHandle(next));
    }
    stop.store(true);
    for (std::thread& racer : racers) racer.join();
    EXPECT_EQ(stale, 0) << "a new event started signalled";
    EXPECT_EQ(wrong.load(), 0) << "a call failed for another reason than a closed handle";
    // The racers met handles both open and already closed, so the calls did race the closes.
    EXPECT_GT(reachedOpen.load(), 0);
    // Without a call on each side of a close, the zero counts above would prove nothing.
    EXPECT_GT(reachedClosed.load(), 0);
}

}  // namespace
