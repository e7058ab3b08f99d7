#pragma once

#include <memory>

#include "platform/internal/IoObject.h"

namespace platform {

class Event;

// A CreateFileW of a host file. The descriptor is closed when the last call using it has returned, so CloseHandle
// on one thread never leaves another reading a reused descriptor.
class FileHandle : public IoObject {
public:
    FileHandle(int descriptor, bool overlapped) : descriptor_(descriptor), overlapped_(overlapped) {}
    ~FileHandle() override;

    BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
    BOOL control(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize, DWORD* done,
                 OVERLAPPED* overlapped) override;
    // File requests complete before the call returns, so there is never one to cancel or wait for.
    BOOL cancelCallerRequests() override { return TRUE; }
    void waitUntilFinished(const OVERLAPPED*) override {}

private:
    // Zeroes the count and finds the OVERLAPPED's event; false with the last error set for a request refused at once.
    bool prepare(OVERLAPPED* overlapped, DWORD* done, std::shared_ptr<Event>* event);
    // Reads and writes of a file complete at once; this reports one like a finished request.
    BOOL finish(DWORD error, DWORD bytes, DWORD* done, OVERLAPPED* overlapped, Event* event);
    static std::int64_t offsetOf(const OVERLAPPED* overlapped);

    const int descriptor_;
    const bool overlapped_;
};

}  // namespace platform
