#pragma once

#include "platform/internal/KernelObject.h"

namespace platform {

// A handle that ReadFile, WriteFile, DeviceIoControl, CancelIo and GetOverlappedResult accept. Each call returns
// the Win32 result with the last error set on failure; overlapped is null when the caller passed none.
class IoObject : public KernelObject {
public:
    virtual BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) = 0;
    virtual BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) = 0;
    virtual BOOL control(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize, DWORD* done,
                         OVERLAPPED* overlapped) = 0;
    // CancelIo: the requests the calling thread issued on this handle.
    virtual BOOL cancelCallerRequests() = 0;
    // GetOverlappedResult's wait when the OVERLAPPED has no event: until its request on this handle has finished.
    virtual void waitUntilFinished(const OVERLAPPED* overlapped) = 0;

    IoObject* asIoObject() final { return this; }
};

}  // namespace platform
