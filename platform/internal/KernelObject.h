#pragma once

#include "platform/Types.h"

namespace platform {

class Event;
class IoObject;

// Anything a HANDLE can name. One object per handle; the object lives while a handle or an operation holds it.
class KernelObject {
public:
    virtual ~KernelObject() = default;

    // WaitForSingleObject on this handle: WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with the last
    // error set. Runs on the waiting thread, so thread-owned objects (mutexes) know their owner.
    virtual DWORD wait(DWORD milliseconds);

    // CloseHandle on this handle, after the table has forgotten it.
    virtual void closing() {}

    // The object as the kinds that every read, write and wait looks up, or null for another kind: a plain virtual
    // call where a dynamic_cast would search the class hierarchy.
    virtual IoObject* asIoObject() { return nullptr; }
    virtual Event* asEvent() { return nullptr; }
};

}  // namespace platform
