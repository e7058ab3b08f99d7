#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/internal/Device.h"
#include "driver/ndisuio/PacketChannel.h"
#include "driver/ndisuio/CancelEvent.h"
#include "driver/ndisuio/ReadReactor.h"

namespace platform {
namespace ndisuio {

// One open handle of \\.\ZolrNdisuio: its binding, its filters and its reads and writes of whole frames.
// A read finds its frame at once when one is waiting and no earlier read is queued. Otherwise it joins the handle's
// one queue of reads, served in arrival order by serveLocked() from whichever thread watches the socket: a thread
// that waits for one of the reads (in its call, on its event, in GetOverlappedResult), or, for reads nobody waits for,
// the ReadReactor. So a read ends at once, served from the queue, or cancelled (or failed with the adapter's error).
// Writes and control requests complete before the call returns; writes, the queries of the last read's and write's
// times and reads that find their frame complete without a request object.
class NdisuioFile : public DeviceFile,
                    public ReadReactor::Client,
                    public RequestServer,
                    public std::enable_shared_from_this<NdisuioFile> {
public:
    bool completeAtOnce(const IoRequest::Parameters& parameters, bool overlapped, Completion* completion) override;
    void read(const std::shared_ptr<IoRequest>& request) override;
    void control(const std::shared_ptr<IoRequest>& request) override;
    void cancelled(const std::shared_ptr<IoRequest>& request) override;
    void close() override;

    void waitFor(IoRequest& request, DWORD milliseconds) override;
    void wake(const IoRequest& request) override;

    void serveReads(bool errorPending) override;
    void takeOver() override;

private:
    struct WaitingFramesRequest {
        std::uint32_t most = 0;       // 0: no limit
        std::uint32_t timeoutMs = 0;  // 0: no wait; INFINITE: no limit
    };

    // A thread inside waitFor(), and what wakes it.
    struct Waiter {
        const IoRequest* request;
        CancelEvent* wake;
        std::atomic<bool> woken{false};  // wake() asked it to look again and return
    };

    bool readAtOnce(const IoRequest::Parameters& parameters, Completion* completion);
    // The frames waiting, at once; false when there are none and the request asks to wait for them.
    bool readWaitingFrames(const IoRequest::Parameters& parameters, bool overlapped, Completion* completion);
    static bool parseWaitingFrames(const void* input, DWORD inputSize, const void* output, DWORD outputSize,
                                   WaitingFramesRequest* request);
    // IOCTL_NDISUIO_READ_WAITING_FRAMES that found none: queued and waited for on the caller's thread until frames
    // come or its time-out has passed (then it completes with none).
    void waitForFrames(const std::shared_ptr<IoRequest>& request);
    static bool timeAtOnce(const IoRequest::Parameters& parameters, std::uint64_t nanoseconds, Completion* completion);
    // The direction of the frame last read, answered at once like its time.
    bool directionAtOnce(const IoRequest::Parameters& parameters, Completion* completion) const;
    bool writeTimeSourceAtOnce(const IoRequest::Parameters& parameters, Completion* completion) const;
    // IOCTL_NDISUIO_WRITE_FRAMES, sent within the call.
    bool writeFramesAtOnce(const IoRequest::Parameters& parameters, Completion* completion);

    // Serves the request now when no read is queued before it and its frame is there; otherwise queues it.
    void enqueue(const std::shared_ptr<IoRequest>& request);
    // The one serve of the queue: gives the oldest read the adapter's error (unless Ok), then frames to the reads in
    // their order while there are frames; wakes the waiters of the reads it finished.
    void serveLocked(Status error);
    // Gives request what is waiting for it; false when nothing is, and it stays queued.
    bool serveOne(IoRequest& request);
    static bool finish(IoRequest& request, Status status, std::size_t copied);
    // Asks the reactor to look at the queue in a moment, unless a thread waits, it watches already or it will look.
    void askReactorLocked();
    void armLocked();
    void unarmLocked();
    void wakeWaitersOf(const IoRequest& request);
    bool nobodyWaitsLocked();

    // Copies an input of exactly size bytes into value; otherwise completes request as invalid and returns false.
    static bool inputOf(IoRequest& request, void* value, DWORD size);
    void openDevice(IoRequest& request);
    void setEtherType(IoRequest& request);
    void queryOid(IoRequest& request);
    void setOid(IoRequest& request);
    static void queryBinding(IoRequest& request);
    static void queryBindingState(IoRequest& request);
    void setBatchedDelivery(IoRequest& request);
    void setOutgoingFrames(IoRequest& request);
    void setWriteStamps(IoRequest& request);
    void setFilterProgram(IoRequest& request);
    void queryStatistics(IoRequest& request);

    PacketChannel channel_;
    std::mutex mutex_;
    // The reads that did not finish at once, oldest first.
    std::deque<std::shared_ptr<IoRequest>> queue_;
    std::atomic<std::size_t> queued_{0};  // queue_.size(), stored under mutex_ as it changes
    bool armed_ = false;   // the reactor waits on the socket for the queue
    bool asked_ = false;   // the reactor will look at the queue in a moment
    bool closed_ = false;
    // The threads in waitFor(); a lock of its own, since a set of an event may wake them with mutex_ held.
    std::mutex waitersMutex_;
    std::condition_variable waitersLeft_;
    std::vector<Waiter*> waiters_;
};

}  // namespace ndisuio
}  // namespace platform
