// kernel32: the system's text for a Win32 error number, as FormatMessageW gives it.
#include <string>

#include "platform/Errors.h"
#include "platform/Kernel32.h"

namespace {

// One error number with its text. The pointer refers to a string literal, so a row owns nothing
// and stays valid for the whole run.
struct ErrorTextRow {
    DWORD error;
    const char16_t* text;
};

// The errors this layer reports, with the texts Windows gives them (each ends in CR LF there too).
constexpr ErrorTextRow kTexts[] = {
    {0, u"The operation completed successfully.\r\n"},
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {4, u"The system cannot open the file.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {13, u"The data is invalid.\r\n"},
    {15, u"The system cannot find the drive specified.\r\n"},
    {20, u"The system cannot find the device specified.\r\n"},
    {21, u"The device is not ready.\r\n"},
    {31, u"A device attached to the system is not functioning.\r\n"},
    {32, u"The process cannot access the file because it is being used by another process.\r\n"},
    {38, u"Reached the end of the file.\r\n"},
    {50, u"The request is not supported.\r\n"},
    {80, u"The file exists.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {109, u"The pipe has been ended.\r\n"},
    {112, u"There is not enough space on the disk.\r\n"},
    {120, u"This function is not supported on this system.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {123, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, u"The specified module could not be found.\r\n"},
    {145, u"The directory is not empty.\r\n"},
    {161, u"The specified path is invalid.\r\n"},
    {170, u"The requested resource is in use.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {203, u"The system could not find the environment option that was entered.\r\n"},
    {206, u"The filename or extension is too long.\r\n"},
    {234, u"More data is available.\r\n"},
    {258, u"The wait operation timed out.\r\n"},
    {259, u"No more data is available.\r\n"},
    {267, u"The directory name is invalid.\r\n"},
    {288, u"Attempt to release mutex not owned by caller.\r\n"},
    {995, u"The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, u"Overlapped I/O event is not in a signaled state.\r\n"},
    {997, u"Overlapped I/O operation is in progress.\r\n"},
    {998, u"Invalid access to memory location.\r\n"},
    {1167, u"The device is not connected.\r\n"},
    {1231, u"The network location cannot be reached.\r\n"},
    {1392, u"The file or directory is corrupted and unreadable.\r\n"},
    {1450, u"Insufficient system resources exist to complete the requested service.\r\n"},
    {1921, u"The name of the file cannot be resolved by the system.\r\n"},
};

}  // namespace

// Looks the number up in kTexts and copies its text with the terminator. The result is the length
// without the terminator, or 0 with the reason in the last error. A failing call leaves the buffer
// untouched, so the caller must check the result before reading it; a successful one leaves the
// last error as it was.
extern "C" DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                                DWORD size, va_list* arguments) {
    (void)source;
    (void)arguments;
    // Only the system's own texts, which have no inserts, into the caller's buffer, in the one language there is.
    constexpr DWORD kServed = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // The system flag must be present, and only the ignore-inserts flag may join it. This turns
    // away FORMAT_MESSAGE_ALLOCATE_BUFFER, under which the buffer argument would be the address of
    // a pointer and not a place for text.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (flags & ~kServed) != 0 || languageId != 0) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return 0;
    }
    // Zero is a row like the others, so it yields the success text and does not count as a
    // failure.
    for (const ErrorTextRow& row : kTexts) {
        if (row.error != messageId) continue;
        const std::size_t length = std::char_traits<char16_t>::length(row.text);
        // Equality fails too, since the terminator needs a unit of its own. The text of error 5
        // has 19 units with its CR LF: a size of 19 is refused, while 20 is enough and the call
        // returns 19.
        if (buffer == nullptr || length >= size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // The extra unit is the literal's own terminating zero.
        std::char_traits<char16_t>::copy(buffer, row.text, length + 1);
        return static_cast<DWORD>(length);
    }
    // Reached only when no row matched, so an unlisted number can be told from a refused flag or a
    // short buffer.
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}
