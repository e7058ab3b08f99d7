#include "platform/internal/KernelObject.h"

#include "platform/Errors.h"
#include "platform/Kernel32.h"

namespace platform {

DWORD KernelObject::wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

}  // namespace platform
