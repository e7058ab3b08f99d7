#pragma once

// The Windows API as the library calls it: the SDK on Windows, the platform layer elsewhere.
#if defined(_WIN32)
#  include <winsock2.h>
#  include <windows.h>
#  include <winsvc.h>
#  include <setupapi.h>
#  include <netcfgx.h>
#  include <devguid.h>
#  include <iphlpapi.h>
// INetCfgClassSetup::Install's install-time flag (the NETWORK_INSTALL_TIME value), which mingw-w64's netcfgx.h lacks.
#  define NSF_PRIMARYINSTALL 0x1
// Places a variable in the DLL's ".shared" section, whose pages the loader shares among all processes.
#  define DUZAVIV_SHARED __attribute__((section(".shared"), shared))
#else
#  include "platform/Win32.h"
#endif
