#pragma once

#include <memory>

#include "platform/Types.h"
#include "platform/internal/KernelObject.h"

namespace platform {

// The process-wide table behind every HANDLE. A handle is a slot and that slot's generation, so a closed handle's
// value never names a later object.
class HandleTable {
public:
    // Null when the table is full.
    static HANDLE insert(std::shared_ptr<KernelObject> object);
    // CreateEventW's unnamed event: a closed event the table kept, made new, or else a new one; null when full.
    static HANDLE insertEvent(bool manualReset, bool signalled);
    // The object a handle names, or null for a handle that is not (or no longer) in the table.
    static std::shared_ptr<KernelObject> find(HANDLE handle);
    // The I/O object or event a handle names, for the calls made on every read and write; null for another kind.
    static std::shared_ptr<IoObject> findIoObject(HANDLE handle);
    static std::shared_ptr<Event> findEvent(HANDLE handle);
    // The same for an object of kind T; null when the handle names another kind.
    template <typename T>
    static std::shared_ptr<T> findAs(HANDLE handle) {
        return std::dynamic_pointer_cast<T>(find(handle));
    }
    // Forgets the handle, then calls closing() outside the table's lock (so closing may use the table and may block);
    // false for an unknown handle.
    static bool close(HANDLE handle);
};

}  // namespace platform
