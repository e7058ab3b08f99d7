#include "TestDevice.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/Errors.h"

namespace platform_testing {

using platform::DeviceFile;
using platform::IoRequest;

class TestDeviceFile : public DeviceFile {
public:
    explicit TestDeviceFile(std::shared_ptr<TestDevice> device) : device_(std::move(device)) {}

    void read(const std::shared_ptr<IoRequest>& request) override { device_->read(request); }
    void write(const std::shared_ptr<IoRequest>& request) override { device_->write(request); }
    void control(const std::shared_ptr<IoRequest>& request) override {
        const auto* input = static_cast<const unsigned char*>(request->input());
        auto* output = static_cast<unsigned char*>(request->output());
        const DWORD count = std::min(request->inputSize(), request->outputSize());
        for (DWORD i = 0; i < count; ++i) output[i] = input[request->inputSize() - 1 - i];
        request->complete(ERROR_SUCCESS, count);
    }
    void cancelled(const std::shared_ptr<IoRequest>& request) override { device_->cancelledOne(request); }
    void close() override { device_->closedOne(); }
    bool waitOnCaller(const std::shared_ptr<IoRequest>&, int wakeFd, DWORD milliseconds) override {
        return device_->waitOnCaller(wakeFd, milliseconds);
    }

private:
    const std::shared_ptr<TestDevice> device_;
};

ScopedTestDevice::ScopedTestDevice(const std::u16string& name)
    : name_(name), path_(u"\\\\.\\" + name), device_(std::make_shared<TestDevice>()) {
    platform::DeviceRegistry::add(name_, device_);
}

ScopedTestDevice::~ScopedTestDevice() { platform::DeviceRegistry::remove(name_); }

TestDevice::~TestDevice() {
    if (delivered_ >= 0) ::close(delivered_);
}

bool TestDevice::available() {
    std::lock_guard<std::mutex> guard(mutex_);
    return available_;
}

std::shared_ptr<DeviceFile> TestDevice::open(DWORD, DWORD, DWORD* error) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (refusal_ != 0) {
        *error = refusal_;
        return nullptr;
    }
    return std::make_shared<TestDeviceFile>(shared_from_this());
}

void TestDevice::setAvailable(bool available) {
    std::lock_guard<std::mutex> guard(mutex_);
    available_ = available;
}

void TestDevice::refuseOpens(DWORD error) {
    std::lock_guard<std::mutex> guard(mutex_);
    refusal_ = error;
}

void TestDevice::alwaysReady(const Frame& frame) {
    std::lock_guard<std::mutex> guard(mutex_);
    alwaysReady_ = true;
    readyFrame_ = frame;
}

void TestDevice::deliver(const Frame& frame) {
    std::lock_guard<std::mutex> guard(mutex_);
    frames_.push_back(frame);
    if (delivered_ < 0) {
        serveLocked();
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(delivered_, &one, sizeof one);
}

void TestDevice::serveOnWaitingThread() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (delivered_ < 0) delivered_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

std::thread::id TestDevice::servedOn() {
    std::lock_guard<std::mutex> guard(mutex_);
    return servedOn_;
}

bool TestDevice::waitOnCaller(int wakeFd, DWORD milliseconds) {
    int delivered;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        delivered = delivered_;
    }
    if (delivered < 0) return false;
    pollfd waits[2] = {{wakeFd, POLLIN, 0}, {delivered, POLLIN, 0}};
    const int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(milliseconds, INT_MAX));
    if (poll(waits, 2, timeout) < 0) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = ::read(delivered_, &count, sizeof count);
    serveLocked();
    return true;
}

std::shared_ptr<IoRequest> TestDevice::takePendingRead() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (reads_.empty()) return nullptr;
    auto request = reads_.front();
    reads_.pop_front();
    return request;
}

std::vector<Frame> TestDevice::written() {
    std::lock_guard<std::mutex> guard(mutex_);
    return written_;
}

std::size_t TestDevice::pendingReads() {
    std::lock_guard<std::mutex> guard(mutex_);
    return reads_.size();
}

std::size_t TestDevice::queuedFrames() {
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_.size();
}

int TestDevice::cancelled() {
    std::lock_guard<std::mutex> guard(mutex_);
    return cancelled_;
}

int TestDevice::closed() {
    std::lock_guard<std::mutex> guard(mutex_);
    return closed_;
}

void TestDevice::read(const std::shared_ptr<IoRequest>& request) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (alwaysReady_) {
        fill(*request, readyFrame_);
        return;
    }
    reads_.push_back(request);
    serveLocked();
}

void TestDevice::write(const std::shared_ptr<IoRequest>& request) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto* bytes = static_cast<const unsigned char*>(request->input());
    written_.emplace_back(bytes, bytes + request->inputSize());
    request->complete(ERROR_SUCCESS, request->inputSize());
}

void TestDevice::cancelledOne(const std::shared_ptr<IoRequest>& request) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++cancelled_;
    reads_.erase(std::remove(reads_.begin(), reads_.end(), request), reads_.end());
}

void TestDevice::closedOne() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++closed_;
}

void TestDevice::serveLocked() {
    while (!reads_.empty() && !frames_.empty()) {
        auto request = reads_.front();
        reads_.pop_front();
        // A read that was cancelled meanwhile is skipped; its frame stays for the next one.
        if (!request->claim()) continue;
        fill(*request, frames_.front());
        frames_.pop_front();
        servedOn_ = std::this_thread::get_id();
    }
}

void TestDevice::fill(IoRequest& request, const Frame& frame) {
    const DWORD count = std::min(static_cast<DWORD>(frame.size()), request.outputSize());
    std::memcpy(request.output(), frame.data(), count);
    request.complete(count < frame.size() ? ERROR_MORE_DATA : ERROR_SUCCESS, count);
}

}  // namespace platform_testing
