#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Device.h"
#include "platform/internal/CallDepth.h"
#include "platform/internal/IoObject.h"

namespace platform {

class Event;

// A CreateFileW of a device: the driver's per-handle file and the requests issued on it.
class DeviceHandle : public IoObject, public std::enable_shared_from_this<DeviceHandle> {
public:
    DeviceHandle(std::shared_ptr<DeviceFile> file, bool overlapped) : file_(std::move(file)), overlapped_(overlapped) {}

    BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    BOOL control(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize, DWORD* done,
                 OVERLAPPED* overlapped) override;
    BOOL cancelCallerRequests() override;
    void waitUntilFinished(const OVERLAPPED* overlapped) override;
    // Cancels every request still running on the handle, whichever thread issued it, then closes the driver's file.
    void closing() override;
    bool inertAfterClose() const override { return true; }
    // The waiting thread of an event does the driver's wait for request (see DeviceFile::waitOnCaller); true when the
    // request has finished or the driver waited, false when the handle is closing or the driver cannot.
    bool driveOnCaller(const std::shared_ptr<IoRequest>& request, int wakeFd, DWORD milliseconds);
    // Nobody drives request's event any more (see DeviceFile::undriven).
    void undriven(const std::shared_ptr<IoRequest>& request);

private:
    // Takes the caller's parameters, and completes them with the OVERLAPPED's offset. Folded into read, write and
    // control, as is completedNow into issue, since both are on the stack while the driver makes its system call.
    PLATFORM_FLAT BOOL issue(IoRequest::Parameters& parameters, DWORD* done, OVERLAPPED* overlapped);
    // Adds the request unless the handle is closing; counts the driver call that is about to start.
    bool enter(const std::shared_ptr<IoRequest>& request);
    void leave();
    // Counts a driver call unless the handle is closing, without recording a request.
    bool enterDirect();
    // The driver's completeNow for a read or write; true when it finished the call (the result is then reported).
    PLATFORM_FLAT bool completedNow(const IoRequest::Parameters& parameters, OVERLAPPED* overlapped, Event* event,
                                    DWORD* done, BOOL* result);
    void dispatch(const std::shared_ptr<IoRequest>& request);
    void cancel(const std::vector<std::shared_ptr<IoRequest>>& requests);
    static BOOL outcome(DWORD error, DWORD bytes, DWORD* done);

    const std::shared_ptr<DeviceFile> file_;
    const bool overlapped_;

    // The calls into the driver under way, times kCallUnit, plus kClosed once the handle is closing: one atomic
    // word, so a read or write that completes at once enters and leaves without the mutex.
    static constexpr std::uint32_t kClosed = 1;
    static constexpr std::uint32_t kCallUnit = 2;
    bool closedNow() const { return (calls_.load(std::memory_order_acquire) & kClosed) != 0; }

    std::mutex mutex_;  // guards requests_; taken by the last leave() of a closing handle before it wakes closing()
    std::condition_variable idle_;
    std::vector<std::shared_ptr<IoRequest>> requests_;
    std::atomic<std::uint32_t> calls_{0};
};

}  // namespace platform
