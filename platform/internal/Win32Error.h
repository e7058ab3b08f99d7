#pragma once

#include <string>

#include "platform/Types.h"

namespace platform {

// The one place where host errors become Win32 errors.
class Win32Error {
public:
    // errno of a failed call on path; ENOENT is told apart as a missing file or a missing folder on the way.
    static DWORD fromErrno(int error, const std::string& path);
    static DWORD fromErrno(int error);
};

}  // namespace platform
