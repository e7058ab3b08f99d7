#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/internal/Device.h"

namespace platform_testing {

using Frame = std::vector<unsigned char>;

// A device for the I/O tests. Reads take queued frames in order: one
// waiting finishes the read at once, otherwise the read stays pending until deliver() (from any thread) brings one.
// Writes are kept and finish at once; a control request answers with its input reversed.
class TestDevice : public platform::Device, public std::enable_shared_from_this<TestDevice> {
public:
    bool available() override;
    std::shared_ptr<platform::DeviceFile> open(DWORD access, DWORD flags, DWORD* error) override;

    void setAvailable(bool available);
    // Opens fail with this error from now on (0: they succeed).
    void refuseOpens(DWORD error);
    // Every read from now on finishes at once with a copy of frame, inside the call as a driver finishes a read
    // that finds its frame waiting, as on a link that always has one waiting.
    void alwaysReady(const Frame& frame);

    // Hands the frame to the oldest pending read, or keeps it for the next one.
    void deliver(const Frame& frame);
    // The oldest pending read, taken away from the device, for a test that completes it by hand.
    std::shared_ptr<platform::IoRequest> takePendingRead();

    std::vector<Frame> written();
    std::size_t pendingReads();
    std::size_t queuedFrames();
    int cancelled();
    int closed();
    // Requests that reached a handle's file after the file was closed.
    int callsAfterClose();

private:
    friend class TestDeviceFile;
    void read(const std::shared_ptr<platform::IoRequest>& request);
    // A read finished inside the call; false unless every read finds a frame.
    bool readReady(const platform::IoRequest::Parameters& parameters, platform::DeviceFile::Completion* completion);
    void write(const std::shared_ptr<platform::IoRequest>& request);
    void cancelledOne(const std::shared_ptr<platform::IoRequest>& request);
    void closedOne();
    void calledAfterClose();
    // With mutex_ held: pairs pending reads with queued frames.
    void serveLocked();
    static void fill(platform::IoRequest& request, const Frame& frame);

    std::mutex mutex_;
    bool available_ = true;
    DWORD refusal_ = 0;
    bool alwaysReady_ = false;
    Frame readyFrame_;
    std::deque<std::shared_ptr<platform::IoRequest>> reads_;
    std::deque<Frame> frames_;
    std::vector<Frame> written_;
    int cancelled_ = 0;
    int closed_ = 0;
    int callsAfterClose_ = 0;
};

// A TestDevice registered as \\.\name while this lives; each test uses a name of its own.
class ScopedTestDevice {
public:
    explicit ScopedTestDevice(const std::u16string& name);
    ~ScopedTestDevice();
    ScopedTestDevice(const ScopedTestDevice&) = delete;
    ScopedTestDevice& operator=(const ScopedTestDevice&) = delete;

    TestDevice* operator->() const { return device_.get(); }
    // \\.\name, for CreateFileW.
    const std::u16string& path() const { return path_; }

private:
    std::u16string name_;
    std::u16string path_;
    std::shared_ptr<TestDevice> device_;
};

}  // namespace platform_testing
