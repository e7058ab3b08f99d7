/*
 * Serves reads and writes on a plain file descriptor, which the object owns and closes at its end.
 * Requests are carried out synchronously even on an overlapped handle: prepare checks the request
 * and fetches its event, the system call runs to its end, and finish publishes the outcome. An
 * OVERLAPPED selects positioned I/O at its offset; without one the descriptor's own file position
 * is used.
 */
#include "platform/internal/FileHandle.h"

#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/internal/Event.h"
#include "platform/internal/Overlapped.h"
#include "platform/internal/Win32Error.h"

namespace platform {
namespace {

constexpr int kOffsetHighShift = 32;

}  // namespace

FileHandle::~FileHandle() { ::close(descriptor_); }

// Joins the two halves into one offset: OffsetHigh 1 and Offset 16 give 4294967296 + 16 =
// 4294967312. The cast comes before the shift, as a 32-bit value cannot be shifted by 32.
std::int64_t FileHandle::offsetOf(const OVERLAPPED* overlapped) {
    return static_cast<std::int64_t>(overlapped->Offset | static_cast<std::uint64_t>(overlapped->OffsetHigh)
                                                              << kOffsetHighShift);
}

// On false the last error is set and nothing was started, so the callers return without going
// through finish.
bool FileHandle::prepare(OVERLAPPED* overlapped, DWORD* done, std::shared_ptr<Event>* event) {
    if (done) *done = 0;
    // A handle opened for overlapped I/O has no file position, so every request names its offset.
    if (overlapped_ && !overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (overlapped && !Overlapped::eventOf(overlapped, event)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

BOOL FileHandle::read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    std::shared_ptr<Event> event;
    if (!prepare(overlapped, done, &event)) return FALSE;
    ssize_t count = 0;
    do {
        count = overlapped ? pread(descriptor_, buffer, size, offsetOf(overlapped)) : ::read(descriptor_, buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return finish(Win32Error::fromErrno(errno), 0, done, overlapped, event.get());
    // At the end of the file a positioned read reports it; a plain read succeeds with nothing.
    if (overlapped && count == 0 && size > 0) return finish(ERROR_HANDLE_EOF, 0, done, overlapped, event.get());
    return finish(ERROR_SUCCESS, static_cast<DWORD>(count), done, overlapped, event.get());
}

BOOL FileHandle::write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    std::shared_ptr<Event> event;
    if (!prepare(overlapped, done, &event)) return FALSE;
    const char* bytes = static_cast<const char*>(buffer);
    DWORD written = 0;
    while (written < size) {
        // One call may write less than asked, so buffer and offset both advance by written; the
        // plain form relies on the file position moving by itself.
        const ssize_t count = overlapped ? pwrite(descriptor_, bytes + written, size - written, offsetOf(overlapped) + written)
                                         : ::write(descriptor_, bytes + written, size - written);
        if (count < 0 && errno == EINTR) continue;
        // Reports the bytes that earlier rounds wrote along with the error.
        if (count < 0) return finish(Win32Error::fromErrno(errno), written, done, overlapped, event.get());
        written += static_cast<DWORD>(count);
    }
    return finish(ERROR_SUCCESS, written, done, overlapped, event.get());
}

BOOL FileHandle::control(DWORD, const void*, DWORD, void*, DWORD, DWORD* done, OVERLAPPED*) {
    if (done) *done = 0;
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL FileHandle::finish(DWORD error, DWORD bytes, DWORD* done, OVERLAPPED* overlapped, Event* event) {
    if (overlapped) Overlapped::finish(overlapped, error, bytes);
    // Signalled after the OVERLAPPED is filled in, so a thread woken by the event finds the final
    // status and count.
    if (event) event->set();
    if (done) *done = bytes;
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
}

}  // namespace platform
