#pragma once

#include <memory>

#include "platform/Types.h"
#include "platform/internal/HandleTable.h"

namespace platform {

class Event;

// The caller's OVERLAPPED as the system writes it: Internal carries the NTSTATUS (STATUS_PENDING while the request
// runs), InternalHigh the byte count. Internal is stored last with release order, so a reader that sees it finished
// also sees the count.
class Overlapped {
public:
    static void start(OVERLAPPED* overlapped);
    static void finish(OVERLAPPED* overlapped, DWORD error, DWORD bytes);
    static bool pending(const OVERLAPPED* overlapped);
    // The Win32 error of a finished request.
    static DWORD error(const OVERLAPPED* overlapped);
    static DWORD bytes(const OVERLAPPED* overlapped);

    // The event that hEvent names (its low bit, which Windows uses as a flag, ignored); null for no event. False when
    // hEvent is set but names no event.
    static bool eventOf(const OVERLAPPED* overlapped, std::shared_ptr<Event>* event);

    // The handle of that event, or null for no event.
    static HANDLE eventHandle(const OVERLAPPED* overlapped);

    // NTSTATUS against Win32 error; an error without its own status travels as 0xC007xxxx, as Windows does.
    static DWORD statusOf(DWORD error);
    static DWORD errorOf(DWORD status);
};

}  // namespace platform
