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
    // An object of kind T that a handle named, kept alive as the table kept it: a call that only uses the object
    // pays no reference count change beyond the lookup's own, and share() makes a pointer of its own when one must
    // outlive the call.
    template <typename T>
    class Held {
    public:
        Held() = default;
        explicit Held(std::shared_ptr<KernelObject> object)
            : holder_(std::move(object)), object_(holder_ ? Kind<T>::of(*holder_) : nullptr) {}
        explicit operator bool() const { return object_ != nullptr; }
        T* get() const { return object_; }
        T* operator->() const { return object_; }
        std::shared_ptr<T> share() const { return object_ ? std::shared_ptr<T>(holder_, object_) : nullptr; }

    private:
        std::shared_ptr<KernelObject> holder_;
        T* object_ = nullptr;
    };
    template <typename T>
    static Held<T> findHeld(HANDLE handle) {
        return Held<T>(find(handle));
    }
    template <typename T>
    static std::shared_ptr<T> findAs(HANDLE handle) {
        return findHeld<T>(handle).share();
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
