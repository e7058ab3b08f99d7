#pragma once

#include <string>

#include "platform/Types.h"

namespace platform {

// The image path of a kernel driver service, in the forms Windows accepts: a full path
// ("C:\Windows\System32\drivers\x.sys"), one below the system root ("\SystemRoot\System32\drivers\x.sys"), one
// relative to it ("system32\DRIVERS\x.sys") or an NT path to a drive ("\??\C:\..."). The folders that drive C:
// starts with are matched without regard to case, as on Windows, so each form finds the same file.
class ServiceImagePath {
public:
    // The image as a full path on drive C: (or another drive), folder names in their canonical case.
    static std::u16string full(const std::u16string& imagePath);
    // ERROR_SUCCESS when the image is a file on this machine, else the Win32 error of looking for it.
    static DWORD check(const std::u16string& imagePath);
};

}  // namespace platform
