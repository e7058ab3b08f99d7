#pragma once

#include <memory>

#include "platform/Types.h"
#include "platform/internal/IoObject.h"
#include "platform/internal/KernelObject.h"

namespace platform {

// A read, write or control call's hold on the I/O object its handle names: a call counted in on an object that
// counts its calls (its close waits for the call), else a reference that keeps the object alive. Empty for a handle
// that names no I/O object.
class IoCall {
public:
    IoCall() = default;
    explicit IoCall(IoObject* counted) : object_(counted) {}
    explicit IoCall(std::shared_ptr<IoObject> held) : object_(held.get()), held_(std::move(held)) {}
    IoCall(IoCall&& other) noexcept : object_(other.object_), held_(std::move(other.held_)) { other.object_ = nullptr; }
    IoCall(const IoCall&) = delete;
    IoCall& operator=(const IoCall&) = delete;
    IoCall& operator=(IoCall&&) = delete;
    ~IoCall() {
        if (object_ != nullptr && !held_) object_->callEnded();
    }

    IoObject* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    IoObject* object_ = nullptr;
    std::shared_ptr<IoObject> held_;
};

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
    // The I/O object or event a handle names (CancelIo, GetOverlappedResult, an OVERLAPPED's event); null for
    // another kind.
    static std::shared_ptr<IoObject> findIoObject(HANDLE handle);
    static std::shared_ptr<Event> findEvent(HANDLE handle);
    // The I/O object a handle names, held for one read, write or control call; empty for another kind.
    static IoCall callIoObject(HANDLE handle);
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
