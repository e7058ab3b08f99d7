#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/internal/KernelObject.h"

namespace platform {

class DeviceHandle;
class IoRequest;
class ThreadWake;

// An in-process event: manual reset stays signalled until reset; auto reset lets exactly one wait through per set.
class Event : public KernelObject {
public:
    Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) { event_ = this; }

    void set() {
        // Setting a signalled event that nobody waits for or follows changes nothing, and this way costs no locked
        // store or call: the usual case of a request's event that the previous request on it signalled.
        if (signalled_.load() && waiters_.load() == 0 && !following_.load()) return;
        signalAndWake();
    }
    void reset();
    DWORD wait(DWORD milliseconds) override;
    bool inertAfterClose() const override { return true; }
    // Resets the event for a request that is about to be issued and that will signal it: until then, one thread
    // waiting for the event may do the device's waiting for that request itself (no other thread then has to wake).
    void follow(const std::shared_ptr<DeviceHandle>& handle, const std::shared_ptr<IoRequest>& request);
    // A caller looks at the followed request without waiting for it: its device completes it by itself from now on.
    void leaveFollowedToDevice();

private:
    void signalAndWake();
    // With the lock held and the event not signalled: drives the followed request on this thread until the event is
    // signalled or the time runs out (then WAIT_TIMEOUT). False when it cannot be driven (any more); *milliseconds is
    // then what is left of the wait.
    bool drive(std::unique_lock<std::mutex>& lock, DWORD* milliseconds, DWORD* result);
    DWORD take();
    // With the lock held (and let go meanwhile): tells the followed request's handle that no wait drives it.
    void leaveFollowedToDevice(std::unique_lock<std::mutex>& lock);
    // With the lock held: empties the driving thread's wake if set() signalled it, so its next poll waits.
    void takeDriverWake(const ThreadWake& wake);

    const bool manualReset_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Changed under the mutex, except by a set() that nobody waits for: a request that completes on its caller's
    // thread signals its event without the mutex. set() stores signalled_ then reads waiters_ and following_; a
    // waiter counts itself in waiters_ before it reads signalled_ (both sequentially consistent), so one of the two
    // sees the other.
    std::atomic<bool> signalled_;
    std::atomic<int> waiters_{0};
    std::atomic<bool> following_{false};
    std::weak_ptr<DeviceHandle> handle_;
    std::weak_ptr<IoRequest> request_;
    int driverWake_ = -1;  // eventfd of the thread driving the request, or -1
    bool wokeDriver_ = false;  // set() has signalled driverWake_ since it was last emptied
    std::thread::id driver_;
};

}  // namespace platform
