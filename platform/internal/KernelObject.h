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

    // CloseHandle on this handle, before the table forgets it.
    virtual void closing() {}
    // True for a kind whose closing() gives back everything another caller could notice (a file, a name, a lock),
    // so that what is left after a close is only memory: a thread's lookup cache may then keep a reference to it,
    // and a read or write finds it without changing a reference count.
    virtual bool inertAfterClose() const { return false; }

    // The kinds that every read and write looks up, found without a cast or a virtual call; null for an object of
    // another kind.
    IoObject* asIoObject() { return ioObject_; }
    Event* asEvent() { return event_; }

protected:
    // Set by the constructor of that kind.
    IoObject* ioObject_ = nullptr;
    Event* event_ = nullptr;
};

}  // namespace platform
