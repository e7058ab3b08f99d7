#pragma once

#include "platform/Types.h"

namespace platform {

// Anything a HANDLE can name. One object per handle; the object lives while a handle or an operation holds it.
class KernelObject {
public:
    virtual ~KernelObject() = default;

    // WaitForSingleObject on this handle: WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with the last
    // error set. Runs on the waiting thread, so thread-owned objects (mutexes) know their owner.
    virtual DWORD wait(DWORD milliseconds);

    // CloseHandle on this handle, after the table has forgotten it.
    virtual void closing() {}
};

}  // namespace platform
