#pragma once

#include <atomic>

#include "duzAviv/Win32.h"

namespace duzAviv {

// An auto-reset event kept between the time-out requests of one connection, so that a read or write does not create
// and close an event each time. A request takes it and gives it back once it has completed; a second request at the
// same time (another thread) gets an event of its own. The system resets the event when a request starts.
class SpareEvent {
public:
    SpareEvent() = default;
    ~SpareEvent();
    SpareEvent(const SpareEvent&) = delete;
    SpareEvent& operator=(const SpareEvent&) = delete;

    // The kept event, or a new one; null (with the system's error) when none can be created.
    HANDLE take();
    // For an event whose request has completed: kept for the next request, or closed when one is kept already.
    void giveBack(HANDLE event);

private:
    std::atomic<HANDLE> kept_{nullptr};
};

}  // namespace duzAviv
