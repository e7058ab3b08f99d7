#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/Win32.h"
#include "platform/internal/Clock.h"
#include "platform/testing/VirtualClock.h"
#include "TableRows.h"

namespace {

constexpr DWORD kPoison = 0xdeadbeef;
constexpr DWORD kShortWait = 20;
// A wait that a correct event ends at once; only a broken one runs into it.
constexpr DWORD kGenerousWait = 10000;

struct EventRow {
    const char* name;
    BOOL manualReset;
    BOOL initialState;
    DWORD firstWait;   // result of WaitForSingleObject(event, 0) right after creation
    DWORD secondWait;  // and of a second one
};

const EventRow kEvents[] = {
    {"ManualSignalled", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
    {"ManualUnsignalled", TRUE, FALSE, static_cast<DWORD>(WAIT_TIMEOUT), static_cast<DWORD>(WAIT_TIMEOUT)},
    {"AutoSignalled", FALSE, TRUE, WAIT_OBJECT_0, static_cast<DWORD>(WAIT_TIMEOUT)},
    {"AutoUnsignalled", FALSE, FALSE, static_cast<DWORD>(WAIT_TIMEOUT), static_cast<DWORD>(WAIT_TIMEOUT)},
};
void PrintTo(const EventRow& row, std::ostream* out) { table_rows::printName(row, out); }


class EventStateTest : public testing::TestWithParam<EventRow> {};

TEST_P(EventStateTest, WaitsAsCreated) {
    const EventRow& row = GetParam();
    SetLastError(kPoison);
    HANDLE event = CreateEventW(nullptr, row.manualReset, row.initialState, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(event, 0), row.firstWait);
    EXPECT_EQ(WaitForSingleObject(event, 0), row.secondWait);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), row.manualReset ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT));
    // A set on a signalled event changes nothing: an auto-reset one still lets a single wait through.
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), row.manualReset ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(CloseHandle(event));
}

INSTANTIATE_TEST_SUITE_P(Table, EventStateTest, testing::ValuesIn(kEvents),
                         [](const testing::TestParamInfo<EventRow>& info) { return std::string(info.param.name); });

TEST(Event, SetFromAnotherThreadEndsAWait) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread setter([event] { SetEvent(event); });
    EXPECT_EQ(WaitForSingleObject(event, kGenerousWait), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

TEST(Event, AutoResetLetsOneWaiterThroughPerSet) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> through{0};
    auto waiter = [&] {
        if (WaitForSingleObject(event, kGenerousWait) == WAIT_OBJECT_0) ++through;
    };
    std::thread first(waiter);
    std::thread second(waiter);
    SetEvent(event);
    // Whichever waiter did not get the first set must still be waiting: the second set lets it go.
    while (through.load() == 0) std::this_thread::yield();
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(event);
    first.join();
    second.join();
    EXPECT_EQ(through.load(), 2);
    CloseHandle(event);
}

TEST(Event, SetsAndWaitsPassedBackAndForthLoseNoWakeUp) {
    // Two threads hand a turn over through two auto-reset events; whether a set finds its waiter asleep or comes
    // first varies from round to round, and a set that reached no one would end the run in a time-out.
    constexpr int kRounds = 5000;
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> missed{0};
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (WaitForSingleObject(ping, kGenerousWait) != WAIT_OBJECT_0) {
                ++missed;
                return;
            }
            SetEvent(pong);
        }
    });
    int passed = 0;
    for (int i = 0; i < kRounds && missed.load() == 0; ++i) {
        SetEvent(ping);
        if (WaitForSingleObject(pong, kGenerousWait) != WAIT_OBJECT_0) break;
        ++passed;
    }
    if (passed != kRounds) SetEvent(ping);
    other.join();
    EXPECT_EQ(passed, kRounds);
    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(WaitForSingleObject(ping, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a set let two waits through";
    CloseHandle(ping);
    CloseHandle(pong);
}

TEST(Event, AManualResetSetEndsEveryWait) {
    constexpr int kRounds = 50;
    constexpr int kWaiters = 4;
    for (int round = 0; round < kRounds; ++round) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> through{0};
        std::vector<std::thread> waiters;
        for (int w = 0; w < kWaiters; ++w) {
            waiters.emplace_back([&] {
                if (WaitForSingleObject(event, kGenerousWait) == WAIT_OBJECT_0) ++through;
            });
        }
        if (round % 2 == 0) std::this_thread::yield();
        SetEvent(event);
        for (std::thread& waiter : waiters) waiter.join();
        ASSERT_EQ(through.load(), kWaiters) << "round " << round;
        CloseHandle(event);
    }
}

TEST(Event, TimesOutWhenNeverSet) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, kShortWait), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(event);
}

struct RefusalRow {
    const char* name;
    std::function<BOOL(HANDLE)> call;
};

const RefusalRow kRefusals[] = {
    {"SetEvent", [](HANDLE h) { return SetEvent(h); }},
    {"ResetEvent", [](HANDLE h) { return ResetEvent(h); }},
    {"CloseHandle", [](HANDLE h) { return CloseHandle(h); }},
    {"WaitForSingleObject", [](HANDLE h) { return static_cast<BOOL>(WaitForSingleObject(h, 0) != WAIT_FAILED); }},
    {"ReadFile",
     [](HANDLE h) {
         char byte = 0;
         DWORD count = 0;
         return ReadFile(h, &byte, 1, &count, nullptr);
     }},
    {"WriteFile",
     [](HANDLE h) {
         const char byte = 0;
         DWORD count = 0;
         return WriteFile(h, &byte, 1, &count, nullptr);
     }},
};
void PrintTo(const RefusalRow& row, std::ostream* out) { table_rows::printName(row, out); }


class InvalidHandleTest : public testing::TestWithParam<RefusalRow> {};

TEST_P(InvalidHandleTest, ClosedNullAndBogusHandlesAreRefused) {
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    for (HANDLE handle : {closed, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x4444)}) {
        SetLastError(kPoison);
        EXPECT_FALSE(GetParam().call(handle)) << handle;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << handle;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InvalidHandleTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

TEST(Event, NamedEventsAreNotImplemented) {
    SetLastError(kPoison);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Global\\x"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

TEST(LastError, IsPerThread) {
    SetLastError(11);
    DWORD seen = kPoison;
    std::thread other([&] {
        seen = GetLastError();
        SetLastError(22);
    });
    other.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 11u);
}

TEST(Process, IdIsThePid) { EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid())); }

// Installs a virtual clock for one test.
class VirtualClockTest : public testing::Test {
protected:
    static constexpr std::uint64_t kStart = 1000;
    void SetUp() override { platform::Clock::use(&clock_); }
    void TearDown() override { platform::Clock::use(nullptr); }
    platform::VirtualClock clock_{kStart};
};

TEST_F(VirtualClockTest, SleepsAdvanceAtOnceAndAreRecorded) {
    const auto before = std::chrono::steady_clock::now();
    Sleep(80000);
    Sleep(4000);
    Sleep(0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(GetTickCount(), kStart + 84000);
    EXPECT_EQ(clock_.sleeps(), (std::vector<DWORD>{80000, 4000, 0}));
    EXPECT_TRUE(clock_.expiredWaits().empty());
}

TEST_F(VirtualClockTest, AFiniteWaitThatIsNotReadyExpiresAtOnce) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 300000), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(GetTickCount(), kStart + 300000);
    EXPECT_EQ(clock_.expiredWaits(), std::vector<DWORD>{300000});
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 300000), WAIT_OBJECT_0);
    EXPECT_EQ(GetTickCount(), kStart + 300000) << "a wait that was ready took no time";
    EXPECT_TRUE(clock_.sleeps().empty());
    CloseHandle(event);
}

TEST_F(VirtualClockTest, AnInfiniteWaitStillWaitsForItsEvent) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread setter([event] { SetEvent(event); });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_TRUE(clock_.expiredWaits().empty());
    CloseHandle(event);
}

TEST(TickCount, WrapsAt32Bits) {
    platform::VirtualClock clock(0xFFFFFFFFull - 10);
    platform::Clock::use(&clock);
    const DWORD before = GetTickCount();
    Sleep(20);
    const DWORD after = GetTickCount();
    platform::Clock::use(nullptr);
    EXPECT_EQ(before, 0xFFFFFFF5u);
    EXPECT_EQ(after, 9u);
    EXPECT_EQ(static_cast<DWORD>(after - before), 20u);
}

TEST(RealClock, SleepLastsAtLeastItsTime) {
    const auto before = std::chrono::steady_clock::now();
    const DWORD tickBefore = GetTickCount();
    Sleep(kShortWait);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kShortWait));
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - tickBefore), kShortWait - 1);
}

}  // namespace
