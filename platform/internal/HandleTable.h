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
        std::shared_ptr<KernelObject> object = find(handle);
        T* const typed = object ? Kind<T>::of(*object) : nullptr;
        return typed ? std::shared_ptr<T>(std::move(object), typed) : nullptr;
    }
    // Forgets the handle, then calls closing() outside the table's lock (so closing may use the table and may block);
    // false for an unknown handle. Handle values are multiples of 4 and never reused.
    static bool close(HANDLE handle);

private:
    template <typename T>
    struct Kind {
        static T* of(KernelObject& object) { return dynamic_cast<T*>(&object); }
    };
};

template <>
struct HandleTable::Kind<IoObject> {
    static IoObject* of(KernelObject& object) { return object.asIoObject(); }
};

template <>
struct HandleTable::Kind<Event> {
    static Event* of(KernelObject& object) { return object.asEvent(); }
};

}  // namespace platform
