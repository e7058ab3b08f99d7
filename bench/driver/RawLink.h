#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace driver_bench {

// A plain AF_PACKET socket bound to one interface: the floor a writer is measured against, and the counting end of
// a flood. It lives in the network namespace of the thread that makes it.
class RawLink {
public:
    explicit RawLink(const std::string& iface);
    ~RawLink();
    RawLink(const RawLink&) = delete;
    RawLink& operator=(const RawLink&) = delete;

    bool send(const unsigned char* frame, std::size_t size);
    // One frame into buffer, waiting at most timeoutMs: its length, 0 when none came, -1 on an error.
    long receive(unsigned char* buffer, std::size_t size, int timeoutMs);
    // Room for frames that the counting end has not taken yet, so that it is not the one that loses them.
    void enlargeReceiveBuffer();
    // Frames the kernel dropped for want of room in this socket since the last call.
    std::uint64_t takeDrops();

private:
    int fd_;
};

}  // namespace driver_bench
