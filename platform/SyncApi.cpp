// kernel32: handles, the process, time, events and waits.
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include <memory>

#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/internal/Clock.h"
#include "platform/internal/Event.h"
#include "platform/internal/HandleTable.h"

using platform::Clock;
using platform::Event;
using platform::HandleTable;

extern "C" DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// The handle table decides: a handle it does not know leaves ERROR_INVALID_HANDLE, while a
// successful close does not touch the last error.
extern "C" BOOL CloseHandle(HANDLE object) {
    if (HandleTable::close(object)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

extern "C" void Sleep(DWORD milliseconds) { Clock::current().sleep(milliseconds); }

// The low 32 bits of the clock, so it wraps after 49.7 days as on Windows.
extern "C" DWORD GetTickCount() { return static_cast<DWORD>(Clock::current().now()); }

// Counts 100-nanosecond intervals since 1601 from the host's wall clock, not from the Clock that
// Sleep and GetTickCount use. The instant 1970-01-01 gives 11644473600 * 10000000 =
// 116444736000000000, which needs 64 bits, hence the two halves.
extern "C" void GetSystemTimeAsFileTime(LPFILETIME systemTime) {
    constexpr std::uint64_t kIntervalsPerSecond = 10000000;
    constexpr std::uint64_t kNanosecondsPerInterval = 100;
    constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600;
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t intervals = (static_cast<std::uint64_t>(now.tv_sec) + kSecondsFrom1601To1970) * kIntervalsPerSecond +
                                    static_cast<std::uint64_t>(now.tv_nsec) / kNanosecondsPerInterval;
    systemTime->dwLowDateTime = static_cast<DWORD>(intervals);
    systemTime->dwHighDateTime = static_cast<DWORD>(intervals >> 32);
}

// Serves unnamed events only. Any nonzero BOOL counts as true, and the last error is set on
// success too, so an old error does not linger after a good call.
extern "C" HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name || (attributes && attributes->lpSecurityDescriptor)) {
        // Named events and security descriptors are not served here.
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    HANDLE handle = HandleTable::insertEvent(manualReset != FALSE, initialState != FALSE);
    SetLastError(handle ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

// findEvent yields nothing for a handle it cannot match to an event, and the call then fails
// without side effects beyond the last error.
extern "C" BOOL SetEvent(HANDLE event) {
    const auto object = HandleTable::findEvent(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->set();
    return TRUE;
}

extern "C" BOOL ResetEvent(HANDLE event) {
    const auto object = HandleTable::findEvent(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->reset();
    return TRUE;
}

// Uses find, not findEvent, and leaves the waiting to the found object's own wait, whose result
// goes back unchanged. Only the failed lookup sets the last error here.
extern "C" DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    const auto found = HandleTable::find(object);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return found->wait(milliseconds);
}
