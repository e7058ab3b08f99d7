#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/internal/Device.h"
#include "platform/internal/IoObject.h"

namespace platform {

class Event;

// A CreateFileW of a device: the driver's per-handle file and the requests issued on it.
class DeviceHandle : public IoObject {
public:
    DeviceHandle(std::shared_ptr<DeviceFile> file, bool overlapped)
        : IoObject(true), file_(std::move(file)), overlapped_(overlapped) {}

    BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    BOOL control(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize, DWORD* done,
                 OVERLAPPED* overlapped) override;
    BOOL cancelCallerRequests() override;
    void waitUntilFinished(const OVERLAPPED* overlapped) override;
    // Cancels every request still running on the handle, whichever thread issued it, then closes the driver's file
    // once every read, write and control call on the handle has returned.
    void closing() override;

private:
    // Hands the request to the driver, then waits for it or reports it pending.
    BOOL issue(IoRequest::Parameters& parameters, DWORD* done, OVERLAPPED* overlapped);
    // Records a request that may outlive the call, so that CancelIo and a close find it; false once closing.
    bool record(const std::shared_ptr<IoRequest>& request);
    // Reports a request finished inside the call as a finished request would: the OVERLAPPED, its event, the result.
    static BOOL finishedAtOnce(const DeviceFile::Completion& completion, OVERLAPPED* overlapped, Event* event,
                               DWORD* done);
    void dispatch(const std::shared_ptr<IoRequest>& request);
    void cancel(const std::vector<std::shared_ptr<IoRequest>>& requests);
    static BOOL outcome(DWORD error, DWORD bytes, DWORD* done);

    const std::shared_ptr<DeviceFile> file_;
    const bool overlapped_;

    std::mutex mutex_;
    std::vector<std::shared_ptr<IoRequest>> requests_;  // under mutex_
    bool closed_ = false;                               // under mutex_: closing() has begun
};

}  // namespace platform
