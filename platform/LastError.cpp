#include "platform/Kernel32.h"
#include "platform/internal/ThreadLocal.h"

namespace {
PLATFORM_INITIAL_EXEC_TLS thread_local DWORD lastError = 0;
}

extern "C" DWORD GetLastError() { return lastError; }
extern "C" void SetLastError(DWORD error) { lastError = error; }
