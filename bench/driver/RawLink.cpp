#include "RawLink.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace driver_bench {
namespace {

constexpr int kCountingBufferBytes = 256 * 1024 * 1024;

}  // namespace

RawLink::RawLink(const std::string& iface) : fd_(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL))) {
    if (fd_ < 0) throw std::runtime_error("RawLink: no packet socket");
    sockaddr_ll address = {};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(if_nametoindex(iface.c_str()));
    if (address.sll_ifindex == 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        throw std::runtime_error("RawLink: cannot bind to " + iface);
    }
    const int ignore = 1;
    setsockopt(fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof ignore);
}

RawLink::~RawLink() { close(fd_); }

bool RawLink::send(const unsigned char* frame, std::size_t size) {
    return ::send(fd_, frame, size, 0) == static_cast<ssize_t>(size);
}

long RawLink::receive(unsigned char* buffer, std::size_t size, int timeoutMs) {
    ssize_t got = recv(fd_, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return static_cast<long>(got);
    pollfd ready = {fd_, POLLIN, 0};
    const int woken = poll(&ready, 1, timeoutMs);
    if (woken < 0) return -1;
    if (woken == 0) return 0;
    got = recv(fd_, buffer, size, MSG_DONTWAIT);
    return got >= 0 ? static_cast<long>(got) : 0;
}

void RawLink::enlargeReceiveBuffer() {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &kCountingBufferBytes, sizeof kCountingBufferBytes);
}

std::uint64_t RawLink::takeDrops() {
    tpacket_stats statistics = {};
    socklen_t length = sizeof statistics;
    if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &statistics, &length) != 0) return 0;
    return statistics.tp_drops;
}

}  // namespace driver_bench
