#include "platform/internal/IoObject.h"

#include "platform/internal/Clock.h"

namespace platform {

void IoObject::waitForCalls() {
    std::unique_lock<std::mutex> lock(callsMutex_);
    calls_.fetch_or(kClosing);
    Clock::current().waitFor(lock, callsEnded_, INFINITE, [this] { return calls_.load() == kClosing; });
}

void IoObject::callEndedWhileClosing() {
    std::lock_guard<std::mutex> guard(callsMutex_);
    if (calls_.fetch_sub(kOneCall) - kOneCall == kClosing) callsEnded_.notify_all();
}

}  // namespace platform
