#pragma once

#include "platform/Errors.h"
#include "platform/Types.h"
#include "driver/ndisuio/Status.h"

namespace platform {
namespace ndisuio {

DWORD win32ErrorOfFailure(Status status);

// The Win32 error that completes a device request whose engine operation came to status.
inline DWORD win32ErrorOf(Status status) { return status == Status::Ok ? ERROR_SUCCESS : win32ErrorOfFailure(status); }

}  // namespace ndisuio
}  // namespace platform
