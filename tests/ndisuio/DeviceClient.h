#pragma once

#include <cstdint>
#include <string>

#include "EthernetFrames.h"
#include "platform/Win32.h"

namespace ndisuio_tests {

// Win32 errors the device reports beyond those the platform lists.
constexpr DWORD kErrorBadUnit = 20;
constexpr DWORD kErrorBusy = 170;
constexpr DWORD kPoison = 0xDEADBEEF;
constexpr DWORD kArrivalMs = 2000;
constexpr DWORD kSilenceMs = 300;

// One handle of \\.\ZolrNdisuio, driven the way the library drives it; closed on destruction.
class DeviceClient {
public:
    explicit DeviceClient(bool overlapped = true);
    ~DeviceClient();
    DeviceClient(const DeviceClient&) = delete;
    DeviceClient& operator=(const DeviceClient&) = delete;

    static HANDLE open(bool overlapped);

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return handle_; }
    void close();

    // ERROR_SUCCESS or the request's error, for each control request.
    DWORD control(DWORD code, const void* input, DWORD inputSize);
    DWORD bind(const std::u16string& adapter);
    DWORD setEtherType(std::uint16_t etherType);

    // ERROR_SUCCESS or the write's error; *written is what the device reported.
    DWORD write(const Bytes& frame, DWORD* written = nullptr);
    // Overlapped read waited for at most timeoutMs and cancelled after it (WAIT_TIMEOUT then), as the library's
    // time-out reads do; on a handle without overlapped I/O a plain blocking read.
    DWORD read(Bytes* frame, DWORD timeoutMs = kArrivalMs, DWORD bufferSize = 2048);

private:
    HANDLE handle_;
    bool overlapped_;
};

std::u16string utf16(const std::string& text);

}  // namespace ndisuio_tests
