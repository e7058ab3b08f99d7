#include "duzAviv/SpareEvent.h"

namespace duzAviv {

SpareEvent::~SpareEvent() {
    HANDLE event = kept_.exchange(nullptr);
    if (event != nullptr) CloseHandle(event);
}

HANDLE SpareEvent::take() {
    HANDLE event = kept_.exchange(nullptr, std::memory_order_acquire);
    return event != nullptr ? event : CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

void SpareEvent::giveBack(HANDLE event) {
    if (event == nullptr) return;
    HANDLE expected = nullptr;
    if (!kept_.compare_exchange_strong(expected, event, std::memory_order_release)) CloseHandle(event);
}

}  // namespace duzAviv
