#pragma once

#include <cstdint>
#include <memory>

#include "platform/Errors.h"
#include "platform/Types.h"

namespace platform {

class Event;

// The caller's OVERLAPPED as the system writes it: Internal carries the NTSTATUS (STATUS_PENDING while the request
// runs), InternalHigh the byte count. Internal is stored last with release order, so a reader that sees it finished
// also sees the count. The accessors every read and write uses are inline.
class Overlapped {
public:
    static void start(OVERLAPPED* overlapped) {
        overlapped->InternalHigh = 0;
        __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(STATUS_PENDING), __ATOMIC_RELEASE);
    }
    static void finish(OVERLAPPED* overlapped, DWORD error, DWORD bytes) {
        overlapped->InternalHigh = bytes;
        __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(statusOf(error)), __ATOMIC_RELEASE);
    }
    static bool pending(const OVERLAPPED* overlapped) {
        return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) == STATUS_PENDING;
    }
    // The Win32 error of a finished request.
    static DWORD error(const OVERLAPPED* overlapped) {
        return errorOf(static_cast<DWORD>(__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE)));
    }
    static DWORD bytes(const OVERLAPPED* overlapped) { return static_cast<DWORD>(overlapped->InternalHigh); }

    // The event that hEvent names (its low bit, which Windows uses as a flag, ignored); null for no event. False when
    // hEvent is set but names no event.
    static bool eventOf(const OVERLAPPED* overlapped, std::shared_ptr<Event>* event);

    // NTSTATUS against Win32 error; an error without its own status travels as 0xC007xxxx, as Windows does.
    static DWORD statusOf(DWORD error) { return error == ERROR_SUCCESS ? STATUS_SUCCESS : statusOfFailure(error); }
    static DWORD errorOf(DWORD status) { return status == STATUS_SUCCESS ? ERROR_SUCCESS : errorOfFailure(status); }

private:
    static DWORD statusOfFailure(DWORD error);
    static DWORD errorOfFailure(DWORD status);
};

}  // namespace platform
