// A wait for the event of a pending read that the device lets the waiting thread serve: every way the request or the
// event can move on must still end the wait, exactly as a wait on a plain event would end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "TestDevice.h"
#include "platform/Win32.h"

namespace {

using platform_testing::Frame;
using platform_testing::ScopedTestDevice;
using platform_testing::TestDevice;

constexpr DWORD kReadSize = 64;
constexpr DWORD kWaitLimitMs = 10000;
constexpr DWORD kShortWaitMs = 30;
constexpr auto kHandOverDelay = std::chrono::milliseconds(20);

const Frame kFrame = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00, 0x45};

// What the waiting thread sees once the other thread has acted.
struct Outcome {
    DWORD wait;       // WaitForSingleObject's answer
    bool pending;     // the request still runs afterwards
    DWORD error;      // GetOverlappedResult's error once the request has finished (ERROR_SUCCESS: it succeeded)
    bool servedHere;  // the frame was served on the waiting thread
};

struct Peer {
    TestDevice* device;
    HANDLE handle;
    HANDLE event;
};

struct DrivenRow {
    const char* name;
    DWORD waitMs;
    // Runs on another thread after the waiting thread has started its wait; null does nothing.
    std::function<void(const Peer&)> act;
    bool closesHandle;
    Outcome expected;
};

const DrivenRow kRows[] = {
    {"AFrameIsServedOnTheWaitingThread", kWaitLimitMs, [](const Peer& peer) { peer.device->deliver(kFrame); }, false,
     {WAIT_OBJECT_0, false, ERROR_SUCCESS, true}},
    {"NothingComingTimesOutAndLeavesTheReadPending", kShortWaitMs, nullptr, false,
     {WAIT_TIMEOUT, true, ERROR_OPERATION_ABORTED, false}},
    {"SetEventByAnotherThreadEndsTheWait", kWaitLimitMs, [](const Peer& peer) { SetEvent(peer.event); }, false,
     {WAIT_OBJECT_0, true, ERROR_OPERATION_ABORTED, false}},
    {"ClosingTheHandleEndsTheWaitWithTheReadAborted", kWaitLimitMs,
     [](const Peer& peer) { CloseHandle(peer.handle); }, true, {WAIT_OBJECT_0, false, ERROR_OPERATION_ABORTED, false}},
    {"ACompletionOnAnotherThreadEndsTheWait", kWaitLimitMs,
     [](const Peer& peer) {
         const auto request = peer.device->takePendingRead();
         if (request && request->claim()) {
             std::memcpy(request->output(), kFrame.data(), kFrame.size());
             request->complete(ERROR_SUCCESS, static_cast<DWORD>(kFrame.size()));
         }
     },
     false, {WAIT_OBJECT_0, false, ERROR_SUCCESS, false}},
};

class DrivenWaitTest : public testing::TestWithParam<DrivenRow> {};

TEST_P(DrivenWaitTest, EndsAsAWaitOnTheEventWould) {
    const DrivenRow& row = GetParam();
    ScopedTestDevice device(u"TestDriven" + std::u16string(row.name, row.name + std::strlen(row.name)));
    device->serveOnWaitingThread();
    HANDLE handle = CreateFileW(device.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(overlapped.hEvent, nullptr);
    unsigned char buffer[kReadSize] = {};
    ASSERT_FALSE(ReadFile(handle, buffer, sizeof buffer, nullptr, &overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    const Peer peer{device.operator->(), handle, overlapped.hEvent};
    std::thread other([&row, peer] {
        std::this_thread::sleep_for(kHandOverDelay);
        if (row.act) row.act(peer);
    });
    const auto started = std::chrono::steady_clock::now();
    const DWORD waited = WaitForSingleObject(overlapped.hEvent, row.waitMs);
    const auto waitedFor = std::chrono::steady_clock::now() - started;
    const bool pending = overlapped.Internal == STATUS_PENDING;
    other.join();
    EXPECT_EQ(waited, row.expected.wait);
    // A wait that the other thread's act should end must not have run into its limit instead.
    if (row.expected.wait == WAIT_OBJECT_0) {
        EXPECT_LT(waitedFor, std::chrono::milliseconds(row.waitMs));
    }
    EXPECT_EQ(pending, row.expected.pending);

    if (pending) CancelIo(handle);
    DWORD count = 0;
    SetLastError(ERROR_SUCCESS);
    const BOOL succeeded = GetOverlappedResult(handle, &overlapped, &count, TRUE);
    EXPECT_EQ(succeeded ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError(), row.expected.error);
    if (row.expected.error == ERROR_SUCCESS) {
        EXPECT_EQ(Frame(buffer, buffer + count), kFrame);
    }
    EXPECT_EQ(device->servedOn() == std::this_thread::get_id(), row.expected.servedHere);
    if (row.closesHandle) {
        EXPECT_EQ(device->closed(), 1);
    } else {
        CloseHandle(handle);
    }
    CloseHandle(overlapped.hEvent);
}

INSTANTIATE_TEST_SUITE_P(Rows, DrivenWaitTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<DrivenRow>& info) { return std::string(info.param.name); });

}  // namespace
