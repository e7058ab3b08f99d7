#pragma once

#include <chrono>

namespace platform {
namespace ndisuio {

// An eventfd that wakes a blocked wait on a packet socket; waits never rely on signals or EINTR.
class CancelEvent {
public:
    CancelEvent();
    // Uses an eventfd that someone else owns and closes.
    explicit CancelEvent(int borrowedFd) : fd_(borrowedFd), owned_(false) {}
    ~CancelEvent();
    CancelEvent(const CancelEvent&) = delete;
    CancelEvent& operator=(const CancelEvent&) = delete;

    // False when no eventfd could be made.
    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Makes every wait on this event return until reset() is called.
    void signal();
    void reset();
    // Sleeps for the pause unless the event is or becomes signalled; true when it was.
    bool pause(std::chrono::nanoseconds length) const;

private:
    int fd_;
    bool owned_ = true;
};

}  // namespace ndisuio
}  // namespace platform
