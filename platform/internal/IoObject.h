#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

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

    // Whether the object counts the read, write and control calls on it itself (and its close waits for them), so
    // that such a call needs no reference to it; false for an object that a reference keeps alive.
    bool countsCalls() const { return countsCalls_; }
    // For an object that counts its calls: the handle table counts a call in while it finds the handle (under its
    // lock, so a call is counted before a close takes the handle away, or finds nothing), and the call counts itself
    // out as it returns.
    void callStarted() { calls_.fetch_add(kOneCall); }
    void callEnded() {
        unsigned calls = calls_.load();
        while ((calls & kClosing) == 0) {
            if (calls_.compare_exchange_weak(calls, calls - kOneCall)) return;
        }
        callEndedWhileClosing();
    }

protected:
    explicit IoObject(bool countsCalls = false) : countsCalls_(countsCalls) {}

    // For the close of an object that counts its calls: returns once every call counted in has returned. Nothing
    // counts in any more by then, since the table forgot the handle before the close began.
    void waitForCalls();

private:
    static constexpr unsigned kClosing = 1;
    static constexpr unsigned kOneCall = 2;

    // The last calls out of a closing object count themselves out under the mutex, the one that waitForCalls() looks
    // at the count under, so that the object outlives their last touch of it.
    void callEndedWhileClosing();

    const bool countsCalls_;
    // kOneCall per call under way, and kClosing once waitForCalls() has begun.
    std::atomic<unsigned> calls_{0};
    std::mutex callsMutex_;
    std::condition_variable callsEnded_;
};

}  // namespace platform
