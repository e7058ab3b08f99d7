#include "duzAviv/internal/ErrorText.h"

#include <cstdio>

namespace duzAviv {

namespace {

// Longer than any of the system's texts.
constexpr DWORD kTextLength = 512;

bool isTrailingBlank(WCHAR unit) { return unit == ' ' || unit == '\r' || unit == '\n' || unit == '\t'; }

}  // namespace

zol::String ErrorText::of(DWORD error) {
    const DWORD lastError = GetLastError();
    WCHAR text[kTextLength];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  kTextLength, nullptr);
    SetLastError(lastError);
    char number[32];
    std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(error));
    // The system's texts end in a line break.
    while (length > 0 && isTrailingBlank(text[length - 1])) --length;
    if (length == 0) return zol::String(number);
    text[length] = 0;
    return zol::String(text) + " (" + number + ")";
}

}  // namespace duzAviv
