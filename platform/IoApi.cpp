// kernel32: reads, writes and control requests on files and devices, and the overlapped results.
#include <memory>

#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/internal/Event.h"
#include "platform/internal/HandleTable.h"
#include "platform/internal/IoObject.h"
#include "platform/internal/Overlapped.h"

using platform::Event;
using platform::HandleTable;
using platform::IoCall;
using platform::IoObject;
using platform::Overlapped;

namespace {

// The I/O object of a handle, kept alive for one call; the last error tells a handle of another kind.
std::shared_ptr<IoObject> ioObject(HANDLE handle) {
    std::shared_ptr<IoObject> object = HandleTable::findIoObject(handle);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// The same for a read, write or control call, which a close of the handle waits for instead.
IoCall ioCall(HANDLE handle) {
    IoCall call = HandleTable::callIoObject(handle);
    if (!call) SetLastError(ERROR_INVALID_HANDLE);
    return call;
}

}  // namespace

extern "C" BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    const IoCall object = ioCall(file);
    return object ? object->read(buffer, bytesToRead, bytesRead, overlapped) : FALSE;
}

extern "C" BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                          LPOVERLAPPED overlapped) {
    const IoCall object = ioCall(file);
    return object ? object->write(buffer, bytesToWrite, bytesWritten, overlapped) : FALSE;
}

extern "C" BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                                LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                                LPOVERLAPPED overlapped) {
    const IoCall object = ioCall(device);
    return object ? object->control(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned,
                                    overlapped)
                  : FALSE;
}

extern "C" BOOL CancelIo(HANDLE file) {
    const auto object = ioObject(file);
    return object ? object->cancelCallerRequests() : FALSE;
}

extern "C" BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (Overlapped::pending(overlapped)) {
        std::shared_ptr<Event> event;
        if (!Overlapped::eventOf(overlapped, &event)) {
            SetLastError(wait ? ERROR_INVALID_HANDLE : ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        if (!wait) {
            // A look serves the request when its frame is there, as a completion just before the call would have.
            if (event) event->look();
            if (Overlapped::pending(overlapped)) {
                SetLastError(ERROR_IO_INCOMPLETE);
                return FALSE;
            }
        } else if (event) {
            event->wait(INFINITE);
        }
        if (Overlapped::pending(overlapped)) {
            const auto object = ioObject(file);
            if (!object) return FALSE;
            object->waitUntilFinished(overlapped);
        }
        // Still pending: no request on this handle will ever finish it.
        if (Overlapped::pending(overlapped)) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
    }
    if (bytesTransferred) *bytesTransferred = Overlapped::bytes(overlapped);
    const DWORD error = Overlapped::error(overlapped);
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
}
