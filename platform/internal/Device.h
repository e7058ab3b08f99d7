#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Errors.h"
#include "platform/Types.h"
#include "platform/WaitHook.h"

namespace platform {

class IoRequest;

// A driver that serves its queued requests on the thread that waits for one of them: the waiter watches what the
// driver would watch and serves the queue in order as frames come, so the request completes on that thread with no
// other thread woken on the way.
class RequestServer {
public:
    virtual ~RequestServer() = default;
    // Waits on the calling thread at most milliseconds (INFINITE: no limit) for request to finish, serving the queue
    // meanwhile; returns once it has finished, the time ran out, wake() was called or the driver can serve no more.
    virtual void waitFor(IoRequest& request, DWORD milliseconds) = 0;
    // Ends the waitFor() calls under way for request, from any thread, so that they look again.
    virtual void wake(const IoRequest& request) = 0;
};

class Event;

// One read, write or control request on a device handle, as the driver sees it.
//
// A request finishes exactly once: by complete() (from any thread, at once inside the driver's call or later), or by
// a cancel. The caller's buffers (input(), output()) may be touched only inside the driver's call that received the
// request, or between a successful startFilling() and the complete() that follows it; a cancel that meets a request being filled
// waits for that complete(), so the data is reported. Once a request has finished, nothing of the caller's is
// touched again, whoever still holds the object. A driver that queues the request names the server through which a
// thread that waits for it (in the call, on its event, in GetOverlappedResult) waits.

class IoRequest : public WaitHook, public std::enable_shared_from_this<IoRequest> {
public:
    enum class Kind { Read, Write, Control };

    struct Parameters {
        Kind kind = Kind::Read;
        DWORD code = 0;  // control code; 0 for reads and writes
        const void* input = nullptr;
        DWORD inputSize = 0;
        void* output = nullptr;
        DWORD outputSize = 0;
    };

    // callerWaits: the call that issued it waits for it (no OVERLAPPED, or a handle without FILE_FLAG_OVERLAPPED).
    IoRequest(const Parameters& parameters, OVERLAPPED* overlapped, std::shared_ptr<Event> event, bool callerWaits);
    IoRequest(const IoRequest&) = delete;
    IoRequest& operator=(const IoRequest&) = delete;

    Kind kind() const { return parameters_.kind; }
    DWORD code() const { return parameters_.code; }
    const void* input() const { return parameters_.input; }
    DWORD inputSize() const { return parameters_.inputSize; }
    void* output() const { return parameters_.output; }
    DWORD outputSize() const { return parameters_.outputSize; }

    // Reserves the request for the completion that is about to fill its buffers; false once it has finished (or is
    // being filled already), and then the driver must leave the buffers alone.
    bool startFilling();
    // Finishes the request with a Win32 error (ERROR_SUCCESS, ERROR_MORE_DATA...) and a byte count: fills the
    // OVERLAPPED, signals its event and wakes a blocked caller. False when the request had finished already.
    bool complete(DWORD error, DWORD bytes);
    // Until the request finishes, a thread that waits for it waits through server; called once, by the driver that
    // queues it.
    void queuedWith(const std::shared_ptr<RequestServer>& server);

    bool finished() const;
    bool callerWaits() const { return callerWaits_; }

    // Used by the handle that issued the request.
    std::thread::id thread() const { return thread_; }
    const OVERLAPPED* overlapped() const { return overlapped_; }
    // Cancels unless finished; returns once the request has finished either way. True when this call cancelled it.
    bool cancel();
    // Blocks until the request has finished; its error and byte count.
    void wait(DWORD* error, DWORD* bytes);

    // A wait on the request's event, before it sleeps: the server's wait for the request on this thread.
    void waitHere(DWORD milliseconds) override;
    void wakeWaiters() override;

private:
    enum class State { Pending, Filling, Done };

    // With mutex_ held: records the outcome and writes the caller's OVERLAPPED for the last time.
    void finishLocked(DWORD error, DWORD bytes);
    // The server the request is queued at, null before it is (or once the driver is gone).
    std::shared_ptr<RequestServer> server() const;

    const Parameters parameters_;
    OVERLAPPED* const overlapped_;
    std::shared_ptr<Event> event_;
    const std::thread::id thread_;
    const bool callerWaits_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Changed under mutex_; Done is stored last, after the outcome, so a reader that sees it may read the outcome.
    std::atomic<State> state_{State::Pending};
    bool cancelWanted_ = false;
    // Written once, before queued_ is set, and read only after it is; no lock, so a set of the event may reach it.
    std::weak_ptr<RequestServer> server_;
    std::atomic<bool> queued_{false};
    DWORD error_ = ERROR_IO_PENDING;
    DWORD bytes_ = 0;
};

// What one CreateFileW of a device gives the driver: the driver's state for that handle. The handle calls these from
// the caller's thread. A request that the driver completes before read(), write() or control() returns has completed
// at once (ReadFile returns TRUE); otherwise the caller sees ERROR_IO_PENDING, or, on a handle without
// FILE_FLAG_OVERLAPPED or a call without an OVERLAPPED, waits for it. A request can reach the driver already
// finished when CloseHandle raced it; complete() then returns false.
class DeviceFile {
public:
    // The outcome of a request the driver finished inside the call.
    struct Completion {
        DWORD error = ERROR_SUCCESS;
        DWORD bytes = 0;
    };

    virtual ~DeviceFile() = default;

    // Most requests finish inside the call (a write, a query, a read that finds its frame waiting), and those need
    // no request object that outlives it: true with the outcome of one finished so. False leaves it untouched, and
    // the handle issues it as a request (read(), write() or control()). Nothing can cancel it meanwhile, since no
    // other thread knows of it; overlapped tells whether the caller passed an OVERLAPPED.
    virtual bool completeAtOnce(const IoRequest::Parameters&, bool /*overlapped*/, Completion*) { return false; }

    // The default answers are the device's refusal of the request (ERROR_INVALID_FUNCTION).
    virtual void read(const std::shared_ptr<IoRequest>& request);
    virtual void write(const std::shared_ptr<IoRequest>& request);
    virtual void control(const std::shared_ptr<IoRequest>& request);
    // The request was cancelled and has finished: forget it (drop it from queues, stop waiting for it).
    virtual void cancelled(const std::shared_ptr<IoRequest>&) {}
    // CloseHandle, after every request on the handle has finished and no call into the file is still running.
    virtual void close() {}
};

// A name in the device namespace (\\.\NAME) and the driver that serves it.
class Device {
public:
    virtual ~Device() = default;

    // Whether CreateFileW finds the name now; a driver whose kernel service is stopped answers false.
    virtual bool available() { return true; }
    // ERROR_SUCCESS when CreateFileW finds the name now, ERROR_FILE_NOT_FOUND when it is not there yet, or the reason
    // it cannot be told (a driver whose service record is unreadable, no descriptor left).
    virtual DWORD availability() { return available() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; }
    // A per-handle file for CreateFileW; null with *error set (a Win32 error) when the driver refuses the open.
    virtual std::shared_ptr<DeviceFile> open(DWORD access, DWORD flags, DWORD* error) = 0;
};

// The device namespace of this process. Names are matched without regard to case, as Windows does.
class DeviceRegistry {
public:
    // Serves \\.\name by device from now on, replacing any earlier registration of the name.
    static void add(const std::u16string& name, std::shared_ptr<Device> device);
    static void remove(const std::u16string& name);
    // The device registered under name, available or not; null when none is.
    static std::shared_ptr<Device> find(const std::u16string& name);
};

}  // namespace platform
