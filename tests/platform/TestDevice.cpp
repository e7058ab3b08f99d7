#include "TestDevice.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/Errors.h"

namespace platform_testing {

using platform::DeviceFile;
using platform::IoRequest;

class TestDeviceFile : public DeviceFile {
public:
    explicit TestDeviceFile(std::shared_ptr<TestDevice> device) : device_(std::move(device)) {}

    bool completeAtOnce(const IoRequest::Parameters& parameters, bool, Completion* completion) override {
        noteCall();
        return parameters.kind == IoRequest::Kind::Read && device_->readReady(parameters, completion);
    }
    void read(const std::shared_ptr<IoRequest>& request) override {
        noteCall();
        device_->read(request);
    }
    void write(const std::shared_ptr<IoRequest>& request) override {
        noteCall();
        device_->write(request);
    }
    void control(const std::shared_ptr<IoRequest>& request) override {
        noteCall();
        const auto* input = static_cast<const unsigned char*>(request->input());
        auto* output = static_cast<unsigned char*>(request->output());
        const DWORD count = std::min(request->inputSize(), request->outputSize());
        for (DWORD i = 0; i < count; ++i) output[i] = input[request->inputSize() - 1 - i];
        request->complete(ERROR_SUCCESS, count);
    }
    void cancelled(const std::shared_ptr<IoRequest>& request) override { device_->cancelledOne(request); }
    void close() override {
        closed_ = true;
        device_->closedOne();
    }

private:
    // A request that reaches the file after its close is a fault of the handle's; the device counts it.
    void noteCall() {
        if (closed_) device_->calledAfterClose();
    }

    const std::shared_ptr<TestDevice> device_;
    std::atomic<bool> closed_{false};
};

ScopedTestDevice::ScopedTestDevice(const std::u16string& name)
    : name_(name), path_(u"\\\\.\\" + name), device_(std::make_shared<TestDevice>()) {
    platform::DeviceRegistry::add(name_, device_);
}

ScopedTestDevice::~ScopedTestDevice() { platform::DeviceRegistry::remove(name_); }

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
    serveLocked();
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

bool TestDevice::readReady(const IoRequest::Parameters& parameters, DeviceFile::Completion* completion) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!alwaysReady_) return false;
    const DWORD count = std::min(static_cast<DWORD>(readyFrame_.size()), parameters.outputSize);
    std::memcpy(parameters.output, readyFrame_.data(), count);
    const DWORD error = count < readyFrame_.size() ? ERROR_MORE_DATA : ERROR_SUCCESS;
    *completion = {error, count};
    return true;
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

void TestDevice::calledAfterClose() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++callsAfterClose_;
}

int TestDevice::callsAfterClose() {
    std::lock_guard<std::mutex> guard(mutex_);
    return callsAfterClose_;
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
        if (!request->startFilling()) continue;
        fill(*request, frames_.front());
        frames_.pop_front();
    }
}

void TestDevice::fill(IoRequest& request, const Frame& frame) {
    const DWORD count = std::min(static_cast<DWORD>(frame.size()), request.outputSize());
    std::memcpy(request.output(), frame.data(), count);
    request.complete(count < frame.size() ? ERROR_MORE_DATA : ERROR_SUCCESS, count);
}

}  // namespace platform_testing
