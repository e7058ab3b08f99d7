#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "TestDevice.h"
#include "platform/Win32.h"
#include "TableRows.h"

namespace {

using platform_testing::Frame;
using platform_testing::ScopedTestDevice;

constexpr DWORD kPoison = 0xdeadbeef;
constexpr unsigned char kPoisonByte = 0x55;
constexpr DWORD kReadSize = 64;
constexpr DWORD kOverlappedFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED;
constexpr int kRaceRounds = 2000;
constexpr int kJitterSteps = 64;
constexpr int kJitterStep = 50;
constexpr int kLongestJitterStep = kJitterStep << 10;
constexpr std::chrono::seconds kRaceTimeLimit{30};
constexpr std::chrono::seconds kSettleLimit{10};
constexpr auto kHandOverDelay = std::chrono::milliseconds(20);

const Frame kFrame = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x08, 0x00, 0x45};

void poison(OVERLAPPED* overlapped) { std::memset(overlapped, kPoisonByte, sizeof *overlapped); }

bool untouched(const OVERLAPPED& overlapped) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&overlapped);
    for (std::size_t i = 0; i < sizeof overlapped; ++i) {
        if (bytes[i] != kPoisonByte) return false;
    }
    return true;
}

// Waits (bounded) until condition holds; for handing over between threads, not for timing.
template <typename Condition>
bool settle(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

static_assert(offsetof(OVERLAPPED, Internal) == 0, "Internal");
static_assert(offsetof(OVERLAPPED, InternalHigh) == 8, "InternalHigh");
static_assert(offsetof(OVERLAPPED, Offset) == 16, "Offset");
static_assert(offsetof(OVERLAPPED, OffsetHigh) == 20, "OffsetHigh");
static_assert(offsetof(OVERLAPPED, hEvent) == 24, "hEvent");
static_assert(sizeof(OVERLAPPED) == 32, "OVERLAPPED");

// One overlapped read request with its own event, as the library's time-out reads make them.
struct Request {
    OVERLAPPED overlapped;
    unsigned char buffer[kReadSize];
    DWORD count = kPoison;
    HANDLE event;

    explicit Request(bool withEvent = true) {
        poison(&overlapped);
        std::memset(buffer, kPoisonByte, sizeof buffer);
        event = withEvent ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
        overlapped.hEvent = event;
        overlapped.Offset = 0;
        overlapped.OffsetHigh = 0;
    }
    ~Request() {
        if (event) CloseHandle(event);
    }
    BOOL read(HANDLE device) { return ReadFile(device, buffer, sizeof buffer, &count, &overlapped); }
    bool signalled() { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
    Frame data(DWORD size) const { return Frame(buffer, buffer + size); }
};

class OverlappedIoTest : public testing::Test {
protected:
    HANDLE open(DWORD flags = kOverlappedFlags) {
        return CreateFileW(device_.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags,
                           INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        for (HANDLE handle : handles_) CloseHandle(handle);
    }
    HANDLE opened(DWORD flags = kOverlappedFlags) {
        HANDLE handle = open(flags);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        handles_.push_back(handle);
        return handle;
    }

    ScopedTestDevice device_{u"TestIo"};
    std::vector<HANDLE> handles_;
};

TEST_F(OverlappedIoTest, OpenSetsTheLastError) {
    SetLastError(kPoison);
    HANDLE handle = open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_EQ(device_->closed(), 1);
}

TEST_F(OverlappedIoTest, DeviceNamesIgnoreCase) {
    HANDLE handle = CreateFileW(u"\\\\.\\tESTio", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
}

struct OpenRow {
    const char* name;
    const char16_t* path;
    bool available;
    DWORD refusal;
    DWORD error;
};

const OpenRow kOpens[] = {
    {"Unregistered", u"\\\\.\\NoSuchDevice", true, 0, ERROR_FILE_NOT_FOUND},
    {"ServiceStopped", u"\\\\.\\TestIo", false, 0, ERROR_FILE_NOT_FOUND},
    {"DriverRefuses", u"\\\\.\\TestIo", true, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
};
void PrintTo(const OpenRow& row, std::ostream* out) { table_rows::printName(row, out); }


class DeviceOpenTest : public testing::TestWithParam<OpenRow> {};

TEST_P(DeviceOpenTest, FailsWithTheReason) {
    ScopedTestDevice device(u"TestIo");
    device->setAvailable(GetParam().available);
    device->refuseOpens(GetParam().refusal);
    SetLastError(kPoison);
    EXPECT_EQ(CreateFileW(GetParam().path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          kOverlappedFlags, INVALID_HANDLE_VALUE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceOpenTest, testing::ValuesIn(kOpens),
                         [](const testing::TestParamInfo<OpenRow>& info) { return std::string(info.param.name); });

TEST_F(OverlappedIoTest, ReadWithoutDataIsPending) {
    HANDLE device = opened();
    Request request;
    SetLastError(kPoison);
    EXPECT_FALSE(request.read(device));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(request.count, 0u);
    EXPECT_EQ(request.overlapped.Internal, STATUS_PENDING);
    EXPECT_EQ(request.overlapped.InternalHigh, 0u);
    EXPECT_FALSE(request.signalled());

    DWORD count = kPoison;
    SetLastError(kPoison);
    EXPECT_FALSE(GetOverlappedResult(device, &request.overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

    std::thread driver([this] { device_->deliver(kFrame); });
    driver.join();
    EXPECT_EQ(WaitForSingleObject(request.event, kSettleLimit.count() * 1000), WAIT_OBJECT_0);
    EXPECT_EQ(request.overlapped.Internal, STATUS_SUCCESS);
    EXPECT_EQ(request.overlapped.InternalHigh, kFrame.size());
    EXPECT_EQ(request.count, 0u) << "a later completion never writes the count of the call";
    EXPECT_TRUE(GetOverlappedResult(device, &request.overlapped, &count, FALSE));
    EXPECT_EQ(count, kFrame.size());
    EXPECT_EQ(request.data(count), kFrame);
}

TEST_F(OverlappedIoTest, ReadWithDataCompletesAtOnce) {
    HANDLE device = opened();
    device_->deliver(kFrame);
    Request request;
    EXPECT_TRUE(request.read(device));
    EXPECT_EQ(request.count, kFrame.size());
    EXPECT_EQ(request.overlapped.Internal, STATUS_SUCCESS);
    EXPECT_EQ(request.overlapped.InternalHigh, kFrame.size());
    EXPECT_TRUE(request.signalled());
    DWORD count = kPoison;
    EXPECT_TRUE(GetOverlappedResult(device, &request.overlapped, &count, FALSE));
    EXPECT_EQ(count, kFrame.size());
    EXPECT_EQ(request.data(count), kFrame);
}

TEST_F(OverlappedIoTest, ShortBufferReportsMoreData) {
    HANDLE device = opened();
    Request request;
    EXPECT_FALSE(ReadFile(device, request.buffer, 4, &request.count, &request.overlapped));
    device_->deliver(kFrame);
    DWORD count = kPoison;
    SetLastError(kPoison);
    EXPECT_FALSE(GetOverlappedResult(device, &request.overlapped, &count, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(request.data(4), Frame(kFrame.begin(), kFrame.begin() + 4));
}

struct WaitRow {
    const char* name;
    bool withEvent;
};

const WaitRow kWaits[] = {{"OnItsEvent", true}, {"WithoutEvent", false}};

void PrintTo(const WaitRow& row, std::ostream* out) { table_rows::printName(row, out); }

class ResultWaitTest : public OverlappedIoTest, public testing::WithParamInterface<WaitRow> {};

TEST_P(ResultWaitTest, WaitsForTheCompletion) {
    HANDLE device = opened();
    Request request(GetParam().withEvent);
    ASSERT_FALSE(request.read(device));
    std::thread driver([this] {
        std::this_thread::sleep_for(kHandOverDelay);
        device_->deliver(kFrame);
    });
    DWORD count = kPoison;
    EXPECT_TRUE(GetOverlappedResult(device, &request.overlapped, &count, TRUE));
    driver.join();
    EXPECT_EQ(count, kFrame.size());
    EXPECT_EQ(request.data(count), kFrame);
}

INSTANTIATE_TEST_SUITE_P(Table, ResultWaitTest, testing::ValuesIn(kWaits),
                         [](const testing::TestParamInfo<WaitRow>& info) { return std::string(info.param.name); });

TEST_F(OverlappedIoTest, CancelAbortsAndNothingTouchesTheRequestAfterwards) {
    HANDLE device = opened();
    Request request;
    ASSERT_FALSE(request.read(device));
    EXPECT_TRUE(CancelIo(device));
    EXPECT_EQ(request.overlapped.Internal, STATUS_CANCELLED);
    EXPECT_TRUE(request.signalled());
    DWORD count = kPoison;
    SetLastError(kPoison);
    EXPECT_FALSE(GetOverlappedResult(device, &request.overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(device_->cancelled(), 1);
    EXPECT_EQ(device_->pendingReads(), 0u);

    poison(&request.overlapped);
    std::memset(request.buffer, kPoisonByte, sizeof request.buffer);
    device_->deliver(kFrame);
    EXPECT_TRUE(untouched(request.overlapped));
    EXPECT_EQ(request.buffer[0], kPoisonByte);
    EXPECT_EQ(device_->queuedFrames(), 1u) << "the frame waits for the next read";
}

TEST_F(OverlappedIoTest, CancelLeavesOtherThreadsRequests) {
    HANDLE device = opened();
    Request request;
    ASSERT_FALSE(request.read(device));
    std::thread other([device] { EXPECT_TRUE(CancelIo(device)); });
    other.join();
    EXPECT_EQ(request.overlapped.Internal, STATUS_PENDING);
    EXPECT_EQ(device_->pendingReads(), 1u);
    EXPECT_TRUE(CancelIo(device));
    EXPECT_EQ(request.overlapped.Internal, STATUS_CANCELLED);
}

TEST_F(OverlappedIoTest, CancelLeavesRequestsOnOtherHandles) {
    HANDLE first = opened();
    HANDLE second = opened();
    Request request;
    ASSERT_FALSE(request.read(first));
    EXPECT_TRUE(CancelIo(second));
    EXPECT_EQ(request.overlapped.Internal, STATUS_PENDING);
    EXPECT_TRUE(CancelIo(first));
    EXPECT_EQ(request.overlapped.Internal, STATUS_CANCELLED);
}

TEST_F(OverlappedIoTest, CancelOfARequestBeingFilledReportsItsData) {
    HANDLE device = opened();
    Request request;
    ASSERT_FALSE(request.read(device));
    auto taken = device_->takePendingRead();
    ASSERT_TRUE(taken && taken->startFilling());
    std::thread driver([taken] {
        std::this_thread::sleep_for(kHandOverDelay);
        std::memcpy(taken->output(), kFrame.data(), kFrame.size());
        taken->complete(ERROR_SUCCESS, static_cast<DWORD>(kFrame.size()));
    });
    EXPECT_TRUE(CancelIo(device));
    EXPECT_EQ(request.overlapped.Internal, STATUS_SUCCESS) << "CancelIo returned before the request being filled finished";
    driver.join();
    DWORD count = kPoison;
    EXPECT_TRUE(GetOverlappedResult(device, &request.overlapped, &count, FALSE));
    EXPECT_EQ(request.data(count), kFrame);
    EXPECT_FALSE(taken->complete(ERROR_SUCCESS, 0)) << "a request finishes once";
}

// Runs deliver() on a thread of its own each time it is asked, as a driver's receive thread would.
class DeliveryThread {
public:
    explicit DeliveryThread(ScopedTestDevice& device)
        : thread_([this, &device] {
              for (int round = 1;; ++round) {
                  while (asked_.load() < round) {
                      if (stop_.load()) return;
                  }
                  device->deliver(kFrame);
                  done_.store(round);
              }
          }) {}
    ~DeliveryThread() {
        stop_.store(true);
        thread_.join();
    }
    void ask(int round) { asked_.store(round); }
    bool waitDone(int round) {
        return settle([&] { return done_.load() >= round; });
    }

private:
    std::atomic<int> asked_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A frame arriving on the driver's own thread while the caller cancels: every round ends either with the frame in
// the request or with the request aborted and the frame kept, and after CancelIo nothing writes the OVERLAPPED or
// signals its event.
TEST_F(OverlappedIoTest, CompletionRacingCancel) {
    HANDLE device = opened();
    int completed = 0;
    int aborted = 0;
    DeliveryThread driver(device_);
    const auto deadline = std::chrono::steady_clock::now() + kRaceTimeLimit;
    int jitterStep = kJitterStep;
    for (int round = 1; round <= kRaceRounds && std::chrono::steady_clock::now() < deadline; ++round) {
        // After each sweep of head starts that one side always won, the next sweep favours the other: the two
        // sides' speeds differ from build to build (a sanitizer slows one more than the other).
        if (round % kJitterSteps == 0) {
            if (completed == 0) jitterStep = std::min(jitterStep * 2, kLongestJitterStep);
            if (aborted == 0 && jitterStep > 1) jitterStep /= 2;
        }
        Request request;
        ASSERT_FALSE(request.read(device));
        driver.ask(round);
        // A varying head start for the delivery, so that both orders and the close calls in between all occur.
        for (volatile int spin = 0; spin < (round % kJitterSteps) * jitterStep; spin = spin + 1) {
        }
        ASSERT_TRUE(CancelIo(device));
        DWORD count = kPoison;
        const BOOL got = GetOverlappedResult(device, &request.overlapped, &count, FALSE);
        const DWORD error = got ? ERROR_SUCCESS : GetLastError();
        ASSERT_NE(error, static_cast<DWORD>(ERROR_IO_INCOMPLETE)) << "round " << round;
        poison(&request.overlapped);
        ResetEvent(request.event);
        const Frame seen = request.data(kFrame.size());
        ASSERT_TRUE(driver.waitDone(round));
        ASSERT_TRUE(untouched(request.overlapped)) << "round " << round;
        ASSERT_FALSE(request.signalled()) << "round " << round << ": the event was signalled after CancelIo";
        if (got) {
            ++completed;
            ASSERT_EQ(seen, kFrame) << "round " << round;
            ASSERT_EQ(device_->queuedFrames(), 0u);
        } else {
            ++aborted;
            ASSERT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED)) << "round " << round;
            ASSERT_EQ(device_->queuedFrames(), 1u) << "round " << round << ": the frame was lost";
            Request drain;
            ASSERT_TRUE(drain.read(device));
        }
    }
    EXPECT_GT(completed, 0) << "the delivery never won";
    EXPECT_GT(aborted, 0) << "the cancel never won";
    RecordProperty("completed", completed);
    RecordProperty("aborted", aborted);
}

TEST_F(OverlappedIoTest, CloseAbortsPendingRequestsThenClosesTheDriverFile) {
    HANDLE device = open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    Request request;
    ASSERT_FALSE(request.read(device));
    EXPECT_TRUE(CloseHandle(device));
    EXPECT_EQ(request.overlapped.Internal, STATUS_CANCELLED);
    EXPECT_TRUE(request.signalled());
    EXPECT_EQ(device_->cancelled(), 1);
    EXPECT_EQ(device_->closed(), 1);
    SetLastError(kPoison);
    EXPECT_FALSE(request.read(device));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

struct StartRow {
    const char* name;
    bool frameReady;    // the read finishes inside the call
    DWORD afterCall;    // WaitForSingleObject(event, 0) once ReadFile returned
};

const StartRow kStarts[] = {
    {"FinishedInsideTheCall", true, WAIT_OBJECT_0},
    {"Pending", false, static_cast<DWORD>(WAIT_TIMEOUT)},
};

void PrintTo(const StartRow& row, std::ostream* out) { table_rows::printName(row, out); }

class RequestEventTest : public OverlappedIoTest, public testing::WithParamInterface<StartRow> {};

// A manual-reset event signalled before the request: reset as the request starts, set once it has finished, and
// the OVERLAPPED filled in before the event says so, whichever way the request finishes.
TEST_P(RequestEventTest, IsResetAtTheStartAndSetAtTheEnd) {
    const StartRow& row = GetParam();
    if (row.frameReady) device_->alwaysReady(kFrame);
    HANDLE device = opened();
    Request request(false);
    request.event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    request.overlapped.hEvent = request.event;
    EXPECT_EQ(request.read(device), row.frameReady ? TRUE : FALSE);
    EXPECT_EQ(WaitForSingleObject(request.event, 0), row.afterCall);
    if (!row.frameReady) device_->deliver(kFrame);
    ASSERT_EQ(WaitForSingleObject(request.event, kSettleLimit.count() * 1000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(request.event, 0), WAIT_OBJECT_0) << "a manual-reset event stays signalled";
    EXPECT_EQ(request.overlapped.Internal, STATUS_SUCCESS);
    EXPECT_EQ(request.overlapped.InternalHigh, kFrame.size());
    DWORD count = kPoison;
    EXPECT_TRUE(GetOverlappedResult(device, &request.overlapped, &count, FALSE));
    EXPECT_EQ(request.data(count), kFrame);
}

INSTANTIATE_TEST_SUITE_P(Table, RequestEventTest, testing::ValuesIn(kStarts),
                         [](const testing::TestParamInfo<StartRow>& info) { return std::string(info.param.name); });

// The caller closes the event of a request still pending: the request keeps the event it was given, so the
// completion signals that one and never an event made since, even when the table hands closed events out again.
TEST_F(OverlappedIoTest, AnEventClosedUnderAPendingRequestIsNotHandedOutAgain) {
    HANDLE device = opened();
    Request request;
    ASSERT_FALSE(request.read(device));
    ASSERT_TRUE(CloseHandle(request.event));
    request.event = nullptr;
    HANDLE next = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(next, nullptr);
    device_->deliver(kFrame);
    EXPECT_EQ(request.overlapped.Internal, STATUS_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(next, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the completion set a newer event";
    EXPECT_TRUE(CloseHandle(next));
}

// The library's time-out reads on one handle while another thread closes it: each read either gets its frame or
// finds the handle gone, and the close waits for no read it cannot end.
TEST_F(OverlappedIoTest, TimeoutReadsRacingACloseOfTheirHandle) {
    constexpr int kRounds = 200;
    constexpr int kReaders = 2;
    constexpr int kMostReadsPerRound = 200;
    device_->alwaysReady(kFrame);
    std::atomic<int> wrong{0};
    for (int round = 0; round < kRounds; ++round) {
        HANDLE device = open();
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r) {
            readers.emplace_back([&wrong, device] {
                for (int i = 0; i < kMostReadsPerRound; ++i) {
                    Request request;
                    SetLastError(kPoison);
                    if (request.read(device)) {
                        if (request.count != kFrame.size() || !request.signalled()) ++wrong;
                        continue;
                    }
                    if (GetLastError() != ERROR_INVALID_HANDLE) ++wrong;
                    return;
                }
            });
        }
        for (int spin = 0; spin < round % 16; ++spin) std::this_thread::yield();
        EXPECT_TRUE(CloseHandle(device));
        for (std::thread& reader : readers) reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(device_->closed(), kRounds);
    EXPECT_EQ(device_->callsAfterClose(), 0) << "a read reached the driver's file after its close";
}

// Blocking reads that wait for frames that never come, on a handle another thread closes: the close ends their
// requests, waits for the calls to return and only then closes the driver's file.
TEST_F(OverlappedIoTest, BlockingReadsRacingACloseOfTheirHandle) {
    constexpr int kRounds = 100;
    constexpr int kReaders = 3;
    std::atomic<int> wrong{0};
    for (int round = 0; round < kRounds; ++round) {
        HANDLE device = open(FILE_ATTRIBUTE_NORMAL);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r) {
            readers.emplace_back([&wrong, device] {
                unsigned char buffer[kReadSize];
                DWORD count = kPoison;
                SetLastError(kPoison);
                if (ReadFile(device, buffer, sizeof buffer, &count, nullptr)) {
                    ++wrong;
                    return;
                }
                const DWORD error = GetLastError();
                if (error != ERROR_OPERATION_ABORTED && error != ERROR_INVALID_HANDLE) ++wrong;
            });
        }
        for (int spin = 0; spin < round % 16; ++spin) std::this_thread::yield();
        EXPECT_TRUE(CloseHandle(device));
        for (std::thread& reader : readers) reader.join();
    }
    EXPECT_EQ(wrong.load(), 0) << "a read ended otherwise than aborted or refused";
    EXPECT_EQ(device_->closed(), kRounds);
    EXPECT_EQ(device_->callsAfterClose(), 0) << "a read reached the driver's file after its close";
    // A read the close cancelled before the driver saw it reaches the driver finished, and stays so.
    while (const auto left = device_->takePendingRead()) EXPECT_TRUE(left->finished());
}

TEST_F(OverlappedIoTest, BlockingReadDoesNotHoldUpAWriteFromAnotherThread) {
    HANDLE device = opened(FILE_ATTRIBUTE_NORMAL);
    unsigned char buffer[kReadSize];
    DWORD count = kPoison;
    BOOL read = FALSE;
    std::thread reader([&] { read = ReadFile(device, buffer, sizeof buffer, &count, nullptr); });
    ASSERT_TRUE(settle([this] { return device_->pendingReads() == 1; }));
    DWORD written = kPoison;
    EXPECT_TRUE(WriteFile(device, kFrame.data(), static_cast<DWORD>(kFrame.size()), &written, nullptr));
    EXPECT_EQ(written, kFrame.size());
    EXPECT_EQ(device_->pendingReads(), 1u) << "the read is still blocked";
    device_->deliver(kFrame);
    reader.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(Frame(buffer, buffer + count), kFrame);
    EXPECT_EQ(device_->written(), std::vector<Frame>{kFrame});
}

TEST_F(OverlappedIoTest, BlockingHandleWithAnOverlappedStillBlocks) {
    HANDLE device = opened(FILE_ATTRIBUTE_NORMAL);
    Request request;
    BOOL read = FALSE;
    std::thread reader([&] { read = request.read(device); });
    ASSERT_TRUE(settle([this] { return device_->pendingReads() == 1; }));
    device_->deliver(kFrame);
    reader.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(request.count, kFrame.size());
    EXPECT_EQ(request.overlapped.InternalHigh, kFrame.size());
    EXPECT_TRUE(request.signalled());
}

TEST_F(OverlappedIoTest, ControlWithoutOverlappedCompletesBeforeReturning) {
    HANDLE device = opened();
    const unsigned char input[] = {1, 2, 3};
    unsigned char output[3] = {kPoisonByte, kPoisonByte, kPoisonByte};
    DWORD returned = kPoison;
    EXPECT_TRUE(DeviceIoControl(device, 0x12C810, const_cast<unsigned char*>(input), sizeof input, output,
                                sizeof output, &returned, nullptr));
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(Frame(output, output + 3), (Frame{3, 2, 1}));
}

TEST_F(OverlappedIoTest, OverlappedWriteCompletesAtOnce) {
    HANDLE device = opened();
    Request request;
    EXPECT_TRUE(WriteFile(device, kFrame.data(), static_cast<DWORD>(kFrame.size()), &request.count,
                          &request.overlapped));
    EXPECT_EQ(request.count, kFrame.size());
    EXPECT_TRUE(request.signalled());
    EXPECT_EQ(device_->written(), std::vector<Frame>{kFrame});
}

// A driver that implements nothing: the device refuses every request.
class BareDevice : public platform::Device {
public:
    std::shared_ptr<platform::DeviceFile> open(DWORD, DWORD, DWORD*) override {
        return std::make_shared<platform::DeviceFile>();
    }
};

TEST(BareDevice, RefusesRequestsWithInvalidFunction) {
    platform::DeviceRegistry::add(u"Bare", std::make_shared<BareDevice>());
    HANDLE device = CreateFileW(u"\\\\.\\Bare", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    unsigned char buffer[4];
    DWORD count = kPoison;
    SetLastError(kPoison);
    EXPECT_FALSE(ReadFile(device, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    SetLastError(kPoison);
    EXPECT_FALSE(WriteFile(device, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    SetLastError(kPoison);
    EXPECT_FALSE(DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(device);
    platform::DeviceRegistry::remove(u"Bare");
}

TEST_F(OverlappedIoTest, RequestsOnHandlesThatAreNotFilesAreRefused) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    unsigned char buffer[4];
    DWORD count = 0;
    for (HANDLE handle : {event, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        SetLastError(kPoison);
        EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(kPoison);
        EXPECT_FALSE(CancelIo(handle));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    CloseHandle(event);
}

TEST_F(OverlappedIoTest, AnOverlappedWithABadEventIsRefused) {
    HANDLE device = opened();
    Request request(false);
    request.overlapped.hEvent = reinterpret_cast<HANDLE>(0x4444);
    SetLastError(kPoison);
    EXPECT_FALSE(request.read(device));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(device_->pendingReads(), 0u);
}

}  // namespace
