#pragma once

#include <memory>

#include "platform/Types.h"
#include "platform/internal/KernelObject.h"

namespace platform {

// The process-wide table behind every HANDLE.
class HandleTable {
public:
    static HANDLE insert(std::shared_ptr<KernelObject> object);
    // The object a handle names, or null for a handle that is not (or no longer) in the table.
    static std::shared_ptr<KernelObject> find(HANDLE handle);
    template <typename T>
    static std::shared_ptr<T> findAs(HANDLE handle) {
        return std::dynamic_pointer_cast<T>(find(handle));
    }
    // Forgets the handle, then calls closing() outside the table's lock (so closing may use the table and may block);
    // false for an unknown handle. Handle values are multiples of 4 and never reused.
    static bool close(HANDLE handle);
};

}  // namespace platform
