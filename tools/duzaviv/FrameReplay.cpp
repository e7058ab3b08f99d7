#include "FrameReplay.h"

#include <time.h>

#include <cstdio>

#include "AdapterConnection.h"
#include "LinuxAdapter.h"
#include "PcapReader.h"
#include "SignalFlag.h"
#include "ToolError.h"
#include "contract/Ethernet.h"

namespace duzaviv {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
constexpr std::uint64_t kNanosecondsPerMillisecond = 1000000;
constexpr unsigned int kEthernetHeaderSize = contract::ethernet::kHeader;
// The library's default write time-out.
constexpr unsigned int kDefaultWriteTimeout = 0;

std::uint64_t steadyClockNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
}

// Waits until the steady clock reaches deadlineNs, or Ctrl-C: long waits in a way that Ctrl-C cuts short, the last
// millisecond to the nanosecond. False when interrupted.
bool waitUntil(std::uint64_t deadlineNs) {
    const std::uint64_t now = steadyClockNs();
    if (deadlineNs > now + 2 * kNanosecondsPerMillisecond) {
        const std::uint64_t milliseconds = (deadlineNs - now) / kNanosecondsPerMillisecond - 1;
        if (SignalFlag::waitFor(static_cast<unsigned int>(milliseconds))) return false;
    }
    const timespec deadline{static_cast<time_t>(deadlineNs / kNanosecondsPerSecond),
                            static_cast<long>(deadlineNs % kNanosecondsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
    }
    return !SignalFlag::raised();
}

}  // namespace

FrameReplay::FrameReplay(const SendOptions& options, const LinuxAdapter& adapter)
    : options_(options), adapter_(adapter) {}

int FrameReplay::run() {
    PcapReader reader(options_.readFile);
    AdapterConnection connection(adapter_.name(), AdapterConnection::kEveryEtherType);
    const unsigned int largest = adapter_.mtu() + kEthernetHeaderSize;
    unsigned long sent = 0;
    unsigned long skipped = 0;
    unsigned long long bytes = 0;
    std::uint64_t firstFileTime = 0;
    std::uint64_t start = 0;
    PcapReader::Record record;
    while (!SignalFlag::raised() && reader.next(&record)) {
        if (record.captured < kEthernetHeaderSize || record.captured > largest) {
            ++skipped;
            continue;
        }
        const std::uint64_t now = steadyClockNs();
        if (sent == 0 && skipped == 0) {
            firstFileTime = record.timeNs;
            start = now;
        }
        std::uint64_t due = now;
        if (options_.pace == SendOptions::Pace::File) {
            due = start + (record.timeNs > firstFileTime ? record.timeNs - firstFileTime : 0);
        } else if (options_.pace == SendOptions::Pace::Rate) {
            due = start + (sent + skipped) * kNanosecondsPerSecond / options_.framesPerSecond;
        }
        if (due > now && !waitUntil(due)) break;
        unsigned long written = 0;
        if (!connection.driver().WriteFile(record.data, record.captured, &written, kDefaultWriteTimeout) ||
            written != record.captured) {
            const DWORD error = GetLastError();
            std::printf("sent %lu frames (%llu bytes) on %s\n", sent, bytes, adapter_.name().c_str());
            throw ToolError(kExitFailure, "'" + adapter_.name() + "' did not take frame " +
                                              std::to_string(sent + skipped + 1) + " (Win32 error " +
                                              std::to_string(error) + "); is the adapter still there and up?");
        }
        ++sent;
        bytes += written;
    }
    const double seconds = sent == 0 ? 0.0 : static_cast<double>(steadyClockNs() - start) / kNanosecondsPerSecond;
    connection.close();
    std::printf("sent %lu %s (%llu bytes) on %s in %.3f s", sent, sent == 1 ? "frame" : "frames", bytes,
                adapter_.name().c_str(), seconds);
    if (skipped > 0) {
        std::printf("; skipped %lu that %s shorter than an Ethernet header or longer than %u bytes", skipped,
                    skipped == 1 ? "was" : "were", largest);
    }
    if (reader.skippedFrames() > 0) {
        std::printf("; passed over %llu of interfaces that are not Ethernet", reader.skippedFrames());
    }
    std::printf("\n");
    return kExitSuccess;
}

}  // namespace duzaviv
