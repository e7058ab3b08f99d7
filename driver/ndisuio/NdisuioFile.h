#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Device.h"
#include "driver/ndisuio/PacketChannel.h"
#include "driver/ndisuio/CancelEvent.h"
#include "driver/ndisuio/ReadReactor.h"

namespace platform {
namespace ndisuio {

// One open handle of \\.\ZolrNdisuio: its binding, its filters and its reads and writes of whole frames.
// A read finds its frame at once when one is waiting. Otherwise a read without an OVERLAPPED waits on the caller's
// thread, and an overlapped read joins a queue that the ReadReactor serves in order as frames come.
// A thread that waits for a pending read's event takes the reactor's place while it waits: it watches the socket
// itself and serves the reads as the reactor would, so the frame wakes that thread alone.
// Writes and control requests complete before the call returns; writes, the queries of the last read's and write's
// times and reads that find their frame complete without a request object.
class NdisuioFile : public DeviceFile,
                    public ReadReactor::Client,
                    public RequestWatch,
                    public std::enable_shared_from_this<NdisuioFile> {
public:
    bool completeAtOnce(const IoRequest::Parameters& parameters, bool overlapped, Completion* completion) override;
    void read(const std::shared_ptr<IoRequest>& request) override;
    void control(const std::shared_ptr<IoRequest>& request) override;
    void cancelled(const std::shared_ptr<IoRequest>& request) override;
    void close() override;

    void serveReads(bool errorPending) override;

    bool beginWatch() override;
    Seen watch(DWORD milliseconds) override;
    bool serveRequests(bool errorPending) override;
    void endWatch() override;
    void wake() override;

private:

    struct WaitingFramesRequest {
        std::uint32_t most = 0;       // 0: no limit
        std::uint32_t timeoutMs = 0;  // 0: no wait; INFINITE: no limit
    };

    bool readAtOnce(const IoRequest::Parameters& parameters, bool overlapped, Completion* completion);
    // The frames waiting, at once; false when there are none and the request asks to wait for them.
    bool readWaitingFrames(const IoRequest::Parameters& parameters, bool overlapped, Completion* completion);
    static bool parseWaitingFrames(const void* input, DWORD inputSize, const void* output, DWORD outputSize,
                                   WaitingFramesRequest* request);
    // Waits on the caller's thread for frames, until the request's time-out, an error or a close.
    void waitForFrames(const std::shared_ptr<IoRequest>& request);
    // Waits on the caller's thread, looking with take(timedOut) after each wake, until take has finished request
    // (true), an error or a close ends the wait, or timeoutMs (kNoTimeout: no limit) has passed and take has had one
    // more look.
    template <typename Take>
    void waitOnCaller(IoRequest& request, int timeoutMs, Take take);
    // Registers a read that waits on its caller's thread, so that a close wakes it: the event that does, or null
    // when the request could not wait and has been completed.
    CancelEvent* addWaiter(IoRequest& request);
    void removeWaiter(const IoRequest& request);
    static bool timeAtOnce(const IoRequest::Parameters& parameters, std::uint64_t nanoseconds, Completion* completion);
    // A read without an OVERLAPPED: waits on the caller's thread for its frame.
    void readBlocking(const std::shared_ptr<IoRequest>& request);
    // An overlapped read: served now when it heads the queue and a frame waits, otherwise queued until one comes.
    void readLater(const std::shared_ptr<IoRequest>& request);
    // Completes request by status; false when it is still to be served (no frame yet).
    static bool finish(IoRequest& request, Status status, std::size_t copied);
    // Gives request the oldest waiting frame; false when there is none yet.
    bool serve(IoRequest& request);
    // Gives the oldest pending read the adapter's error (unless Ok), then frames to as many as there are; then
    // settles who watches for the rest.
    void serveLocked(Status error);
    // Unless a waiting thread watches the socket: arms the reactor for the reads pending, or takes the socket out of
    // its set when none is left.
    void settleLocked();
    void armLocked();
    // Takes the socket out of the reactor's set, when it is in.
    void unwatchLocked();

    // Copies an input of exactly size bytes into value; otherwise completes request as invalid and returns false.
    static bool inputOf(IoRequest& request, void* value, DWORD size);
    void openDevice(IoRequest& request);
    void setEtherType(IoRequest& request);
    void queryOid(IoRequest& request);
    void setBatchedDelivery(IoRequest& request);
    void setFilterProgram(IoRequest& request);
    void queryStatistics(IoRequest& request);

    PacketChannel channel_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<IoRequest>> pending_;
    // Wakes the reads that wait on their caller's thread once one of them is cancelled, which only a close does (a
    // thread blocked in its read cannot call CancelIo); made at the first such wait.
    std::unique_ptr<CancelEvent> wake_;
    std::vector<const IoRequest*> waiters_;
    bool watched_ = false;  // the socket is in the reactor's set
    bool waiterWatches_ = false;  // a waiting thread holds the watch
    int watchFd_ = -1;  // the socket the waiter polls, taken when it began
    // Wakes the waiter's poll when its event is set by another thread; made at the first watch, kept to the end.
    std::unique_ptr<CancelEvent> watchWake_;
    bool closed_ = false;
};

}  // namespace ndisuio
}  // namespace platform
