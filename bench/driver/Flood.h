#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "Netns.h"
#include "duzAviv/Packet.h"

namespace driver_bench {

// One writer's account: how fast it wrote and how many of its frames reached the other end.
struct WriteFigures {
    std::uint64_t attempted = 0;
    std::uint64_t written = 0;  // writes that reported the whole frame written
    std::uint64_t received = 0;  // flood frames counted at the other end
    std::uint64_t receiverDrops = 0;  // of the missing ones, dropped by the counting socket for want of room
    double seconds = 0;
    double writerCpuNsPerFrame = 0;

    double framesPerSecond() const { return seconds > 0 ? written / seconds : 0; }
    std::uint64_t lost() const { return written > received ? written - received : 0; }
};

// One reader's account of a flood sent at full speed from the other end.
struct ReadFigures {
    std::uint64_t sent = 0;  // times the readers, each of which should get every frame
    std::uint64_t received = 0;
    double sendSeconds = 0;
    double seconds = 0;  // from the flood's first frame to the last flood frame read
    double threadCpuNsPerFrame = 0;  // the reading thread's own
    double processCpuNsPerFrame = 0;  // every thread but the sender's, the driver's own threads included
    bool completed = false;  // the reader saw the end marker

    double framesPerSecond() const { return seconds > 0 ? received / seconds : 0; }
    double sentPerSecond() const { return sendSeconds > 0 ? sent / sendSeconds : 0; }
    std::uint64_t lost() const { return sent > received ? sent - received : 0; }
};

// Floods over one veth pair: the local end writes and the peer counts, or the peer floods and the local end reads.
// The writer or reader is made on a thread inside the local end's namespace, as an adapter's users must be.
class Flood {
public:
    using WriteOne = std::function<bool(duzAviv::Packet& frame)>;
    using MakeWriter = std::function<WriteOne()>;
    // One read: the frame's length with *frame at its first byte, 0 when none came in the reader's own time-out,
    // -1 when the reader cannot go on.
    using ReadOne = std::function<long(const unsigned char** frame)>;
    using MakeReader = std::function<ReadOne()>;

    static constexpr std::uint64_t kDefaultFrames = 200000;
    static constexpr std::chrono::seconds kSendLimit{10};

    Flood(const testing_support::Netns& netns, std::size_t frameSize, std::uint64_t frames);

    WriteFigures write(const MakeWriter& make) const;
    // Each of readers readers (made on threads of their own) reads the whole flood; the figures count them all, so
    // CPU per frame is per frame and connection.
    ReadFigures read(const MakeReader& make, int readers = 1) const;
    // False once a reader had to be woken by taking its adapter away: the pair is of no further use.
    bool usable() const { return usable_; }

private:
    void wakeStuckReader() const;

    const testing_support::Netns& netns_;
    std::size_t frameSize_;
    std::uint64_t frames_;
    mutable bool usable_ = true;
};

}  // namespace driver_bench
