#include "platform/internal/Device.h"

#include "platform/internal/Clock.h"
#include "platform/internal/Event.h"
#include "platform/internal/Overlapped.h"

namespace platform {

IoRequest::IoRequest(const Parameters& parameters, OVERLAPPED* overlapped, std::shared_ptr<Event> event,
                     bool callerWaits)
    : parameters_(parameters),
      overlapped_(overlapped),
      event_(std::move(event)),
      thread_(std::this_thread::get_id()),
      callerWaits_(callerWaits) {}

bool IoRequest::startFilling() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (state_ != State::Pending || cancelWanted_) return false;
    state_ = State::Filling;
    return true;
}

bool IoRequest::complete(DWORD error, DWORD bytes) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (state_ == State::Done) return false;
        finishLocked(error, bytes);
    }
    changed_.notify_all();
    return true;
}

void IoRequest::queuedWith(const std::shared_ptr<RequestServer>& server) {
    server_ = server;
    queued_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> guard(mutex_);
    if (state_ != State::Done && event_) event_->hook(shared_from_this());
}

std::shared_ptr<RequestServer> IoRequest::server() const {
    return queued_.load(std::memory_order_acquire) ? server_.lock() : nullptr;
}

bool IoRequest::finished() const { return state_.load(std::memory_order_acquire) == State::Done; }

bool IoRequest::cancel() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cancelWanted_ = true;
        // A request being filled has its data reported rather than dropped.
        Clock::current().waitFor(lock, changed_, INFINITE, [this] { return state_ != State::Filling; });
        if (state_ == State::Done) return false;
        finishLocked(ERROR_OPERATION_ABORTED, 0);
    }
    changed_.notify_all();
    return true;
}

void IoRequest::wait(DWORD* error, DWORD* bytes) {
    // The usual case of a request that completed inside the driver's call needs no lock.
    if (!finished()) {
        // A test clock's waits take no time, and a driver's wait would take real time.
        if (Clock::real()) waitHere(INFINITE);
        std::unique_lock<std::mutex> lock(mutex_);
        Clock::current().waitFor(lock, changed_, INFINITE, [this] { return state_ == State::Done; });
    }
    *error = error_;
    *bytes = bytes_;
}

void IoRequest::waitHere(DWORD milliseconds) {
    if (finished()) return;
    if (const std::shared_ptr<RequestServer> queuedAt = server()) queuedAt->waitFor(*this, milliseconds);
}

void IoRequest::wakeWaiters() {
    if (const std::shared_ptr<RequestServer> queuedAt = server()) queuedAt->wake(*this);
}

void IoRequest::finishLocked(DWORD error, DWORD bytes) {
    error_ = error;
    bytes_ = bytes;
    if (overlapped_) Overlapped::finish(overlapped_, error, bytes);
    // Signalled before the request counts as done, so no late signal can reach an event the caller reuses.
    if (event_) {
        event_->unhook(this);
        event_->set();
        event_.reset();
    }
    state_ = State::Done;
}

void DeviceFile::read(const std::shared_ptr<IoRequest>& request) { request->complete(ERROR_INVALID_FUNCTION, 0); }

void DeviceFile::write(const std::shared_ptr<IoRequest>& request) { request->complete(ERROR_INVALID_FUNCTION, 0); }

void DeviceFile::control(const std::shared_ptr<IoRequest>& request) {
    request->complete(ERROR_INVALID_FUNCTION, 0);
}

}  // namespace platform
