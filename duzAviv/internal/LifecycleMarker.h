#pragma once

#include "duzAviv/Win32.h"

namespace duzAviv {

// A named mutex used as a machine-wide marker of the driver's lifecycle: created with ownership requested, and when
// another process had it already, waited for until that process releases it. The open marker lets one open at a time
// decide whether to install; the close marker guards the install count's steps and the driver's removal.
class LifecycleMarker {
public:
    enum class Name { Open, Close };

    explicit LifecycleMarker(Name name);
    bool existed() const { return existed_; }
    bool valid() const { return handle_ != nullptr; }
    void waitForOwnership();
    // The owned handle, for the caller to give back with releaseHeld(); the marker keeps nothing.
    HANDLE release();
    // Releases and closes a handle that release() gave, and clears it.
    static void releaseHeld(HANDLE& marker);

    // Both markers, taken in an open's order and held for the object's life: no open, close or install decides
    // anything meanwhile.
    class BothHeld {
    public:
        BothHeld();
        ~BothHeld();
        BothHeld(const BothHeld&) = delete;
        BothHeld& operator=(const BothHeld&) = delete;

    private:
        HANDLE open_;
        HANDLE close_;
    };

private:
    HANDLE handle_;
    bool existed_;
};

}  // namespace duzAviv
