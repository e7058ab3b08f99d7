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

namespace platform {

class Event;

// A driver's pending requests as a thread waiting for one of their events may serve them itself: instead of sleeping
// until another thread completes the request, the waiter watches what the driver's own completer would watch and, when
// it is ready, serves the requests as that completer does. One thread at a time holds the watch; while it does, the
// driver's completer leaves the requests to it.
class RequestWatch {
public:
    enum class Seen { Ready, ErrorPending, Woken, TimedOut };

    virtual ~RequestWatch() = default;
    // Takes the watch for the calling thread; false when another thread holds it or nothing is pending to watch.
    virtual bool beginWatch() = 0;
    // With the watch held: waits at most milliseconds (INFINITE: no limit) until the requests may be served, or until
    // wake() is called.
    virtual Seen watch(DWORD milliseconds) = 0;
    // With the watch held: serves the pending requests in their order as the driver's completer does; false when
    // watching on is of no use (the file closed, nothing pending).
    virtual bool serveRequests(bool errorPending) = 0;
    // Gives the watch back; the requests still pending go back to the driver's completer.
    virtual void endWatch() = 0;
    // Ends a watch() under way; from any thread, with any lock held, since it takes none.
    virtual void wake() = 0;
};

// One read, write or control request on a device handle, as the driver sees it.
//
// A request finishes exactly once: by complete() (from any thread, at once inside the driver's call or later), or by
// a cancel. The caller's buffers (input(), output()) may be touched only inside the driver's call that received the
// request, or between a successful claim() and the complete() that follows it; a cancel that meets a claimed request
// waits for that complete(), so the data is reported. Once a request has finished, nothing of the caller's is
// touched again, whoever still holds the object.
class IoRequest {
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

    IoRequest(const Parameters& parameters, OVERLAPPED* overlapped, std::shared_ptr<Event> event);
    IoRequest(const IoRequest&) = delete;
    IoRequest& operator=(const IoRequest&) = delete;

    Kind kind() const { return parameters_.kind; }
    DWORD code() const { return parameters_.code; }
    const void* input() const { return parameters_.input; }
    DWORD inputSize() const { return parameters_.inputSize; }
    void* output() const { return parameters_.output; }
    DWORD outputSize() const { return parameters_.outputSize; }

    // Reserves the request for the completion that is about to fill its buffers; false once it has finished (or is
    // claimed already), and then the driver must leave the buffers alone.
    bool claim();
    // Finishes the request with a Win32 error (ERROR_SUCCESS, ERROR_MORE_DATA...) and a byte count: fills the
    // OVERLAPPED, signals its event and wakes a blocked caller. False when the request had finished already.
    bool complete(DWORD error, DWORD bytes);
    // Until the request finishes, a thread waiting for its event may serve it through watch.
    void servableBy(const std::shared_ptr<RequestWatch>& watch);

    bool finished() const;

    // Used by the handle that issued the request.
    std::thread::id thread() const { return thread_; }
    const OVERLAPPED* overlapped() const { return overlapped_; }
    // Cancels unless finished; returns once the request has finished either way. True when this call cancelled it.
    bool cancel();
    // Blocks until the request has finished; its error and byte count.
    void wait(DWORD* error, DWORD* bytes);

private:
    enum class State { Pending, Claimed, Done };

    // With mutex_ held: records the outcome and writes the caller's OVERLAPPED for the last time.
    void finishLocked(DWORD error, DWORD bytes);

    const Parameters parameters_;
    OVERLAPPED* const overlapped_;
    std::shared_ptr<Event> event_;
    const std::thread::id thread_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Changed under mutex_; Done is stored last, after the outcome, so a reader that sees it may read the outcome.
    std::atomic<State> state_{State::Pending};
    bool cancelWanted_ = false;
    bool servable_ = false;  // a wait on event_ may serve the request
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
