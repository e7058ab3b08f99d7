#include "driver/ndisuio/Win32Status.h"

#include <cerrno>

#include "platform/Errors.h"
#include "platform/internal/Win32Error.h"

namespace platform {
namespace ndisuio {

DWORD win32ErrorOfFailure(Status status) {
    switch (status) {
    case Status::Ok:
        return ERROR_SUCCESS;
    // The statuses that stand for a host error take its Win32 error from the one table of them.
    case Status::AccessDenied:
        return Win32Error::fromErrno(EACCES);
    case Status::NoSuchAdapter:
        return Win32Error::fromErrno(ENODEV);
    case Status::AdapterDown:
        return Win32Error::fromErrno(ENETDOWN);
    case Status::InvalidFrame:
        return Win32Error::fromErrno(EMSGSIZE);
    case Status::NoResources:
        return Win32Error::fromErrno(ENOBUFS);
    // The engine's own.
    case Status::NotBound:
        return ERROR_INVALID_HANDLE;
    case Status::InvalidName:
        return ERROR_BAD_UNIT;
    case Status::Busy:
        return ERROR_BUSY;
    case Status::InvalidProgram:
        return ERROR_INVALID_PARAMETER;
    case Status::Cancelled:
        return ERROR_OPERATION_ABORTED;
    case Status::TimedOut:
        return WAIT_TIMEOUT;
    case Status::NoFrame:
    case Status::SystemError:
        break;
    }
    return ERROR_GEN_FAILURE;
}

}  // namespace ndisuio
}  // namespace platform
