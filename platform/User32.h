#pragma once

#include <cstdarg>

#include "platform/Types.h"

extern "C" {

// printf-style formatting into at most 1024 units, terminator included: %ws and %s (UTF-16 text), %hs (narrow
// text), %d, %i, %u, %x, %X, %c and %%, with the flags '-' and '0', a width and the size prefixes l and h. Returns the
// units written without the terminator; -1 (ERROR_CALL_NOT_IMPLEMENTED) for a conversion not listed.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list arguments);

}
