#include "Flood.h"

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchFrames.h"
#include "CpuPair.h"
#include "CpuTime.h"
#include "RawLink.h"

namespace driver_bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing_support::CpuPair;
using testing_support::Netns;

constexpr std::size_t kReceiveBuffer = 2048;
// The counting end naps between drains instead of waiting on its socket: a sleeping reader that each frame has to
// wake would put a wake-up on the writer's CPU, more often the slower the writer, which would widen every gap.
constexpr std::chrono::milliseconds kCounterNap{1};
constexpr int kNoWait = 0;
// The counting end stops once the writer is done and nothing came for this long.
constexpr std::chrono::milliseconds kCounterQuiet{300};
// A reader that got nothing for this long has missed the end marker.
constexpr std::chrono::seconds kReaderPatience{3};
// The reader's socket is drained by then, so a marker finds room.
constexpr std::chrono::milliseconds kBeforeMarkers{200};
constexpr std::chrono::milliseconds kMarkerInterval{20};
constexpr std::chrono::seconds kMarkerLimit{15};
// The clock is read once per this many writes, so reading it costs the loop next to nothing.
constexpr std::uint64_t kClockEvery = 1024;

double secondsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// Writes or sends frames at full speed until count is reached or the time is up; the number that succeeded.
template <typename Send>
std::uint64_t sendFlood(std::uint64_t count, Send send, std::uint64_t* attempted) {
    const Clock::time_point deadline = Clock::now() + Flood::kSendLimit;
    std::uint64_t succeeded = 0;
    std::uint64_t i = 0;
    for (; i < count; ++i) {
        if (i % kClockEvery == 0 && Clock::now() >= deadline) break;
        if (send()) ++succeeded;
    }
    *attempted = i;
    return succeeded;
}

}  // namespace

Flood::Flood(const Netns& netns, std::size_t frameSize, std::uint64_t frames)
    : netns_(netns), frameSize_(frameSize), frames_(frames) {}

WriteFigures Flood::write(const MakeWriter& make) const {
    WriteFigures figures;
    std::atomic<bool> writerDone{false};
    std::promise<void> counting;

    std::thread counter([&] {
        const CpuPair::Pin peerCpu(CpuPair::Role::Peer);
        Netns::Enter inside(netns_.peer());
        RawLink link(netns_.peer().iface);
        link.enlargeReceiveBuffer();
        link.takeDrops();
        counting.set_value();
        std::vector<unsigned char> buffer(kReceiveBuffer);
        Clock::time_point lastFrame = Clock::now();
        const Clock::time_point deadline = lastFrame + kSendLimit + kSendLimit;
        while (Clock::now() < deadline) {
            const long got = link.receive(buffer.data(), buffer.size(), kNoWait);
            if (got < 0) break;
            if (got > 0) {
                if (BenchFrames::isFlood(buffer.data(), static_cast<std::size_t>(got))) ++figures.received;
                lastFrame = Clock::now();
                continue;
            }
            if (writerDone && Clock::now() - lastFrame > kCounterQuiet) break;
            std::this_thread::sleep_for(kCounterNap);
        }
        figures.receiverDrops = link.takeDrops();
    });
    counting.get_future().wait();

    std::thread writer([&] {
        const CpuPair::Pin measuredCpu(CpuPair::Role::Measured);
        Netns::Enter inside(netns_.local());
        WriteOne writeOne = make();
        if (writeOne) {
            duzAviv::Packet frame = BenchFrames::flood(netns_.local().mac, netns_.peer().mac, frameSize_);
            const double cpuBefore = CpuTime::thread();
            const Clock::time_point start = Clock::now();
            figures.written = sendFlood(frames_, [&] { return writeOne(frame); }, &figures.attempted);
            figures.seconds = secondsSince(start, Clock::now());
            const double cpu = CpuTime::thread() - cpuBefore;
            figures.writerCpuNsPerFrame = figures.attempted > 0 ? cpu / figures.attempted : 0;
        }
        writerDone = true;
        writeOne = nullptr;  // the writer's objects go while the thread is still inside the namespace
    });
    writer.join();
    counter.join();
    return figures;
}

ReadFigures Flood::read(const MakeReader& make, int readers) const {
    ReadFigures figures;
    std::atomic<int> readersDone{0};
    std::atomic<int> readersReady{0};
    std::atomic<bool> completed{true};
    std::atomic<std::uint64_t> received{0};
    std::mutex mutex;  // guards readerThreadCpu and lastFlood
    double readerThreadCpu = 0;
    double senderCpu = 0;
    Clock::time_point floodStart;
    Clock::time_point lastFlood;

    const auto readAll = [&] {
        // One reader shares the run's CPU pair with the sender; many are left to the scheduler.
        std::unique_ptr<CpuPair::Pin> measuredCpu;
        if (readers == 1) measuredCpu = std::make_unique<CpuPair::Pin>(CpuPair::Role::Measured);
        Netns::Enter inside(netns_.local());
        ReadOne readOne = make();
        ++readersReady;
        bool sawMarker = false;
        std::uint64_t mine = 0;
        Clock::time_point myLastFlood;
        double cpu = 0;
        if (readOne) {
            const double cpuBefore = CpuTime::thread();
            Clock::time_point lastFrame = Clock::now();
            for (;;) {
                const unsigned char* frame = nullptr;
                const long got = readOne(&frame);
                if (got < 0) break;
                const Clock::time_point now = Clock::now();
                if (got == 0) {
                    if (now - lastFrame > kReaderPatience) break;
                    continue;
                }
                lastFrame = now;
                const std::size_t length = static_cast<std::size_t>(got);
                if (BenchFrames::isMarker(frame, length)) {
                    sawMarker = true;
                    break;
                }
                if (BenchFrames::isFlood(frame, length)) {
                    ++mine;
                    myLastFlood = now;
                }
            }
            cpu = CpuTime::thread() - cpuBefore;
        }
        if (!sawMarker) completed = false;
        received += mine;
        {
            std::lock_guard<std::mutex> lock(mutex);
            readerThreadCpu += cpu;
            if (myLastFlood > lastFlood) lastFlood = myLastFlood;
        }
        readOne = nullptr;
        ++readersDone;
    };
    std::vector<std::thread> readerThreads;
    for (int i = 0; i < readers; ++i) readerThreads.emplace_back(readAll);
    // Bounded: each reader counts itself ready once its make() returned.
    while (readersReady.load() < readers) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const double processBefore = CpuTime::process();
    std::thread sender([&] {
        const CpuPair::Pin peerCpu(CpuPair::Role::Peer);
        Netns::Enter inside(netns_.peer());
        RawLink link(netns_.peer().iface);
        const duzAviv::Packet flood = BenchFrames::flood(netns_.peer().mac, netns_.local().mac, frameSize_);
        const duzAviv::Packet marker = BenchFrames::marker(netns_.peer().mac, netns_.local().mac, frameSize_);
        std::uint64_t attempted = 0;
        const double cpuBefore = CpuTime::thread();
        floodStart = Clock::now();
        figures.sent = sendFlood(frames_, [&] { return link.send(flood.getData(), flood.getSize()); }, &attempted);
        figures.sendSeconds = secondsSince(floodStart, Clock::now());
        senderCpu = CpuTime::thread() - cpuBefore;
        std::this_thread::sleep_for(kBeforeMarkers);
        const Clock::time_point giveUp = Clock::now() + kMarkerLimit;
        while (readersDone.load() < readers && Clock::now() < giveUp) {
            link.send(marker.getData(), marker.getSize());
            std::this_thread::sleep_for(kMarkerInterval);
        }
    });
    sender.join();
    if (readersDone.load() < readers) wakeStuckReader();
    for (std::thread& reader : readerThreads) reader.join();

    const double processCpu = CpuTime::process() - processBefore - senderCpu;
    figures.sent *= static_cast<std::uint64_t>(readers);
    figures.received = received.load();
    figures.completed = completed.load();
    if (figures.received > 0) {
        figures.seconds = secondsSince(floodStart, lastFlood);
        figures.threadCpuNsPerFrame = readerThreadCpu / figures.received;
        figures.processCpuNsPerFrame = processCpu / figures.received;
    }
    return figures;
}

void Flood::wakeStuckReader() const {
    std::fprintf(stderr, "driver_bench: a reader missed every end marker; taking its adapter away to wake it\n");
    netns_.run(netns_.local(), {"ip", "link", "delete", netns_.local().iface});
    usable_ = false;
}

}  // namespace driver_bench
