#pragma once

#include <string>

#include "platform/Types.h"

namespace platform {

// A Windows path resolved on this machine: a host file (drive C: is the machine root's drive_c, Z: the host's /) or
// a name in the device namespace (\\.\NAME).
struct ResolvedPath {
    enum class Kind { File, Device };
    Kind kind = Kind::File;
    std::string host;        // File: the absolute host path
    std::u16string device;   // Device: NAME
};

// Windows path syntax: either separator, drive letters in either case, "." and empty parts dropped, trailing dots
// and blanks of a part dropped, ".." never above its drive's root. Names on C: are matched in their exact case (the
// host's rule): the library always spells a name the same way, and the folders that C: starts with are "Windows",
// "Windows\System32", "Windows\System32\drivers", "Windows\inf" and "Windows\SysWOW64\drivers".
class WindowsPath {
public:
    // False with *error set: ERROR_PATH_NOT_FOUND (empty path, unknown drive, no machine root), ERROR_INVALID_NAME,
    // ERROR_FILENAME_EXCED_RANGE (MAX_PATH or more units), ERROR_CALL_NOT_IMPLEMENTED (UNC, \\?\, DOS device names).
    static bool resolve(LPCWSTR path, ResolvedPath* out, DWORD* error);
    // The same for callers that accept only files: a device path gives ERROR_CALL_NOT_IMPLEMENTED.
    static bool resolveFile(LPCWSTR path, std::string* host, DWORD* error);
    // A host path as the Windows path of drive Z:.
    static std::u16string fromHost(const std::string& host);
    // The machine root's drive_c with its starting folders; "" without a usable root.
    static std::string driveC();
};

}  // namespace platform
