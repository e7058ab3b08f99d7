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

    // What a lookup for one call found: a reference of the caller's own, or a loan of the thread's cache entry,
    // which the cache keeps while loans is above 0.
    struct Found {
        std::shared_ptr<KernelObject> owned;
        const std::shared_ptr<KernelObject>* lent = nullptr;
        int* loans = nullptr;
    };
    // The object a handle names, for the length of one call on this thread, into an empty found; nothing for an
    // unknown handle.
    static void lookUp(HANDLE handle, Found* found);

    // An object of kind T that a handle named, kept alive for one call on the calling thread: an object of an inert
    // kind is borrowed from the thread's cache without a reference count change, and share() makes a pointer of its
    // own when one must outlive the call.
    template <typename T>
    class Held {
    public:
        Held() = default;
        // Looked up in place: a lookup is on every read and write, and this way its result is never moved.
        explicit Held(HANDLE handle) {
            lookUp(handle, &found_);
            KernelObject* const object = found_.lent ? found_.lent->get() : found_.owned.get();
            object_ = object ? Kind<T>::of(*object) : nullptr;
        }
        Held(Held&& other) noexcept : found_(std::move(other.found_)), object_(other.object_) {
            other.found_.lent = nullptr;
            other.found_.loans = nullptr;
            other.object_ = nullptr;
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
            if (found_.loans) --*found_.loans;
        }

        explicit operator bool() const { return object_ != nullptr; }
        T* get() const { return object_; }
        T* operator->() const { return object_; }
        std::shared_ptr<T> share() const {
            if (!object_) return nullptr;
            return std::shared_ptr<T>(found_.lent ? *found_.lent : found_.owned, object_);
        }

    private:
        Found found_;
        T* object_ = nullptr;
    };
    template <typename T>
    static Held<T> findHeld(HANDLE handle) {
        return Held<T>(handle);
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
