#include "platform/ndisuio/Win32Status.h"

#include "platform/Errors.h"

// Not yet in the platform's list of error numbers.
#ifndef ERROR_BAD_UNIT
#  define ERROR_BAD_UNIT 20L
#endif
#ifndef ERROR_BUSY
#  define ERROR_BUSY 170L
#endif
#ifndef ERROR_NO_SYSTEM_RESOURCES
#  define ERROR_NO_SYSTEM_RESOURCES 1450L
#endif

namespace platform {
namespace ndisuio {

DWORD win32ErrorOfFailure(Status status) {
    switch (status) {
    case Status::Ok:
        return ERROR_SUCCESS;
    case Status::NotBound:
        return ERROR_INVALID_HANDLE;
    case Status::AccessDenied:
        return ERROR_ACCESS_DENIED;
    case Status::NoSuchAdapter:  // "The system cannot find the device specified."
    case Status::InvalidName:
        return ERROR_BAD_UNIT;
    case Status::AdapterDown:  // "The device is not ready."
        return ERROR_NOT_READY;
    case Status::Busy:
        return ERROR_BUSY;
    case Status::InvalidFrame:
    case Status::InvalidProgram:
        return ERROR_INVALID_PARAMETER;
    case Status::Cancelled:
        return ERROR_OPERATION_ABORTED;
    case Status::TimedOut:
        return WAIT_TIMEOUT;
    case Status::NoResources:
        return ERROR_NO_SYSTEM_RESOURCES;
    case Status::NoFrame:
    case Status::SystemError:
        break;
    }
    return ERROR_GEN_FAILURE;
}

}  // namespace ndisuio
}  // namespace platform
