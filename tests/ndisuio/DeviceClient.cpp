#include "DeviceClient.h"

#include "contract/NdisuioIoctl.h"

namespace ndisuio_tests {

std::u16string utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

HANDLE DeviceClient::open(bool overlapped) {
    return CreateFileW(u"\\\\.\\ZolrNdisuio", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | (overlapped ? FILE_FLAG_OVERLAPPED : 0), INVALID_HANDLE_VALUE);
}

DeviceClient::DeviceClient(bool overlapped) : handle_(open(overlapped)), overlapped_(overlapped) {}

DeviceClient::~DeviceClient() { close(); }

void DeviceClient::close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

DWORD DeviceClient::control(DWORD code, const void* input, DWORD inputSize) {
    DWORD returned = kPoison;
    SetLastError(kPoison);
    if (DeviceIoControl(handle_, code, const_cast<void*>(input), inputSize, nullptr, 0, &returned, nullptr)) {
        return ERROR_SUCCESS;
    }
    return GetLastError();
}

DWORD DeviceClient::bind(const std::u16string& adapter) {
    return control(IOCTL_NDISUIO_OPEN_DEVICE, adapter.data(), static_cast<DWORD>(adapter.size() * 2));
}

DWORD DeviceClient::setEtherType(std::uint16_t etherType) {
    const std::uint8_t networkOrder[2] = {static_cast<std::uint8_t>(etherType >> 8),
                                          static_cast<std::uint8_t>(etherType)};
    return control(IOCTL_NDISUIO_SET_ETHER_TYPE, networkOrder, sizeof networkOrder);
}

DWORD DeviceClient::write(const Bytes& frame, DWORD* written) {
    DWORD count = kPoison;
    SetLastError(kPoison);
    const BOOL done = WriteFile(handle_, frame.data(), static_cast<DWORD>(frame.size()), &count, nullptr);
    if (written != nullptr) *written = count;
    return done ? ERROR_SUCCESS : GetLastError();
}

DWORD DeviceClient::read(Bytes* frame, DWORD timeoutMs, DWORD bufferSize) {
    frame->assign(bufferSize, 0);
    DWORD count = 0;
    if (!overlapped_) {
        const BOOL done = ReadFile(handle_, frame->data(), bufferSize, &count, nullptr);
        frame->resize(done ? count : 0);
        return done ? ERROR_SUCCESS : GetLastError();
    }
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ReadFile(handle_, frame->data(), bufferSize, &count, &overlapped);
    DWORD error = ERROR_SUCCESS;
    const bool timedOut = WaitForSingleObject(overlapped.hEvent, timeoutMs) == WAIT_TIMEOUT;
    if (timedOut) CancelIo(handle_);
    // After a cancel the request may still have completed with a frame, which must not be lost.
    if (!GetOverlappedResult(handle_, &overlapped, &count, TRUE)) {
        error = timedOut && GetLastError() == ERROR_OPERATION_ABORTED ? WAIT_TIMEOUT : GetLastError();
    }
    CloseHandle(overlapped.hEvent);
    frame->resize(error == ERROR_SUCCESS ? count : 0);
    return error;
}

}  // namespace ndisuio_tests
