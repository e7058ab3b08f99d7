#include "FrameReplay.h"

#include <time.h>

#include <cstdio>
#include <memory>

#include "AdapterConnection.h"
#include "LinuxAdapter.h"
#include "ReplayReport.h"
#include "SignalFlag.h"
#include "ToolError.h"
#include "contract/Ethernet.h"

namespace duzaviv {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
constexpr std::uint64_t kNanosecondsPerMillisecond = 1000000;
constexpr double kBitsPerByte = 8;
constexpr double kBitsPerMegabit = 1000000;
constexpr unsigned int kEthernetHeaderSize = contract::ethernet::kHeader;
// How long after --duration's end a wait for input still goes on, so that a frame due at the very end still goes.
constexpr std::uint64_t kDurationGraceNs = kNanosecondsPerMillisecond;
// A run's frames and bytes at most: enough that a bulk write's own cost is small beside its frames' sends.
constexpr std::size_t kMostRunFrames = 1024;
constexpr std::size_t kMostRunBytes = 256 * 1024;
// A write that completes within its call.
OVERLAPPED* const kNoOverlap = nullptr;

std::uint64_t clockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t steadyClockNs() { return clockNs(CLOCK_MONOTONIC); }

// Waits until the steady clock reaches deadlineNs, or a stop signal: long waits in a way that the signal cuts short,
// the last millisecond to the nanosecond. False when interrupted.
bool waitUntil(std::uint64_t deadlineNs) {
    // A file may hold a gap of months, longer than one wait can take.
    constexpr std::uint64_t kLongestWaitMs = 3600 * 1000;
    for (std::uint64_t now = steadyClockNs(); deadlineNs > now + 2 * kNanosecondsPerMillisecond; now = steadyClockNs()) {
        std::uint64_t milliseconds = (deadlineNs - now) / kNanosecondsPerMillisecond - 1;
        if (milliseconds > kLongestWaitMs) milliseconds = kLongestWaitMs;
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
    : options_(options), adapter_(adapter), largest_(adapter.mtu() + kEthernetHeaderSize) {}

int FrameReplay::run() {
    // The file is checked before the connection, so a bad file leaves the driver alone.
    std::unique_ptr<PcapReader> reader(new PcapReader(options_.readFile));
    AdapterConnection connection(adapter_.name(), AdapterConnection::kEveryEtherType);
    for (unsigned long pass = 1; options_.loops == 0 || pass <= options_.loops; ++pass) {
        if (pass > 1 && !reopen(&reader)) break;
        printPassStart(pass);
        passStarted_ = false;
        reader_ = reader.get();
        const PassEnd end = sendPass(*reader, connection.driver());
        passedOver_ += reader->skippedFrames();
        reader_ = nullptr;
        if (end == PassEnd::Stop) break;
        // A file without a frame to send would loop for ever doing nothing.
        if (sent_ == 0) break;
        const bool more = options_.loops == 0 || pass < options_.loops;
        if (more && options_.stats && options_.statsSeconds == 0) printInterim(steadyClockNs());
    }
    const std::uint64_t end = steadyClockNs();
    connection.close();
    if (options_.stats) std::printf("Test complete: %s\n", ReplayReport::clockText(clockNs(CLOCK_REALTIME)).c_str());
    printSummary(end);
    return kExitSuccess;
}

bool FrameReplay::reopen(std::unique_ptr<PcapReader>* reader) const {
    try {
        reader->reset(new PcapReader(options_.readFile));
        return true;
    } catch (const StopSignalled&) {
        return false;
    }
}

FrameReplay::PassEnd FrameReplay::sendPass(PcapReader& reader, duzAviv::NdisDriver& driver) {
    PcapReader::Record record;
    const bool runs = runsAllowed();
    try {
        while (!limitReached() && !SignalFlag::raised() && reader.next(&record)) {
            if (record.captured < kEthernetHeaderSize || record.captured > largest_) {
                ++skipped_;
                continue;
            }
            if (runs && sent_ > 0) {
                addToRun(record, driver);
                continue;
            }
            // At top speed without a time limit or reports, nothing but the first frame and the end reads the clock.
            const bool clocked = sent_ == 0 || options_.pace != SendOptions::Pace::TopSpeed ||
                                 options_.durationSeconds > 0 || nextStats_ != 0;
            const std::uint64_t now = clocked ? steadyClockNs() : start_;
            const std::uint64_t due = dueTime(record, now);
            if (due > now && !waitForTurn(due)) return PassEnd::Stop;
            if (sent_ > 0 && options_.durationSeconds > 0 && due > deadline_) return PassEnd::Stop;
            send(record, driver, due > now ? steadyClockNs() : now);
        }
    } catch (const StopSignalled&) {
        writeRun(driver);
        return PassEnd::Stop;
    }
    // Frames read are sent, also those read before a stop signal came.
    writeRun(driver);
    return limitReached() || SignalFlag::raised() ? PassEnd::Stop : PassEnd::FileEnd;
}

bool FrameReplay::runsAllowed() const {
    return options_.pace == SendOptions::Pace::TopSpeed && options_.durationSeconds == 0 &&
           !(options_.stats && options_.statsSeconds > 0);
}

void FrameReplay::addToRun(const PcapReader::Record& record, duzAviv::NdisDriver& driver) {
    if (run_.size() == kMostRunFrames || runBytes_.size() + record.captured > kMostRunBytes) writeRun(driver);
    run_.push_back({runBytes_.size(), record.captured, sent_ + run_.size() + skipped_ + 1});
    runBytes_.insert(runBytes_.end(), record.data, record.data + record.captured);
}

void FrameReplay::writeRun(duzAviv::NdisDriver& driver) {
    if (run_.empty()) return;
    runWrites_.clear();
    for (const RunFrame& frame : run_) runWrites_.push_back({runBytes_.data() + frame.offset, frame.length});
    const unsigned int count = static_cast<unsigned int>(runWrites_.size());
    const unsigned int written = driver.WritePackets(runWrites_.data(), count);
    const DWORD error = GetLastError();
    for (unsigned int i = 0; i < written; ++i) bytes_ += run_[i].length;
    sent_ += written;
    const unsigned long long refusedNumber = written < count ? run_[written].number : 0;
    run_.clear();
    runBytes_.clear();
    if (refusedNumber != 0) refused(refusedNumber, error);
}

void FrameReplay::refused(unsigned long long frameNumber, unsigned long error) const {
    printSummary(steadyClockNs());
    throw ToolError(kExitFailure, "'" + adapter_.name() + "' did not take frame " + std::to_string(frameNumber) +
                                      " (Win32 error " + std::to_string(error) + "); is the adapter still there and up?");
}

std::uint64_t FrameReplay::dueTime(const PcapReader::Record& record, std::uint64_t now) const {
    if (sent_ == 0) return now;
    switch (options_.pace) {
        case SendOptions::Pace::File: {
            if (!passStarted_) return now;
            const std::uint64_t fileOffset = record.timeNs > passFirstFileTime_ ? record.timeNs - passFirstFileTime_ : 0;
            return passStart_ + static_cast<std::uint64_t>(static_cast<double>(fileOffset) / options_.multiplier);
        }
        case SendOptions::Pace::Rate: return start_ + sent_ * kNanosecondsPerSecond / options_.framesPerSecond;
        case SendOptions::Pace::Bitrate: {
            // As tcpreplay's: a frame goes once the bits up to its own end fit the rate since the first frame.
            const double bits = static_cast<double>(bytes_ + record.captured) * kBitsPerByte;
            return start_ + static_cast<std::uint64_t>(bits / kBitsPerMegabit / options_.megabitsPerSecond *
                                                       kNanosecondsPerSecond);
        }
        case SendOptions::Pace::TopSpeed: return now;
    }
    return now;
}

bool FrameReplay::waitForTurn(std::uint64_t due) {
    const bool bounded = options_.durationSeconds > 0;
    const std::uint64_t until = bounded && due > deadline_ ? deadline_ : due;
    while (nextStats_ != 0 && nextStats_ <= until) {
        if (!waitUntil(nextStats_)) return false;
        printInterim(steadyClockNs());
    }
    if (!waitUntil(until)) return false;
    return !(bounded && due > deadline_);
}

void FrameReplay::send(const PcapReader::Record& record, duzAviv::NdisDriver& driver, std::uint64_t now) {
    if (sent_ == 0) {
        start_ = now;
        if (options_.durationSeconds > 0) {
            deadline_ = start_ + options_.durationSeconds * kNanosecondsPerSecond;
            // The pace ends the replay at its deadline between frames; this ends a wait for the input beyond it.
            SignalFlag::raiseAt(deadline_ + kDurationGraceNs);
        }
        if (options_.stats && options_.statsSeconds > 0) nextStats_ = start_ + options_.statsSeconds * kNanosecondsPerSecond;
    }
    if (!passStarted_) {
        passStarted_ = true;
        passStart_ = now;
        passFirstFileTime_ = record.timeNs;
    }
    unsigned long written = 0;
    // The driver hands a frame to the kernel within the call whatever the form of the request, so a frame needs no
    // request with a time-out, and no event of its own, to go out.
    if (!driver.WriteFile(record.data, record.captured, &written, kNoOverlap) || written != record.captured) {
        refused(sent_ + skipped_ + 1, GetLastError());
    }
    ++sent_;
    bytes_ += written;
    if (nextStats_ != 0 && now >= nextStats_) printInterim(now);
}

bool FrameReplay::limitReached() const { return options_.limit != 0 && sent_ + run_.size() >= options_.limit; }

void FrameReplay::printInterim(std::uint64_t now) {
    const std::uint64_t every = options_.statsSeconds * kNanosecondsPerSecond;
    while (nextStats_ != 0 && nextStats_ <= now) nextStats_ += every;
    std::fputs(ReplayReport::lines(sent_, bytes_, sent_ == 0 ? 0 : now - start_).c_str(), stdout);
    std::fflush(stdout);
}

void FrameReplay::printPassStart(unsigned long pass) const {
    // As tcpreplay's, a report after each pass also names each pass as it begins.
    if (options_.stats && options_.statsSeconds == 0 && options_.loops != 1) {
        if (options_.loops == 0) {
            std::printf("Loop %lu...\n", pass);
        } else {
            std::printf("Loop %lu of %lu...\n", pass, options_.loops);
        }
    }
    if (options_.stats && pass == 1) {
        std::printf("Test start: %s ...\n", ReplayReport::clockText(clockNs(CLOCK_REALTIME)).c_str());
    }
    std::fflush(stdout);
}

void FrameReplay::printSummary(std::uint64_t end) const {
    const std::uint64_t elapsed = sent_ == 0 ? 0 : end - start_;
    std::printf("sent %llu %s (%llu bytes) on %s in %.3f s", sent_, sent_ == 1 ? "frame" : "frames", bytes_,
                adapter_.name().c_str(), static_cast<double>(elapsed) / kNanosecondsPerSecond);
    if (skipped_ > 0) {
        std::printf("; skipped %llu that %s shorter than an Ethernet header or longer than %u bytes", skipped_,
                    skipped_ == 1 ? "was" : "were", largest_);
    }
    const unsigned long long passedOver = passedOver_ + (reader_ != nullptr ? reader_->skippedFrames() : 0);
    if (passedOver > 0) std::printf("; passed over %llu of interfaces that are not Ethernet", passedOver);
    std::printf("\n%s", ReplayReport::lines(sent_, bytes_, elapsed).c_str());
    std::fflush(stdout);
}

}  // namespace duzaviv
