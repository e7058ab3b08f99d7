#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ping_bench {

// The least one layer-2 echo exchange can cost from user space: one AF_PACKET socket, one thread, a prebuilt
// request whose sequence number and checksum are patched per exchange, and a poll/recv loop for the reply.
class RawSocketPing {
public:
    struct Addresses {
        std::string iface;
        std::string srcMAC;
        std::string dstMAC;
        std::string srcIPv4;
        std::string dstIPv4;
    };
    static constexpr unsigned int kDataSize = 56;

    // Opens the socket in the calling thread's network namespace; throws std::runtime_error on failure.
    explicit RawSocketPing(const Addresses& addresses);
    ~RawSocketPing();
    RawSocketPing(const RawSocketPing&) = delete;
    RawSocketPing& operator=(const RawSocketPing&) = delete;

    // True when the reply came within the time-out.
    bool exchange(std::uint16_t sequence, int timeoutMs);

private:
    bool isReply(const std::uint8_t* frame, long length, std::uint16_t sequence) const;

    int fd_ = -1;
    std::vector<std::uint8_t> request_;
    std::uint8_t peerAddress_[4] = {};
    std::uint16_t identifier_ = 0;
};

}  // namespace ping_bench
