#pragma once

#include "duzAviv/Win32.h"
#include "duzAviv/Zolbase.h"

namespace duzAviv {

// The system's own text of a Win32 error, for the library's log messages.
class ErrorText {
public:
    // "Access is denied. (error 5)"; "error N" alone for an error the system has no text for. The last error is
    // left as it was.
    static zol::String of(DWORD error);
};

}  // namespace duzAviv
