#include "platform/internal/Overlapped.h"

#include <cstdint>

#include "platform/Errors.h"
#include "platform/internal/Event.h"
#include "platform/internal/HandleTable.h"

namespace platform {
namespace {

constexpr DWORD kWin32Facility = 0xC0070000u;
constexpr DWORD kFacilityMask = 0xFFFF0000u;
constexpr DWORD kCodeMask = 0x0000FFFFu;
// The low bit of hEvent, which Windows uses as a flag and which is no part of the handle.
constexpr std::uintptr_t kEventFlagBit = 1;

struct StatusRow {
    DWORD status;
    DWORD error;
};

// NTSTATUS values of the errors a request commonly ends with.
constexpr StatusRow kStatuses[] = {
    {STATUS_SUCCESS, ERROR_SUCCESS},
    {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
    {0x80000005u, ERROR_MORE_DATA},              // STATUS_BUFFER_OVERFLOW
    {0xC0000010u, ERROR_INVALID_FUNCTION},       // STATUS_INVALID_DEVICE_REQUEST
    {0xC000000Du, ERROR_INVALID_PARAMETER},      // STATUS_INVALID_PARAMETER
    {0xC0000022u, ERROR_ACCESS_DENIED},          // STATUS_ACCESS_DENIED
    {0xC0000008u, ERROR_INVALID_HANDLE},         // STATUS_INVALID_HANDLE
    {0xC0000011u, ERROR_HANDLE_EOF},             // STATUS_END_OF_FILE
    {0xC0000023u, ERROR_INSUFFICIENT_BUFFER},    // STATUS_BUFFER_TOO_SMALL
    {0xC0000017u, ERROR_NOT_ENOUGH_MEMORY},      // STATUS_NO_MEMORY
};

}  // namespace

bool Overlapped::eventOf(const OVERLAPPED* overlapped, std::shared_ptr<Event>* event) {
    const HANDLE handle =
        reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(overlapped->hEvent) & ~kEventFlagBit);
    *event = handle != nullptr ? HandleTable::findEvent(handle) : nullptr;
    return handle == nullptr || *event;
}

DWORD Overlapped::statusOfFailure(DWORD error) {
    for (const StatusRow& row : kStatuses) {
        if (row.error == error) return row.status;
    }
    return kWin32Facility | (error & kCodeMask);
}

DWORD Overlapped::errorOfFailure(DWORD status) {
    for (const StatusRow& row : kStatuses) {
        if (row.status == status) return row.error;
    }
    if ((status & kFacilityMask) == kWin32Facility) return status & kCodeMask;
    return ERROR_GEN_FAILURE;
}

}  // namespace platform
