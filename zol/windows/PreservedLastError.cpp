#include "zol/PreservedLastError.h"

#include <windows.h>

#include <cerrno>

namespace zol {

PreservedLastError::PreservedLastError() : lastError_(GetLastError()), errno_(errno) {}

PreservedLastError::~PreservedLastError() {
    SetLastError(static_cast<DWORD>(lastError_));
    errno = errno_;
}

}  // namespace zol
