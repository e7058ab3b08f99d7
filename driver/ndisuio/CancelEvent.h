#pragma once

namespace platform {
namespace ndisuio {

// An eventfd that wakes a blocked wait on a packet socket; waits never rely on signals or EINTR.
class CancelEvent {
public:
    CancelEvent();
    ~CancelEvent();
    CancelEvent(const CancelEvent&) = delete;
    CancelEvent& operator=(const CancelEvent&) = delete;

    // False when no eventfd could be made.
    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Makes every wait on this event return until reset() is called.
    void signal();
    void reset();

private:
    int fd_;
};

}  // namespace ndisuio
}  // namespace platform
