#pragma once

// The subset of the Windows API that the library and the foundation library call, on POSIX.
#include "platform/Types.h"
#include "platform/Errors.h"
#include "platform/Winsock.h"
#include "platform/Kernel32.h"
#include "platform/Advapi32.h"
#include "platform/User32.h"
#include "platform/SetupApi.h"
#include "platform/Ole32.h"
#include "platform/NetCfg.h"
#include "platform/IpHelper.h"
