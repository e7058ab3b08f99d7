#include "platform/internal/DeviceHandle.h"

#include <algorithm>

#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/internal/Event.h"
#include "platform/internal/Overlapped.h"

namespace platform {

BOOL DeviceHandle::read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    IoRequest::Parameters parameters;
    parameters.kind = IoRequest::Kind::Read;
    parameters.output = buffer;
    parameters.outputSize = size;
    return issue(parameters, done, overlapped);
}

BOOL DeviceHandle::write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    IoRequest::Parameters parameters;
    parameters.kind = IoRequest::Kind::Write;
    parameters.input = buffer;
    parameters.inputSize = size;
    return issue(parameters, done, overlapped);
}

BOOL DeviceHandle::control(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                           DWORD* done, OVERLAPPED* overlapped) {
    IoRequest::Parameters parameters;
    parameters.kind = IoRequest::Kind::Control;
    parameters.code = code;
    parameters.input = input;
    parameters.inputSize = inputSize;
    parameters.output = output;
    parameters.outputSize = outputSize;
    return issue(parameters, done, overlapped);
}

BOOL DeviceHandle::issue(IoRequest::Parameters& parameters, DWORD* done, OVERLAPPED* overlapped) {
    std::shared_ptr<Event> event;
    if (overlapped) {
        if (!Overlapped::eventOf(overlapped, &event)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        Overlapped::start(overlapped);
    }
    if (done) *done = 0;
    // As on Windows, the request's event is reset when it starts and set when it completes. A request finished
    // inside this call only sets it: a set alone is what the two give when no other call falls between them, which
    // no caller can tell from the other.
    // The call was counted in as its handle was found, so a close waits for it before it closes the driver's file.
    DeviceFile::Completion completion;
    if (file_->completeAtOnce(parameters, overlapped != nullptr, &completion)) {
        return finishedAtOnce(completion, overlapped, event.get(), done);
    }
    if (event) event->reset();
    // Without FILE_FLAG_OVERLAPPED, or without an OVERLAPPED to report into, the caller waits for the request.
    const bool callerWaits = !overlapped_ || !overlapped;
    const auto request = std::make_shared<IoRequest>(parameters, overlapped, std::move(event), callerWaits);
    if (!record(request)) {
        request->complete(ERROR_INVALID_HANDLE, 0);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    dispatch(request);
    if (callerWaits || request->finished()) {
        DWORD error = ERROR_SUCCESS;
        DWORD bytes = 0;
        request->wait(&error, &bytes);
        return outcome(error, bytes, done);
    }
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

bool DeviceHandle::record(const std::shared_ptr<IoRequest>& request) {
    std::lock_guard<std::mutex> guard(mutex_);
    // closing() marks the handle under this mutex, so a request added here is one that closing() cancels.
    if (closed_) return false;
    requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                   [](const std::shared_ptr<IoRequest>& r) { return r->finished(); }),
                    requests_.end());
    requests_.push_back(request);
    return true;
}

BOOL DeviceHandle::finishedAtOnce(const DeviceFile::Completion& completion, OVERLAPPED* overlapped, Event* event,
                                  DWORD* done) {
    if (overlapped) Overlapped::finish(overlapped, completion.error, completion.bytes);
    if (event) event->set();
    return outcome(completion.error, completion.bytes, done);
}

void DeviceHandle::dispatch(const std::shared_ptr<IoRequest>& request) {
    switch (request->kind()) {
        case IoRequest::Kind::Read:
            file_->read(request);
            break;
        case IoRequest::Kind::Write:
            file_->write(request);
            break;
        case IoRequest::Kind::Control:
            file_->control(request);
            break;
    }
}

BOOL DeviceHandle::outcome(DWORD error, DWORD bytes, DWORD* done) {
    if (done) *done = bytes;
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
}

BOOL DeviceHandle::cancelCallerRequests() {
    std::vector<std::shared_ptr<IoRequest>> mine;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& request : requests_) {
            if (request->thread() == std::this_thread::get_id()) mine.push_back(request);
        }
    }
    cancel(mine);
    return TRUE;
}

void DeviceHandle::cancel(const std::vector<std::shared_ptr<IoRequest>>& requests) {
    for (const auto& request : requests) {
        if (request->cancel()) file_->cancelled(request);
    }
}

void DeviceHandle::waitUntilFinished(const OVERLAPPED* overlapped) {
    std::shared_ptr<IoRequest> found;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& request : requests_) {
            if (request->overlapped() == overlapped) found = request;
        }
    }
    if (!found) return;
    DWORD error = ERROR_SUCCESS;
    DWORD bytes = 0;
    found->wait(&error, &bytes);
}

void DeviceHandle::closing() {
    std::vector<std::shared_ptr<IoRequest>> all;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        closed_ = true;
        all.swap(requests_);
    }
    // A call that waits for its request returns once the request is cancelled.
    cancel(all);
    // The driver's file is closed only once no call into it is still running.
    waitForCalls();
    file_->close();
}

}  // namespace platform
