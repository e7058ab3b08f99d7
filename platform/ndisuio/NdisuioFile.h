#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Device.h"
#include "platform/ndisuio/PacketChannel.h"
#include "platform/ndisuio/ReadReactor.h"

namespace platform {
namespace ndisuio {

class CancelEvent;

// One open handle of \\.\ZolrNdisuio: its binding, its EtherType filter and its reads and writes of whole frames.
// Reads without an OVERLAPPED wait on the caller's thread; overlapped reads that find no frame wait in a queue that
// the ReadReactor serves in order, or, in a flood's pause, that the thread waiting for the read's event serves.
// Writes and control requests complete before the call returns.
class NdisuioFile : public DeviceFile, public ReadReactor::Client, public std::enable_shared_from_this<NdisuioFile> {
public:
    void read(const std::shared_ptr<IoRequest>& request) override;
    void write(const std::shared_ptr<IoRequest>& request) override;
    void control(const std::shared_ptr<IoRequest>& request) override;
    void cancelled(const std::shared_ptr<IoRequest>& request) override;
    void close() override;
    // Writes, and reads that find a frame with no older overlapped read queued.
    bool completeNow(const IoRequest::Parameters& parameters, bool overlapped, DWORD* error, DWORD* bytes) override;
    // An overlapped read's waiting thread polls the socket itself and serves the pending reads in order.
    bool waitOnCaller(const std::shared_ptr<IoRequest>& request, int wakeFd, DWORD milliseconds) override;
    // The reads left to their waiter are given to the reactor.
    void undriven(const std::shared_ptr<IoRequest>& request) override;

    void serveReads(bool errorPending) override;

private:
    struct Waiter {
        const IoRequest* request;
        CancelEvent* wake;
    };

    void readWaiting(const std::shared_ptr<IoRequest>& request);
    void readLater(const std::shared_ptr<IoRequest>& request);
    // Completes request by status; false when it is still to be served (no frame yet).
    static bool finish(IoRequest& request, Status status, std::size_t copied);
    // Gives request the oldest waiting frame; false when there is none yet.
    bool serve(IoRequest& request);
    // In a flood a read that found the ring empty lets frames gather at once: looking again a moment later would
    // find the one frame that came meanwhile, and each such read would pay for a request and find the ring empty
    // again, at the sender's pace, until a look found nothing.
    bool floodPaused() const { return channel_.coalescingPause().count() > 0; }
    void armLocked();
    // A paused read whose event's waiter will serve it costs the reactor nothing but a sweep, asked for once per
    // sweep, which serves it should that waiter not come.
    void leaveToWaiterLocked();
    // With no read pending there is nothing to wake for: the socket leaves the reactor's set, where it would pay for
    // every frame it sends or receives.
    void stopWatchingLocked();
    // Gives the oldest pending read the adapter's error (unless Ok), then frames to as many as there are; re-arms
    // the reactor for the rest.
    void serveLocked(Status error);
    void noteQueueLocked() { queued_.store(pending_.size(), std::memory_order_release); }

    void openDevice(IoRequest& request);
    void setEtherType(IoRequest& request);
    void queryOid(IoRequest& request);

    PacketChannel channel_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<IoRequest>> pending_;
    // pending_'s length, kept under mutex_ and read without it: an overlapped read that finds no queue takes its
    // frame without the mutex.
    std::atomic<std::size_t> queued_{0};
    std::vector<Waiter> waiters_;
    bool watched_ = false;     // the reactor may be watching the sockets or holding a pause for them
    bool sweepAsked_ = false;  // the reactor's next sweep calls serveReads
    bool closed_ = false;
};

}  // namespace ndisuio
}  // namespace platform
