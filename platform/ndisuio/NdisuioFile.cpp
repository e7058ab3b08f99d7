#include "platform/ndisuio/NdisuioFile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "duzAviv/NdisuioIoctl.h"
#include "platform/internal/AdaptiveSpin.h"
#include "platform/ndisuio/AdapterName.h"
#include "platform/ndisuio/CancelEvent.h"
#include "platform/ndisuio/Win32Status.h"

namespace platform {
namespace ndisuio {
namespace {

constexpr DWORD kEtherTypeBytes = 2;
// A poll's time-out is an int of milliseconds; longer waits are driven in several polls.
constexpr DWORD kLongestPollMs = 1u << 30;

// Each thread that waits in a read without an OVERLAPPED has one, so a cancel can wake exactly that wait.
CancelEvent& threadWake() {
    thread_local CancelEvent wake;
    return wake;
}

AdaptiveSpin& replySpin() {
    static AdaptiveSpin spin;
    return spin;
}

// A bound channel has all its sockets, an unbound one none.
bool bound(const PacketChannel::WaitFds& fds) { return fds.front() >= 0; }

}  // namespace

void NdisuioFile::read(const std::shared_ptr<IoRequest>& request) {
    if (request->overlapped() == nullptr) {
        readWaiting(request);
    } else {
        readLater(request);
    }
}

bool NdisuioFile::serve(IoRequest& request) {
    std::size_t copied = 0;
    const Status status =
        channel_.tryRead(request.output(), request.outputSize(), &copied, [&request] { return request.claim(); });
    return finish(request, status, copied);
}

bool NdisuioFile::finish(IoRequest& request, Status status, std::size_t copied) {
    switch (status) {
    case Status::NoFrame:
        return false;
    case Status::Cancelled:  // the claim failed: the request has been cancelled and has finished
        return true;
    case Status::Ok:
        request.complete(ERROR_SUCCESS, static_cast<DWORD>(copied));
        return true;
    default:
        request.complete(win32ErrorOf(status), 0);
        return true;
    }
}

void NdisuioFile::readWaiting(const std::shared_ptr<IoRequest>& request) {
    if (!floodPaused() && serve(*request)) return;
    CancelEvent& wake = threadWake();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiters_.push_back({request.get(), &wake});
    }
    for (;;) {
        if (request->finished()) break;
        const Status waited = channel_.wait(&wake, PacketChannel::kNoTimeout);
        if (waited == Status::Cancelled) {
            wake.reset();
        } else if (waited != Status::Ok) {
            request->complete(win32ErrorOf(waited), 0);
            break;
        }
        if (serve(*request)) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(),
                                  [&request](const Waiter& waiter) { return waiter.request == request.get(); }),
                   waiters_.end());
}

void NdisuioFile::readLater(const std::shared_ptr<IoRequest>& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool paused = floodPaused();
    // Reads are served in the order they came: a frame goes to the oldest.
    if (pending_.empty() && !paused && serve(*request)) return;
    pending_.push_back(request);
    noteQueueLocked();
    if (request->followed() && paused) {
        leaveToWaiterLocked();
    } else {
        armLocked();
    }
}

void NdisuioFile::armLocked() {
    const PacketChannel::WaitFds fds = channel_.waitFds();
    if (!bound(fds) || closed_) return;
    watched_ = true;
    const std::chrono::nanoseconds pause = channel_.coalescingPause();
    if (pause.count() > 0) {
        // The pause ends in a call whether anything came or not, so one socket carries it.
        ReadReactor::instance().later(fds.front(), shared_from_this(), pause);
        return;
    }
    for (const int fd : fds) ReadReactor::instance().arm(fd, shared_from_this());
}

void NdisuioFile::leaveToWaiterLocked() {
    const PacketChannel::WaitFds fds = channel_.waitFds();
    // A watched queue is served by the reactor already.
    if (!bound(fds) || closed_ || watched_ || sweepAsked_) return;
    sweepAsked_ = true;
    ReadReactor::instance().sweepLater(fds.front(), shared_from_this());
}

void NdisuioFile::undriven(const std::shared_ptr<IoRequest>& request) {
    (void)request;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_.empty() && !watched_) armLocked();
}

void NdisuioFile::serveReads(bool errorPending) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any call from the reactor may be the sweep asked for; should it not be, asking again only makes a sweep call
    // twice.
    sweepAsked_ = false;
    if (closed_) return;
    serveLocked(errorPending ? channel_.takeError() : Status::Ok);
}

bool NdisuioFile::waitOnCaller(const std::shared_ptr<IoRequest>& request, int wakeFd, DWORD milliseconds) {
    if (request->kind() != IoRequest::Kind::Read || request->overlapped() == nullptr) return false;
    // Outside a flood (whose pause lets frames gather), a reply often comes before poll could wake this thread.
    const bool early = channel_.coalescingPause().count() == 0 &&
                       replySpin().until([this, &request] { return request->finished() || channel_.frameWaiting(); });
    Status waited = Status::Ok;
    if (!early) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_ || !bound(channel_.waitFds())) return false;
            stopWatchingLocked();
        }
        const CancelEvent wake(wakeFd);
        const int timeoutMs = milliseconds == INFINITE
                                  ? PacketChannel::kNoTimeout
                                  : static_cast<int>(std::min<DWORD>(milliseconds, kLongestPollMs));
        waited = channel_.wait(&wake, timeoutMs);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    const bool failed = waited == Status::SystemError || waited == Status::NotBound;
    const bool adapterError = !failed && waited != Status::Ok && waited != Status::Cancelled &&
                              waited != Status::TimedOut;
    // Serving re-arms the reactor for whatever stays pending, whoever waits for it next.
    serveLocked(adapterError ? waited : Status::Ok);
    return !failed;
}

void NdisuioFile::serveLocked(Status error) {
    if (error != Status::Ok && !pending_.empty()) {
        finish(*pending_.front(), error, 0);
        pending_.pop_front();
    }
    while (!pending_.empty()) {
        IoRequest& oldest = *pending_.front();
        if (!oldest.finished() && !serve(oldest)) break;
        pending_.pop_front();
    }
    noteQueueLocked();
    if (pending_.empty()) {
        stopWatchingLocked();
    } else {
        armLocked();
    }
}

void NdisuioFile::stopWatchingLocked() {
    const PacketChannel::WaitFds fds = channel_.waitFds();
    if (!watched_ || !bound(fds)) return;
    for (const int fd : fds) ReadReactor::instance().suspend(fd);
    watched_ = false;
}

void NdisuioFile::cancelled(const std::shared_ptr<IoRequest>& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(std::remove(pending_.begin(), pending_.end(), request), pending_.end());
    noteQueueLocked();
    if (pending_.empty()) stopWatchingLocked();
    for (const Waiter& waiter : waiters_) {
        if (waiter.request == request.get()) waiter.wake->signal();
    }
}

void NdisuioFile::write(const std::shared_ptr<IoRequest>& request) {
    const Status sent = channel_.write(request->input(), request->inputSize());
    request->complete(win32ErrorOf(sent), sent == Status::Ok ? request->inputSize() : 0);
}

void NdisuioFile::control(const std::shared_ptr<IoRequest>& request) {
    switch (request->code()) {
    case IOCTL_NDISUIO_OPEN_DEVICE:
        openDevice(*request);
        return;
    case IOCTL_NDISUIO_SET_ETHER_TYPE:
        setEtherType(*request);
        return;
    case IOCTL_NDISUIO_QUERY_OID_VALUE:
        queryOid(*request);
        return;
    case IOCTL_NDISUIO_BIND_WAIT:
        // The adapters are the interfaces of the caller's namespace, known at every moment.
        request->complete(request->inputSize() == 0 ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER, 0);
        return;
    default:
        request->complete(ERROR_INVALID_FUNCTION, 0);
        return;
    }
}

void NdisuioFile::openDevice(IoRequest& request) {
    std::string interfaceName;
    if (!AdapterName::parse(request.input(), request.inputSize(), &interfaceName)) {
        request.complete(ERROR_INVALID_PARAMETER, 0);
        return;
    }
    request.complete(win32ErrorOf(channel_.bind(interfaceName)), 0);
}

void NdisuioFile::setEtherType(IoRequest& request) {
    if (request.inputSize() != kEtherTypeBytes || request.input() == nullptr) {
        request.complete(ERROR_INVALID_PARAMETER, 0);
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(request.input());
    const auto etherType = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    request.complete(win32ErrorOf(channel_.setEtherType(etherType)), 0);
}

void NdisuioFile::queryOid(IoRequest& request) {
    NDISUIO_QUERY_OID query{};
    if (request.inputSize() < sizeof query || request.outputSize() < sizeof query || request.input() == nullptr ||
        request.output() == nullptr) {
        request.complete(ERROR_INVALID_PARAMETER, 0);
        return;
    }
    std::memcpy(&query, request.input(), sizeof query);
    // The one object served: whether the bound adapter is up.
    if (query.Oid != OID_GEN_MEDIA_CONNECT_STATUS) {
        request.complete(ERROR_NOT_SUPPORTED, 0);
        return;
    }
    bool up = false;
    const Status state = channel_.linkState(&up);
    if (state != Status::Ok) {
        request.complete(win32ErrorOf(state), 0);
        return;
    }
    const DWORD value = up ? NdisMediaStateConnected : NdisMediaStateDisconnected;
    std::memcpy(query.Data, &value, sizeof value);
    std::memcpy(request.output(), &query, sizeof query);
    request.complete(ERROR_SUCCESS, sizeof query);
}

bool NdisuioFile::completeNow(const IoRequest::Parameters& parameters, bool overlapped, DWORD* error, DWORD* bytes) {
    if (parameters.kind == IoRequest::Kind::Write) {
        const Status sent = channel_.write(parameters.input, parameters.inputSize);
        *error = win32ErrorOf(sent);
        *bytes = sent == Status::Ok ? parameters.inputSize : 0;
        return true;
    }
    // Reads are served in the order they came: while reads are queued, a frame goes to the oldest of them. A read
    // queued after this check came later than this one. The handle never closes the file under this call.
    if (overlapped && queued_.load(std::memory_order_acquire) != 0) return false;
    // With no request yet, nothing can cancel the read while its frame is copied.
    std::size_t copied = 0;
    const Status status = channel_.tryRead(parameters.output, parameters.outputSize, &copied);
    if (status == Status::NoFrame) return false;
    *error = win32ErrorOf(status);
    *bytes = status == Status::Ok ? static_cast<DWORD>(copied) : 0;
    return true;
}

void NdisuioFile::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        const PacketChannel::WaitFds fds = channel_.waitFds();
        if (bound(fds)) {
            for (const int fd : fds) ReadReactor::instance().disarm(fd);
        }
    }
    channel_.unbind();
}

}  // namespace ndisuio
}  // namespace platform
