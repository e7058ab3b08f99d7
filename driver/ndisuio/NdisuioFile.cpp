#include "driver/ndisuio/NdisuioFile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "contract/NdisuioIoctl.h"
#include "driver/ndisuio/AdapterName.h"
#include "driver/ndisuio/CancelEvent.h"
#include "driver/ndisuio/Win32Status.h"

namespace platform {
namespace ndisuio {
namespace {

constexpr DWORD kEtherTypeBytes = 2;
constexpr DWORD kTimeBytes = 8;
constexpr DWORD kStatisticsBytes = 16;
constexpr DWORD kFrameCountBytes = 4;
constexpr DWORD kInstructionBytes = sizeof(sock_filter);
// The kernel's limit on a classic BPF program.
constexpr DWORD kMostInstructions = BPF_MAXINSNS;
// The longest finite wait a poll can take; a longer time-out waits this long.
constexpr DWORD kLongestPollMs = std::numeric_limits<int>::max();

static_assert(sizeof(sock_filter) == 8, "an instruction of the request is a struct sock_filter");

// A Win32 time-out (INFINITE: no limit) as a poll's.
int pollTimeoutOf(DWORD milliseconds) {
    if (milliseconds == INFINITE) return PacketChannel::kNoTimeout;
    return static_cast<int>(std::min(milliseconds, kLongestPollMs));
}

}  // namespace

// The input of IOCTL_NDISUIO_READ_WAITING_FRAMES: none, the most frames, or those and a time-out.
bool NdisuioFile::parseWaitingFrames(const void* input, DWORD inputSize, const void* output, DWORD outputSize,
                                     WaitingFramesRequest* request) {
    if ((inputSize != 0 && input == nullptr) || (outputSize != 0 && output == nullptr)) return false;
    if (inputSize == kFrameCountBytes) {
        std::memcpy(&request->most, input, sizeof request->most);
        return true;
    }
    if (inputSize == sizeof(NDISUIO_READ_WAITING_REQUEST)) {
        NDISUIO_READ_WAITING_REQUEST wanted;
        std::memcpy(&wanted, input, sizeof wanted);
        request->most = wanted.MostFrames;
        request->timeoutMs = wanted.TimeoutMs;
        return true;
    }
    return inputSize == 0;
}

bool NdisuioFile::completeAtOnce(const IoRequest::Parameters& parameters, bool overlapped, Completion* completion) {
    switch (parameters.kind) {
    case IoRequest::Kind::Read:
        return readAtOnce(parameters, overlapped, completion);
    case IoRequest::Kind::Write: {
        const Status sent = channel_.write(parameters.input, parameters.inputSize);
        *completion = {win32ErrorOf(sent), sent == Status::Ok ? parameters.inputSize : 0};
        return true;
    }
    case IoRequest::Kind::Control:
        // The queries asked after every read or write; the other control requests take the road of any request.
        if (parameters.code == IOCTL_NDISUIO_QUERY_READ_TIME) {
            return timeAtOnce(parameters, channel_.lastArrivalNs(), completion);
        }
        if (parameters.code == IOCTL_NDISUIO_QUERY_WRITE_TIME) {
            return timeAtOnce(parameters, channel_.lastWriteNs(), completion);
        }
        if (parameters.code == IOCTL_NDISUIO_READ_WAITING_FRAMES) {
            return readWaitingFrames(parameters, overlapped, completion);
        }
        return false;
    }
    return false;
}

bool NdisuioFile::readAtOnce(const IoRequest::Parameters& parameters, bool overlapped, Completion* completion) {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (overlapped) {
        lock.lock();
        // Reads are served in the order they came: behind a queued read, this one queues too.
        if (!pending_.empty()) return false;
    }
    PacketChannel::Received received;
    const Status status = channel_.tryRead(parameters.output, parameters.outputSize, &received);
    if (status == Status::NoFrame) return false;
    *completion = {win32ErrorOf(status), status == Status::Ok ? static_cast<DWORD>(received.copied) : 0};
    return true;
}

bool NdisuioFile::readWaitingFrames(const IoRequest::Parameters& parameters, bool overlapped, Completion* completion) {
    WaitingFramesRequest request;
    if (!parseWaitingFrames(parameters.input, parameters.inputSize, parameters.output, parameters.outputSize,
                            &request) ||
        (request.timeoutMs != 0 && overlapped)) {
        *completion = {ERROR_INVALID_PARAMETER, 0};
        return true;
    }
    if (parameters.outputSize < sizeof(NDISUIO_FRAME_RECORD)) {
        *completion = {ERROR_INSUFFICIENT_BUFFER, 0};
        return true;
    }
    std::size_t used = 0;
    Status status = Status::Ok;
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (overlapped) lock.lock();
    // As an overlapped read does, it queues behind those queued: the waiting frames are theirs first.
    if (!overlapped || pending_.empty()) {
        status = channel_.readWaiting(parameters.output, parameters.outputSize, request.most, &used);
    }
    // None waiting, and a time-out to wait for them: the request waits on the caller's thread.
    if (status == Status::Ok && used == 0 && request.timeoutMs != 0) return false;
    *completion = {win32ErrorOf(status), status == Status::Ok ? static_cast<DWORD>(used) : 0};
    return true;
}

template <typename Take>
void NdisuioFile::waitOnCaller(IoRequest& request, int timeoutMs, Take take) {
    CancelEvent* const wake = addWaiter(request);
    if (wake == nullptr) return;
    // A wait without limit needs no clock.
    const auto deadline = timeoutMs == PacketChannel::kNoTimeout
                              ? std::chrono::steady_clock::time_point()
                              : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Bounded by the time-out: each turn waits for the socket, which a frame, an error, a close or the time wakes.
    for (bool timedOut = false; !request.finished();) {
        const Status waited = channel_.wait(wake, PacketChannel::remainingMs(deadline, timeoutMs));
        if (waited == Status::TimedOut) {
            // One more look, for frames handed over just as the time ran out.
            timedOut = true;
        } else if (waited != Status::Ok && waited != Status::Cancelled) {
            request.complete(win32ErrorOf(waited), 0);
            break;
        }
        if (request.finished() || take(timedOut)) break;
    }
    removeWaiter(request);
}

void NdisuioFile::waitForFrames(const std::shared_ptr<IoRequest>& request) {
    WaitingFramesRequest wanted;
    if (!parseWaitingFrames(request->input(), request->inputSize(), request->output(), request->outputSize(),
                            &wanted)) {
        request->complete(ERROR_INVALID_PARAMETER, 0);
        return;
    }
    const PacketChannel::Claim claim = [&request] { return request->claim(); };
    const auto take = [&](bool timedOut) {
        std::size_t used = 0;
        // As a read without an OVERLAPPED does, it takes the frames whether or not overlapped reads are queued.
        const Status status =
            channel_.readWaiting(request->output(), request->outputSize(), wanted.most, &used, &claim);
        if (status == Status::Cancelled) return true;
        if (status == Status::Ok && used == 0 && !timedOut) return false;
        request->complete(win32ErrorOf(status), status == Status::Ok ? static_cast<DWORD>(used) : 0);
        return true;
    };
    if (take(false)) return;
    waitOnCaller(*request, pollTimeoutOf(wanted.timeoutMs), take);
}

bool NdisuioFile::timeAtOnce(const IoRequest::Parameters& parameters, std::uint64_t nanoseconds,
                             Completion* completion) {
    if (parameters.outputSize < kTimeBytes || parameters.output == nullptr) {
        *completion = {ERROR_INSUFFICIENT_BUFFER, 0};
        return true;
    }
    std::memcpy(parameters.output, &nanoseconds, sizeof nanoseconds);
    *completion = {ERROR_SUCCESS, kTimeBytes};
    return true;
}

void NdisuioFile::read(const std::shared_ptr<IoRequest>& request) {
    if (request->overlapped() == nullptr) {
        readBlocking(request);
    } else {
        readLater(request);
    }
}

bool NdisuioFile::serve(IoRequest& request) {
    PacketChannel::Received received;
    const PacketChannel::Claim claim = [&request] { return request.claim(); };
    const Status status = channel_.tryRead(request.output(), request.outputSize(), &received, &claim);
    return finish(request, status, received.copied);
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

CancelEvent* NdisuioFile::addWaiter(IoRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!wake_) wake_ = std::make_unique<CancelEvent>();
    if (closed_ || !wake_->valid()) {
        request.complete(closed_ ? ERROR_OPERATION_ABORTED : ERROR_NOT_ENOUGH_MEMORY, 0);
        return nullptr;
    }
    waiters_.push_back(&request);
    return wake_.get();
}

void NdisuioFile::removeWaiter(const IoRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), &request), waiters_.end());
}

void NdisuioFile::readBlocking(const std::shared_ptr<IoRequest>& request) {
    // A frame that came since the first look needs no wait.
    if (serve(*request)) return;
    waitOnCaller(*request, PacketChannel::kNoTimeout, [&](bool) { return serve(*request); });
}

void NdisuioFile::readLater(const std::shared_ptr<IoRequest>& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reads are served in the order they came: a frame goes to the oldest.
    if (pending_.empty() && serve(*request)) return;
    pending_.push_back(request);
    request->servableBy(shared_from_this());
    if (!waiterWatches_) armLocked();
}

void NdisuioFile::armLocked() {
    const int fd = channel_.waitFd();
    if (fd < 0 || closed_) return;
    watched_ = true;
    ReadReactor::instance().arm(fd, shared_from_this());
}

void NdisuioFile::serveReads(bool errorPending) { serveRequests(errorPending); }

bool NdisuioFile::serveRequests(bool errorPending) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    serveLocked(errorPending ? channel_.takeError() : Status::Ok);
    return !pending_.empty();
}

bool NdisuioFile::beginWatch() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || waiterWatches_ || pending_.empty()) return false;
    if (!watchWake_) watchWake_ = std::make_unique<CancelEvent>();
    if (!watchWake_->valid()) return false;
    waiterWatches_ = true;
    watchFd_ = channel_.waitFd();
    unwatchLocked();
    return true;
}

RequestWatch::Seen NdisuioFile::watch(DWORD milliseconds) {
    switch (PacketSocket::waitOn(watchFd_, watchWake_.get(), pollTimeoutOf(milliseconds))) {
    case PacketSocket::Wake::Readable:
        return Seen::Ready;
    case PacketSocket::Wake::Cancelled:
        watchWake_->reset();
        return Seen::Woken;
    case PacketSocket::Wake::TimedOut:
        return Seen::TimedOut;
    case PacketSocket::Wake::ErrorPending:
    case PacketSocket::Wake::Failed:
        break;
    }
    // Serving looks at the socket's error, and ends the watch once the file is closed.
    return Seen::ErrorPending;
}

void NdisuioFile::endWatch() {
    std::lock_guard<std::mutex> lock(mutex_);
    waiterWatches_ = false;
    settleLocked();
}

void NdisuioFile::wake() { watchWake_->signal(); }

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
    settleLocked();
}

void NdisuioFile::settleLocked() {
    if (waiterWatches_) return;
    if (!pending_.empty()) {
        armLocked();
    } else {
        unwatchLocked();
    }
}

void NdisuioFile::unwatchLocked() {
    if (!watched_) return;
    ReadReactor::instance().suspend(channel_.waitFd());
    watched_ = false;
}

void NdisuioFile::cancelled(const std::shared_ptr<IoRequest>& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(std::remove(pending_.begin(), pending_.end(), request), pending_.end());
    if (pending_.empty()) unwatchLocked();
    if (std::find(waiters_.begin(), waiters_.end(), request.get()) != waiters_.end()) wake_->signal();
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
    case IOCTL_NDISUIO_SET_BATCHED_DELIVERY:
        setBatchedDelivery(*request);
        return;
    case IOCTL_NDISUIO_SET_FILTER_PROGRAM:
        setFilterProgram(*request);
        return;
    case IOCTL_NDISUIO_QUERY_STATISTICS:
        queryStatistics(*request);
        return;
    case IOCTL_NDISUIO_READ_WAITING_FRAMES:
        // completeAtOnce() found none waiting and a time-out to wait for them.
        waitForFrames(request);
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

bool NdisuioFile::inputOf(IoRequest& request, void* value, DWORD size) {
    if (request.inputSize() != size || request.input() == nullptr) {
        request.complete(ERROR_INVALID_PARAMETER, 0);
        return false;
    }
    std::memcpy(value, request.input(), size);
    return true;
}

void NdisuioFile::setEtherType(IoRequest& request) {
    std::uint8_t bytes[kEtherTypeBytes];
    if (!inputOf(request, bytes, sizeof bytes)) return;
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

void NdisuioFile::setBatchedDelivery(IoRequest& request) {
    std::uint32_t blockTimeoutMs = 0;
    if (!inputOf(request, &blockTimeoutMs, sizeof blockTimeoutMs)) return;
    request.complete(win32ErrorOf(channel_.setBatchedDelivery(blockTimeoutMs)), 0);
}

void NdisuioFile::setFilterProgram(IoRequest& request) {
    const DWORD size = request.inputSize();
    if (size % kInstructionBytes != 0 || size / kInstructionBytes > kMostInstructions ||
        (size != 0 && request.input() == nullptr)) {
        request.complete(ERROR_INVALID_PARAMETER, 0);
        return;
    }
    std::vector<sock_filter> program(size / kInstructionBytes);
    if (size != 0) std::memcpy(program.data(), request.input(), size);
    request.complete(win32ErrorOf(channel_.setFilterProgram(program)), 0);
}

void NdisuioFile::queryStatistics(IoRequest& request) {
    if (request.outputSize() < kStatisticsBytes || request.output() == nullptr) {
        request.complete(ERROR_INSUFFICIENT_BUFFER, 0);
        return;
    }
    std::uint64_t counts[2] = {};
    const Status status = channel_.statistics(&counts[0], &counts[1]);
    if (status != Status::Ok) {
        request.complete(win32ErrorOf(status), 0);
        return;
    }
    std::memcpy(request.output(), counts, sizeof counts);
    request.complete(ERROR_SUCCESS, kStatisticsBytes);
}

void NdisuioFile::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        const int fd = channel_.waitFd();
        if (fd >= 0) ReadReactor::instance().disarm(fd);
        watched_ = false;
    }
    channel_.unbind();
}

}  // namespace ndisuio
}  // namespace platform
