#include "driver/ndisuio/NdisuioFile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "contract/NdisuioIoctl.h"
#include "driver/ndisuio/AdapterName.h"
#include "driver/ndisuio/BindingAnswer.h"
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

// What wakes this thread while it waits for a read, made at its first wait; and whether it waits now, so that the
// thread that serves its own read does not wake itself.
CancelEvent& threadWake() {
    thread_local CancelEvent wake;
    return wake;
}
thread_local const CancelEvent* waitingOn = nullptr;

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
        return readAtOnce(parameters, completion);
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
        if (parameters.code == IOCTL_NDISUIO_QUERY_WRITE_TIME_SOURCE) {
            return writeTimeSourceAtOnce(parameters, completion);
        }
        if (parameters.code == IOCTL_NDISUIO_WRITE_FRAMES) return writeFramesAtOnce(parameters, completion);
        if (parameters.code == IOCTL_NDISUIO_QUERY_READ_DIRECTION) return directionAtOnce(parameters, completion);
        if (parameters.code == IOCTL_NDISUIO_READ_WAITING_FRAMES) {
            return readWaitingFrames(parameters, overlapped, completion);
        }
        return false;
    }
    return false;
}

bool NdisuioFile::readAtOnce(const IoRequest::Parameters& parameters, Completion* completion) {
    // Reads are served in the order they came: behind a queued read, this one queues too. A read that comes while
    // another thread queues one is as early as that one, so the count alone decides, without the queue's lock.
    if (queued_.load(std::memory_order_acquire) != 0) return false;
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
    std::lock_guard<std::mutex> lock(mutex_);
    // As a read does, it queues behind those queued: the waiting frames are theirs first.
    if (queue_.empty()) status = channel_.readWaiting(parameters.output, parameters.outputSize, request.most, &used);
    // None taken, and a time-out to wait for them: the request joins the queue.
    if (status == Status::Ok && used == 0 && request.timeoutMs != 0) return false;
    *completion = {win32ErrorOf(status), status == Status::Ok ? static_cast<DWORD>(used) : 0};
    return true;
}

void NdisuioFile::waitForFrames(const std::shared_ptr<IoRequest>& request) {
    WaitingFramesRequest wanted;
    if (!parseWaitingFrames(request->input(), request->inputSize(), request->output(), request->outputSize(),
                            &wanted)) {
        request->complete(ERROR_INVALID_PARAMETER, 0);
        return;
    }
    enqueue(request);
    if (!request->finished()) waitFor(*request, wanted.timeoutMs);
    std::lock_guard<std::mutex> lock(mutex_);
    if (request->finished()) return;
    // One more look, for frames handed over just as the time ran out; then it ends with none.
    serveLocked(Status::Ok);
    if (request->finished()) return;
    queue_.erase(std::remove(queue_.begin(), queue_.end(), request), queue_.end());
    queued_.store(queue_.size(), std::memory_order_release);
    request->complete(ERROR_SUCCESS, 0);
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

bool NdisuioFile::directionAtOnce(const IoRequest::Parameters& parameters, Completion* completion) const {
    const std::uint32_t direction =
        channel_.lastReadOutgoing() ? NDISUIO_DIRECTION_OUTBOUND : NDISUIO_DIRECTION_INBOUND;
    if (parameters.outputSize < sizeof direction || parameters.output == nullptr) {
        *completion = {ERROR_INSUFFICIENT_BUFFER, 0};
        return true;
    }
    std::memcpy(parameters.output, &direction, sizeof direction);
    *completion = {ERROR_SUCCESS, sizeof direction};
    return true;
}

namespace {

// The frames of a write request, record by record; each record and its bytes are checked to lie within the input.
class WriteRecords {
public:
    WriteRecords(const void* input, DWORD size) : bytes_(static_cast<const std::uint8_t*>(input)), size_(size) {}
    bool atEnd() const { return at_ >= size_; }
    // The next frame; false, taking nothing, when its record or bytes run past the input.
    bool next(PacketSocket::OutgoingFrame* frame) {
        constexpr std::size_t kRecord = sizeof(NDISUIO_FRAME_RECORD);
        if (bytes_ == nullptr || size_ - at_ < kRecord) return false;
        NDISUIO_FRAME_RECORD record;
        std::memcpy(&record, bytes_ + at_, kRecord);
        if (size_ - at_ - kRecord < record.Length) return false;
        *frame = {bytes_ + at_ + kRecord, record.Length};
        const std::size_t end = at_ + kRecord + record.Length;
        at_ = (end + NDISUIO_FRAME_RECORD_ALIGNMENT - 1) / NDISUIO_FRAME_RECORD_ALIGNMENT * NDISUIO_FRAME_RECORD_ALIGNMENT;
        return true;
    }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

bool NdisuioFile::writeFramesAtOnce(const IoRequest::Parameters& parameters, Completion* completion) {
    if (parameters.outputSize < kFrameCountBytes || parameters.output == nullptr) {
        *completion = {ERROR_INSUFFICIENT_BUFFER, 0};
        return true;
    }
    WriteRecords records(parameters.input, parameters.inputSize);
    std::uint32_t sent = 0;
    DWORD error = ERROR_SUCCESS;
    // A run at a time, so that a request of any length needs no room of its own.
    PacketSocket::OutgoingFrame run[PacketSocket::kMostFramesPerSend];
    bool whole = true;
    bool stopped = false;
    while (!stopped && whole && !records.atEnd()) {
        std::size_t count = 0;
        while (count < PacketSocket::kMostFramesPerSend && !records.atEnd() && (whole = records.next(&run[count]))) {
            ++count;
        }
        std::size_t went = 0;
        if (count > 0) {
            const Status status = channel_.writeRun(run, count, &went);
            if (status != Status::Ok) error = win32ErrorOf(status);
        }
        sent += static_cast<std::uint32_t>(went);
        stopped = went < count;
    }
    if (sent == 0 && error == ERROR_SUCCESS && !whole) error = ERROR_INVALID_PARAMETER;
    // What stopped the frames after the first is the next request's to report, as that request's first.
    if (sent > 0) error = ERROR_SUCCESS;
    std::memcpy(parameters.output, &sent, sizeof sent);
    *completion = {error, error == ERROR_SUCCESS ? kFrameCountBytes : 0};
    return true;
}

bool NdisuioFile::writeTimeSourceAtOnce(const IoRequest::Parameters& parameters, Completion* completion) const {
    const std::uint32_t source =
        channel_.lastWriteStamped() ? NDISUIO_WRITE_TIME_KERNEL : NDISUIO_WRITE_TIME_BEFORE_SEND;
    if (parameters.outputSize < sizeof source || parameters.output == nullptr) {
        *completion = {ERROR_INSUFFICIENT_BUFFER, 0};
        return true;
    }
    std::memcpy(parameters.output, &source, sizeof source);
    *completion = {ERROR_SUCCESS, sizeof source};
    return true;
}

void NdisuioFile::read(const std::shared_ptr<IoRequest>& request) { enqueue(request); }

void NdisuioFile::enqueue(const std::shared_ptr<IoRequest>& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        request->complete(ERROR_OPERATION_ABORTED, 0);
        return;
    }
    // A frame that came since the first look goes to this read, unless an older one waits for it.
    if (queue_.empty() && serveOne(*request)) return;
    queue_.push_back(request);
    queued_.store(queue_.size(), std::memory_order_release);
    request->queuedWith(shared_from_this());
    // A caller that waits comes to watch at once; for the others the reactor looks in a moment.
    if (!request->callerWaits()) askReactorLocked();
}

bool NdisuioFile::serveOne(IoRequest& request) {
    if (request.kind() == IoRequest::Kind::Read) {
        PacketChannel::Received received;
        const PacketChannel::StillWanted stillWanted = [&request] { return request.startFilling(); };
        const Status status = channel_.tryRead(request.output(), request.outputSize(), &received, &stillWanted);
        return finish(request, status, received.copied);
    }
    WaitingFramesRequest wanted;
    parseWaitingFrames(request.input(), request.inputSize(), request.output(), request.outputSize(), &wanted);
    const PacketChannel::StillWanted stillWanted = [&request] { return request.startFilling(); };
    std::size_t used = 0;
    const Status status = channel_.readWaiting(request.output(), request.outputSize(), wanted.most, &used, &stillWanted);
    if (status == Status::Ok && used == 0) return false;
    return finish(request, status, used);
}

bool NdisuioFile::finish(IoRequest& request, Status status, std::size_t copied) {
    switch (status) {
    case Status::NoFrame:
        return false;
    case Status::Cancelled:  // the request was cancelled before it was filled and has finished
        return true;
    case Status::Ok:
        request.complete(ERROR_SUCCESS, static_cast<DWORD>(copied));
        return true;
    default:
        request.complete(win32ErrorOf(status), 0);
        return true;
    }
}

void NdisuioFile::serveLocked(Status error) {
    if (error != Status::Ok && !queue_.empty()) {
        finish(*queue_.front(), error, 0);
        wakeWaitersOf(*queue_.front());
        queue_.pop_front();
    }
    while (!queue_.empty()) {
        IoRequest& oldest = *queue_.front();
        if (!oldest.finished() && !serveOne(oldest)) break;
        wakeWaitersOf(oldest);
        queue_.pop_front();
    }
    queued_.store(queue_.size(), std::memory_order_release);
    if (queue_.empty()) unarmLocked();
}

void NdisuioFile::waitFor(IoRequest& request, DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_ || request.finished()) return;
    // A look without waiting: the queue is served once, and whoever watches goes on watching.
    if (milliseconds == 0) {
        serveLocked(Status::Ok);
        return;
    }
    CancelEvent& wake = threadWake();
    if (!wake.valid()) {
        // Without a way to be woken this thread cannot watch; the reactor does.
        askReactorLocked();
        return;
    }
    Waiter waiter{&request, &wake};
    const CancelEvent* const before = waitingOn;
    waitingOn = &wake;
    {
        std::lock_guard<std::mutex> guard(waitersMutex_);
        waiters_.push_back(&waiter);
    }
    // A thread watches now: the reactor's watch would only wake it too.
    unarmLocked();
    const int timeoutMs = pollTimeoutOf(milliseconds);
    const auto deadline = timeoutMs == PacketChannel::kNoTimeout
                              ? std::chrono::steady_clock::time_point()
                              : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Bounded by the time-out: each pass waits for the socket, which a frame, an error, a wake or the time ends.
    for (;;) {
        serveLocked(Status::Ok);
        if (request.finished() || closed_ || waiter.woken.load()) break;
        lock.unlock();
        const Status waited = channel_.wait(&wake, PacketChannel::remainingMs(deadline, timeoutMs));
        lock.lock();
        if (waited == Status::Cancelled) {
            wake.reset();
        } else if (waited == Status::TimedOut) {
            // One more look, for frames handed over just as the time ran out.
            serveLocked(Status::Ok);
            break;
        } else if (waited != Status::Ok) {
            serveLocked(waited);
        }
    }
    {
        std::lock_guard<std::mutex> guard(waitersMutex_);
        waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), &waiter), waiters_.end());
    }
    waitersLeft_.notify_all();
    waitingOn = before;
    // Reads left that nobody waits for any more (a wait that timed out) go to the reactor.
    askReactorLocked();
}

void NdisuioFile::wake(const IoRequest& request) { wakeWaitersOf(request); }

void NdisuioFile::wakeWaitersOf(const IoRequest& request) {
    std::lock_guard<std::mutex> guard(waitersMutex_);
    for (Waiter* waiter : waiters_) {
        if (waiter->request != &request) continue;
        waiter->woken.store(true);
        if (waiter->wake != waitingOn) waiter->wake->signal();
    }
}

bool NdisuioFile::nobodyWaitsLocked() {
    std::lock_guard<std::mutex> guard(waitersMutex_);
    return waiters_.empty();
}

void NdisuioFile::askReactorLocked() {
    if (closed_ || queue_.empty() || armed_ || asked_ || !nobodyWaitsLocked()) return;
    asked_ = true;
    ReadReactor::instance().lookLater(shared_from_this());
}

void NdisuioFile::takeOver() {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_ = false;
    if (closed_ || armed_ || queue_.empty() || !nobodyWaitsLocked()) return;
    // Frames may have come meanwhile; the reactor waits only for the reads still left.
    serveLocked(Status::Ok);
    if (!queue_.empty()) armLocked();
}

void NdisuioFile::serveReads(bool errorPending) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An armed socket is armed once.
    armed_ = false;
    if (closed_) return;
    serveLocked(errorPending ? channel_.takeError() : Status::Ok);
    if (!queue_.empty() && nobodyWaitsLocked()) armLocked();
}

void NdisuioFile::armLocked() {
    const int fd = channel_.waitFd();
    if (fd < 0 || closed_) return;
    armed_ = true;
    ReadReactor::instance().arm(fd, shared_from_this());
}

void NdisuioFile::unarmLocked() {
    if (!armed_) return;
    ReadReactor::instance().suspend(channel_.waitFd());
    armed_ = false;
}

void NdisuioFile::cancelled(const std::shared_ptr<IoRequest>& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.erase(std::remove(queue_.begin(), queue_.end(), request), queue_.end());
    queued_.store(queue_.size(), std::memory_order_release);
    if (queue_.empty()) unarmLocked();
    wakeWaitersOf(*request);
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
    case IOCTL_NDISUIO_SET_OID_VALUE:
        setOid(*request);
        return;
    case IOCTL_NDISUIO_QUERY_BINDING:
        queryBinding(*request);
        return;
    case IOCTL_NDISUIO_QUERY_BINDING_STATE:
        queryBindingState(*request);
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
    case IOCTL_NDISUIO_SET_OUTGOING_FRAMES:
        setOutgoingFrames(*request);
        return;
    case IOCTL_NDISUIO_SET_WRITE_STAMPS:
        setWriteStamps(*request);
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
    if (request.inputSize() < sizeof query.Oid || request.input() == nullptr || request.output() == nullptr) {
        request.complete(ERROR_INVALID_PARAMETER, 0);
        return;
    }
    std::memcpy(&query.Oid, request.input(), sizeof query.Oid);
    std::uint8_t answer[sizeof query.Oid + NDISUIO_MAC_ADDRESS_BYTES] = {};
    std::memcpy(answer, &query.Oid, sizeof query.Oid);
    std::size_t answerSize = 0;
    Status state = Status::Ok;
    if (query.Oid == OID_GEN_MEDIA_CONNECT_STATUS) {
        bool up = false;
        state = channel_.linkState(&up);
        const DWORD value = up ? NdisMediaStateConnected : NdisMediaStateDisconnected;
        std::memcpy(answer + sizeof query.Oid, &value, sizeof value);
        answerSize = sizeof query;
    } else if (query.Oid == OID_802_3_CURRENT_ADDRESS) {
        std::uint8_t address[NDISUIO_MAC_ADDRESS_BYTES] = {};
        state = channel_.macAddress(address);
        std::memcpy(answer + sizeof query.Oid, address, sizeof address);
        answerSize = sizeof answer;
    } else {
        request.complete(ERROR_NOT_SUPPORTED, 0);
        return;
    }
    if (state != Status::Ok) {
        request.complete(win32ErrorOf(state), 0);
        return;
    }
    if (request.outputSize() < answerSize) {
        request.complete(ERROR_INSUFFICIENT_BUFFER, 0);
        return;
    }
    std::memcpy(request.output(), answer, answerSize);
    request.complete(ERROR_SUCCESS, static_cast<DWORD>(answerSize));
}

void NdisuioFile::setOid(IoRequest& request) {
    NDISUIO_SET_OID set{};
    if (!inputOf(request, &set, sizeof set)) return;
    // The one object served: the packet filter, of which only the promiscuous bit changes what a packet socket
    // gets; the kinds of frames addressed to the adapter always come.
    if (set.Oid != OID_GEN_CURRENT_PACKET_FILTER) {
        request.complete(ERROR_NOT_SUPPORTED, 0);
        return;
    }
    DWORD filter = 0;
    std::memcpy(&filter, set.Data, sizeof filter);
    request.complete(win32ErrorOf(channel_.setPromiscuous((filter & NDIS_PACKET_TYPE_PROMISCUOUS) != 0)), 0);
}

void NdisuioFile::queryBinding(IoRequest& request) {
    DWORD index = 0;
    if (request.inputSize() < sizeof index || request.input() == nullptr) {
        request.complete(ERROR_INVALID_PARAMETER, 0);
        return;
    }
    std::memcpy(&index, request.input(), sizeof index);
    std::vector<std::string> names;
    const Status listed = Adapter::listEthernet(&names);
    if (listed != Status::Ok) {
        request.complete(win32ErrorOf(listed), 0);
        return;
    }
    if (index >= names.size()) {
        request.complete(ERROR_NO_MORE_ITEMS, 0);
        return;
    }
    const std::size_t size = BindingAnswer::size(names[index]);
    if (request.outputSize() < size || request.output() == nullptr) {
        request.complete(ERROR_INSUFFICIENT_BUFFER, 0);
        return;
    }
    BindingAnswer::write(index, names[index], request.output());
    request.complete(ERROR_SUCCESS, static_cast<DWORD>(size));
}

void NdisuioFile::queryBindingState(IoRequest& request) {
    std::string interfaceName;
    Adapter::State state;
    if (!AdapterName::parse(request.input(), request.inputSize(), &interfaceName)) {
        request.complete(ERROR_INVALID_PARAMETER, 0);
        return;
    }
    const Status found = Adapter::stateOf(interfaceName, &state);
    if (found != Status::Ok) {
        request.complete(win32ErrorOf(found), 0);
        return;
    }
    const DWORD flags = (state.up ? NDISUIO_BINDING_UP : 0u) | (state.running ? NDISUIO_BINDING_RUNNING : 0u) |
                        (state.connected ? NDISUIO_BINDING_CONNECTED : 0u);
    if (request.outputSize() < sizeof flags || request.output() == nullptr) {
        request.complete(ERROR_INSUFFICIENT_BUFFER, 0);
        return;
    }
    std::memcpy(request.output(), &flags, sizeof flags);
    request.complete(ERROR_SUCCESS, sizeof flags);
}

void NdisuioFile::setBatchedDelivery(IoRequest& request) {
    std::uint32_t blockTimeoutMs = 0;
    if (!inputOf(request, &blockTimeoutMs, sizeof blockTimeoutMs)) return;
    request.complete(win32ErrorOf(channel_.setBatchedDelivery(blockTimeoutMs)), 0);
}

void NdisuioFile::setOutgoingFrames(IoRequest& request) {
    std::uint32_t on = 0;
    if (!inputOf(request, &on, sizeof on)) return;
    request.complete(win32ErrorOf(channel_.setOutgoingFrames(on != 0)), 0);
}

void NdisuioFile::setWriteStamps(IoRequest& request) {
    std::uint32_t on = 0;
    if (!inputOf(request, &on, sizeof on)) return;
    channel_.setWriteStamps(on != 0);
    request.complete(ERROR_SUCCESS, 0);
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
        armed_ = false;
    }
    // A thread that waits on a request's event is in no call of the handle's, so the close waits for it here, after
    // waking it, before the socket it watches goes. It leaves once it sees the file closed.
    {
        std::unique_lock<std::mutex> lock(waitersMutex_);
        for (Waiter* waiter : waiters_) {
            waiter->woken.store(true);
            waiter->wake->signal();
        }
        waitersLeft_.wait(lock, [this] { return waiters_.empty(); });
    }
    channel_.unbind();
}

}  // namespace ndisuio
}  // namespace platform
