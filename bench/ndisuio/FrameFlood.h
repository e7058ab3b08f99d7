#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "EthernetFrames.h"
#include "Netns.h"

namespace ndisuio_bench {

// One reader's account of a flood: what came, what did not, and what it cost the reading side.
struct FloodResult {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    double readerCpuNsPerFrame = 0;  // the process's CPU time less the sender's, per frame received
    std::uint64_t readerSleeps = 0;  // the reading thread's voluntary context switches: its sleeps and waits
    double seconds = 0;
};

// A plain AF_PACKET socket bound to one interface of a namespace.
class RawSocket {
public:
    explicit RawSocket(const testing_support::Netns::End& end);
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Sends `count` frames from the peer as fast as one thread can, then end markers until the reader stops; reader is
// called on the calling thread and returns how many flood frames it took before it saw a marker.
class FrameFlood {
public:
    using Reader = std::function<std::uint64_t()>;

    static FloodResult run(const testing_support::Netns& netns, std::size_t frameSize, std::uint64_t count,
                           const Reader& reader);
    // The frames the flood sends, and how a reader tells the end marker.
    static ndisuio_tests::Bytes floodFrame(const testing_support::Netns& netns, std::size_t frameSize);
    static ndisuio_tests::Bytes markerFrame(const testing_support::Netns& netns, std::size_t frameSize);
    static bool isMarker(const std::uint8_t* frame, std::size_t length);
};

}  // namespace ndisuio_bench
