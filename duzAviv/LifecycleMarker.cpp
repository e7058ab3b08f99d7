#include "duzAviv/internal/LifecycleMarker.h"

#include "zol/PreservedLastError.h"

namespace duzAviv {

namespace {

const WCHAR kOpenMarkerName[] = {'O', 'p', 'e', 'n', 'Z', 'o', 'l', 'r', 'N', 'e', 't', 'w', 'o', 'r', 'k',
                                 'D', 'r', 'i', 'v', 'e', 'r', 0};
const WCHAR kCloseMarkerName[] = {'C', 'l', 'o', 's', 'e', 'Z', 'o', 'l', 'r', 'N', 'e', 't', 'w', 'o', 'r',
                                  'k', 'D', 'r', 'i', 'v', 'e', 'r', 0};
// A marker's holder finishes in bounded time and a dead holder abandons it, so this only guards against a hang.
constexpr DWORD kMarkerWaitLimitMs = 600000;

const WCHAR* nameOf(LifecycleMarker::Name name) {
    return name == LifecycleMarker::Name::Open ? kOpenMarkerName : kCloseMarkerName;
}

HANDLE taken(LifecycleMarker::Name name) {
    LifecycleMarker marker(name);
    marker.waitForOwnership();
    return marker.release();
}

}  // namespace

LifecycleMarker::LifecycleMarker(Name name)
    : handle_(CreateMutexW(nullptr, TRUE, nameOf(name))), existed_(GetLastError() == ERROR_ALREADY_EXISTS) {}

void LifecycleMarker::waitForOwnership() {
    if (handle_ != nullptr && existed_) WaitForSingleObject(handle_, kMarkerWaitLimitMs);
}

HANDLE LifecycleMarker::release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
}

void LifecycleMarker::releaseHeld(HANDLE& marker) {
    if (marker == nullptr) return;
    ReleaseMutex(marker);
    CloseHandle(marker);
    marker = nullptr;
}

LifecycleMarker::BothHeld::BothHeld() : open_(taken(Name::Open)), close_(taken(Name::Close)) {}

LifecycleMarker::BothHeld::~BothHeld() {
    const zol::PreservedLastError kept;
    releaseHeld(close_);
    releaseHeld(open_);
}

}  // namespace duzAviv
