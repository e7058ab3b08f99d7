#pragma once

#include "duzAviv/Win32.h"
#include "duzAviv/Zolbase.h"

namespace duzAviv {

// Where the protocol driver's package is taken from: a folder with one folder per architecture ("x86", "x64",
// "w2k"), each holding the INF and the driver image. Looked for beside the host program first, then in the folder
// that DUZAVIV_DRIVER_PACKAGE names, then in the copy installed with the library, found from the library's own file.
class DriverPackage {
public:
    // The variable that names a package folder of the caller's choosing.
    static const char kFolderVariable[];

    // The architecture folder this machine takes its driver from: "x64" on any 64-bit system, "w2k" on Windows 2000,
    // "x86" elsewhere.
    static zol::String architectureFolder();

    // The package folder beside the host program: the module directory (with its trailing backslash) followed by
    // "drivers\zolrndisuio\".
    static zol::String besideProgram(const WCHAR* moduleDirectory);

    // The first of the folders above that holds this machine's architecture folder, with a trailing backslash.
    // moduleDirectory may be null when the host program's folder is unknown. On failure the last error is
    // ERROR_PATH_NOT_FOUND and *searched lists every folder looked at, separated by "; ".
    static bool find(const WCHAR* moduleDirectory, zol::String* folder, zol::String* searched);

private:
    static zol::String fromVariable();
    static zol::String installedWithLibrary();
    static bool holdsArchitecture(const zol::String& folder);
};

}  // namespace duzAviv
