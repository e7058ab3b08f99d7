#include "FrameFlood.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "CpuPair.h"

namespace ndisuio_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMarkerOffset = ndisuio_tests::kEthernetHeader;
constexpr std::uint8_t kMarker = 0xEE;
constexpr std::uint8_t kFlood = 0x11;
// The reader's ring is drained by then, so the marker finds room.
constexpr std::chrono::milliseconds kBeforeMarkers{200};
constexpr std::chrono::milliseconds kMarkerInterval{20};
constexpr int kMostMarkers = 250;

double processCpuNs() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval& t) { return t.tv_sec * 1e9 + t.tv_usec * 1e3; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

std::uint64_t threadSleeps() {
    rusage usage = {};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<std::uint64_t>(usage.ru_nvcsw);
}

double threadCpuNs() {
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e9 + now.tv_nsec;
}

}  // namespace

RawSocket::RawSocket(const testing_support::Netns::End& end) {
    testing_support::Netns::Enter inside(end);
    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("packet socket");
    sockaddr_ll address = {};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(if_nametoindex(end.iface.c_str()));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
}

RawSocket::~RawSocket() { close(fd_); }

ndisuio_tests::Bytes FrameFlood::floodFrame(const testing_support::Netns& netns, std::size_t frameSize) {
    ndisuio_tests::Bytes frame = ndisuio_tests::makeFrame(netns.local().mac, netns.peer().mac,
                                                          ndisuio_tests::kExperimentalA, frameSize);
    frame[kMarkerOffset] = kFlood;
    return frame;
}

ndisuio_tests::Bytes FrameFlood::markerFrame(const testing_support::Netns& netns, std::size_t frameSize) {
    ndisuio_tests::Bytes frame = floodFrame(netns, frameSize);
    frame[kMarkerOffset] = kMarker;
    return frame;
}

bool FrameFlood::isMarker(const std::uint8_t* frame, std::size_t length) {
    return length > kMarkerOffset && frame[kMarkerOffset] == kMarker;
}

FloodResult FrameFlood::run(const testing_support::Netns& netns, std::size_t frameSize, std::uint64_t count,
                            const Reader& reader) {
    RawSocket sender(netns.peer());
    const ndisuio_tests::Bytes flood = floodFrame(netns, frameSize);
    const ndisuio_tests::Bytes marker = markerFrame(netns, frameSize);
    std::atomic<bool> done{false};
    std::atomic<double> senderCpuNs{0};
    const testing_support::CpuPair::Pin reading(testing_support::CpuPair::Role::Measured);
    std::uint64_t sent = 0;

    const double cpuBefore = processCpuNs();
    const Clock::time_point start = Clock::now();
    std::thread sending([&] {
        const testing_support::CpuPair::Pin sendingCpu(testing_support::CpuPair::Role::Peer);
        const double before = threadCpuNs();
        // Counted in a local: a store per frame to the reader's stack could share a cache line with its hot data.
        std::uint64_t accepted = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (send(sender.fd(), flood.data(), flood.size(), 0) == static_cast<ssize_t>(flood.size())) ++accepted;
        }
        sent = accepted;
        senderCpuNs = threadCpuNs() - before;
        std::this_thread::sleep_for(kBeforeMarkers);
        for (int i = 0; i < kMostMarkers && !done; ++i) {
            send(sender.fd(), marker.data(), marker.size(), 0);
            std::this_thread::sleep_for(kMarkerInterval);
        }
    });
    FloodResult result;
    const std::uint64_t sleepsBefore = threadSleeps();
    result.received = reader();
    result.readerSleeps = threadSleeps() - sleepsBefore;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    sending.join();
    const double readerCpu = processCpuNs() - cpuBefore - senderCpuNs;
    result.sent = sent;
    result.readerCpuNsPerFrame = result.received > 0 ? readerCpu / result.received : 0;
    return result;
}

}  // namespace ndisuio_bench
