#pragma once

#include "platform/Types.h"
#include "platform/ndisuio/Status.h"

namespace platform {
namespace ndisuio {

// The Win32 error that completes a device request whose engine operation came to status.
DWORD win32ErrorOf(Status status);

}  // namespace ndisuio
}  // namespace platform
