#include "RawSocketPing.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ping_bench {

namespace {

// Offsets in the request frame: Ethernet header, IPv4 header without options, ICMP echo header, data.
constexpr std::size_t kEthernetSize = 14;
constexpr std::size_t kEtherTypeOffset = 12;
constexpr std::size_t kIPv4Offset = kEthernetSize;
constexpr std::size_t kIPv4Size = 20;
constexpr std::size_t kIPv4ProtocolOffset = kIPv4Offset + 9;
constexpr std::size_t kIPv4ChecksumOffset = kIPv4Offset + 10;
constexpr std::size_t kIPv4SourceOffset = kIPv4Offset + 12;
constexpr std::size_t kIPv4DestinationOffset = kIPv4Offset + 16;
constexpr std::size_t kICMPOffset = kIPv4Offset + kIPv4Size;
constexpr std::size_t kICMPChecksumOffset = kICMPOffset + 2;
constexpr std::size_t kICMPIdentifierOffset = kICMPOffset + 4;
constexpr std::size_t kICMPSequenceOffset = kICMPOffset + 6;
constexpr std::size_t kICMPHeaderSize = 8;
constexpr std::size_t kFrameSize = kICMPOffset + kICMPHeaderSize + RawSocketPing::kDataSize;
constexpr std::size_t kReceiveSize = 2048;

constexpr std::uint16_t kEtherTypeIPv4 = 0x0800;
constexpr std::uint8_t kVersion4HeaderWords5 = 0x45;
constexpr std::uint8_t kTimeToLive = 64;
constexpr std::uint8_t kProtocolICMP = 1;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;

void store16(std::uint8_t* field, unsigned int value) {
    field[0] = static_cast<std::uint8_t>(value >> 8);
    field[1] = static_cast<std::uint8_t>(value);
}

unsigned int load16(const std::uint8_t* field) { return (unsigned(field[0]) << 8) | field[1]; }

// RFC 1071 over big-endian 16-bit words, so the result is stored with store16.
unsigned int internetChecksum(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) sum += load16(bytes + i);
    if (size % 2 != 0) sum += unsigned(bytes[size - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return ~sum & 0xFFFF;
}

void putMAC(std::uint8_t* field, const std::string& text) {
    unsigned int bytes[6];
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                    &bytes[5]) != 6) {
        throw std::runtime_error("bad MAC " + text);
    }
    for (int i = 0; i < 6; ++i) field[i] = static_cast<std::uint8_t>(bytes[i]);
}

void putIPv4(std::uint8_t* field, const std::string& text) {
    if (inet_pton(AF_INET, text.c_str(), field) != 1) throw std::runtime_error("bad IPv4 " + text);
}

}  // namespace

RawSocketPing::RawSocketPing(const Addresses& addresses)
    : request_(kFrameSize, 0), identifier_(static_cast<std::uint16_t>(getpid())) {
    putMAC(&request_[0], addresses.dstMAC);
    putMAC(&request_[6], addresses.srcMAC);
    store16(&request_[kEtherTypeOffset], kEtherTypeIPv4);
    request_[kIPv4Offset] = kVersion4HeaderWords5;
    store16(&request_[kIPv4Offset + 2], kIPv4Size + kICMPHeaderSize + kDataSize);
    request_[kIPv4Offset + 8] = kTimeToLive;
    request_[kIPv4ProtocolOffset] = kProtocolICMP;
    putIPv4(&request_[kIPv4SourceOffset], addresses.srcIPv4);
    putIPv4(&request_[kIPv4DestinationOffset], addresses.dstIPv4);
    store16(&request_[kIPv4ChecksumOffset], internetChecksum(&request_[kIPv4Offset], kIPv4Size));
    request_[kICMPOffset] = kEchoRequest;
    store16(&request_[kICMPIdentifierOffset], identifier_);
    for (unsigned int i = 0; i < kDataSize; ++i) request_[kICMPOffset + kICMPHeaderSize + i] = std::uint8_t(i);
    putIPv4(peerAddress_, addresses.dstIPv4);

    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd_ < 0) throw std::runtime_error(std::string("AF_PACKET socket: ") + std::strerror(errno));
    const int ignore = 1;
    setsockopt(fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof ignore);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_IP);
    address.sll_ifindex = static_cast<int>(if_nametoindex(addresses.iface.c_str()));
    if (address.sll_ifindex == 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        throw std::runtime_error("cannot bind to " + addresses.iface);
    }
}

RawSocketPing::~RawSocketPing() {
    if (fd_ >= 0) close(fd_);
}

bool RawSocketPing::exchange(std::uint16_t sequence, int timeoutMs) {
    store16(&request_[kICMPSequenceOffset], sequence);
    store16(&request_[kICMPChecksumOffset], 0);
    store16(&request_[kICMPChecksumOffset],
            internetChecksum(&request_[kICMPOffset], kICMPHeaderSize + kDataSize));
    if (send(fd_, request_.data(), request_.size(), 0) != static_cast<long>(request_.size())) return false;

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint8_t frame[kReceiveSize];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) return false;
        pollfd readable{fd_, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
        const long length = recv(fd_, frame, sizeof frame, 0);
        if (isReply(frame, length, sequence)) return true;
    }
}

bool RawSocketPing::isReply(const std::uint8_t* frame, long length, std::uint16_t sequence) const {
    if (length < static_cast<long>(kICMPOffset + kICMPHeaderSize)) return false;
    if (load16(frame + kEtherTypeOffset) != kEtherTypeIPv4 || frame[kIPv4Offset] != kVersion4HeaderWords5) return false;
    return frame[kIPv4ProtocolOffset] == kProtocolICMP &&
           std::memcmp(frame + kIPv4SourceOffset, peerAddress_, sizeof peerAddress_) == 0 &&
           frame[kICMPOffset] == kEchoReply && load16(frame + kICMPIdentifierOffset) == identifier_ &&
           load16(frame + kICMPSequenceOffset) == sequence;
}

}  // namespace ping_bench
