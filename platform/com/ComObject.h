#pragma once

#include <atomic>

#include "platform/Ole32.h"

namespace platform {

// The reference count of a COM object: it deletes itself when the last reference is released.
class ComObject {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG addReference() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG releaseReference() {
        const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> references_{1};
};

// Answers QueryInterface with one of the object's interfaces, taking a reference.
template <typename Interface>
HRESULT handOut(Interface* interface, void** object) {
    interface->AddRef();
    *object = interface;
    return S_OK;
}

}  // namespace platform

// The three IUnknown members of a class derived from ComObject and from COM interfaces.
#define PLATFORM_COM_REFERENCES                                                  \
    ULONG STDMETHODCALLTYPE AddRef() override { return addReference(); }         \
    ULONG STDMETHODCALLTYPE Release() override { return releaseReference(); }    \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
