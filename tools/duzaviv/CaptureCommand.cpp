#include "CaptureCommand.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "AdapterConnection.h"
#include "AdapterList.h"
#include "AdapterState.h"
#include "CaptureFileSet.h"
#include "CaptureOptions.h"
#include "FilterExpression.h"
#include "FrameSummary.h"
#include "HexDump.h"
#include "LinuxAdapter.h"
#include "PcapFile.h"
#include "PcapngFile.h"
#include "PcapReader.h"
#include "SignalFlag.h"
#include "ToolError.h"
#include "ToolVersion.h"
#include "contract/Ethernet.h"

namespace duzaviv {

namespace {

// How long one read may block, so that Ctrl-C and a vanished adapter are noticed soon.
constexpr unsigned int kReadSliceMs = 200;
// An Ethernet header and an 802.1Q tag beside the adapter's MTU.
constexpr unsigned int kFrameOverhead = contract::ethernet::kHeader + contract::ethernet::kVlanTag;
constexpr unsigned int kSmallestReadBuffer = contract::ethernet::kLongestFrame;
// One read takes the frames waiting, up to a batched block's worth of the shortest frames.
constexpr unsigned int kBatchBytes = 256 * 1024;
constexpr unsigned int kMostFramesPerRead = 4096;
constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
// A file is written at least this often while frames come, whatever its buffer holds.
constexpr std::uint64_t kFlushIntervalNs = kNanosecondsPerSecond;
// How often the adapter is asked whether it is still there while frames keep coming.
constexpr std::uint64_t kAdapterCheckIntervalNs = kNanosecondsPerSecond / 4;
// With -w, and for lines that go to a pipe or a file without -l, the kernel hands frames over in blocks, a block at
// the latest this long after its first frame.
constexpr unsigned int kBlockTimeoutMs = 200;
// How long beyond a block time-out a stopped capture waits for the last block.
constexpr unsigned int kDrainMarginMs = 50;

std::uint64_t wallClockNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t steadyClockNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
}

// Local time of day, as tcpdump begins its lines: "21:09:45.123456", or nine digits after the point. The time of
// day is looked up once a second, as frames come in order.
class ClockText {
public:
    void append(std::string& text, std::uint64_t timeNs, bool nanoseconds) {
        const time_t seconds = static_cast<time_t>(timeNs / kNanosecondsPerSecond);
        if (!known_ || seconds != second_) remember(seconds);
        text.append(timeOfDay_, kTimeOfDayLength);
        text += '.';
        std::uint64_t fraction = timeNs % kNanosecondsPerSecond;
        int digits = kNanosecondDigits;
        if (!nanoseconds) {
            fraction /= 1000;
            digits = kMicrosecondDigits;
        }
        char number[kNanosecondDigits];
        for (int i = digits - 1; i >= 0; --i) {
            number[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        text.append(number, static_cast<std::size_t>(digits));
    }

private:
    static constexpr std::size_t kTimeOfDayLength = sizeof "00:00:00" - 1;
    static constexpr int kNanosecondDigits = 9;
    static constexpr int kMicrosecondDigits = 6;

    void remember(time_t seconds) {
        tm local{};
        localtime_r(&seconds, &local);
        char text[sizeof "00:00:00"];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
        std::copy(text, text + kTimeOfDayLength, timeOfDay_);
        second_ = seconds;
        known_ = true;
    }

    bool known_ = false;
    time_t second_ = 0;
    char timeOfDay_[kTimeOfDayLength] = {};
};

std::string framesText(unsigned long long count) { return std::to_string(count) + (count == 1 ? " frame" : " frames"); }

// Where the frames a capture takes go.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void take(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length, std::uint64_t timeNs,
                      CaptureDirection direction) = 0;
    // Called between frames and when a read found none, with the steady clock.
    virtual void tick(std::uint64_t) {}
    virtual void finish(const CaptureFileWriter::Statistics& statistics) = 0;
    // True when nothing more can be delivered (the reader of a pipe went away).
    virtual bool closed() const { return false; }
};

// One line per frame on standard output, as tcpdump prints them: the lines of an adapter read's frames gather in one
// buffer, kept from read to read, and go out in one write after the read (or once they fill the buffer). As tcpdump's
// lines of an Ethernet adapter, they carry no mark of the frame's direction, with -e or without.
class LineSink : public FrameSink {
public:
    explicit LineSink(const CaptureOptions& options) : options_(options) {
        style_.linkHeader = options.linkHeader;
        style_.quiet = options.quiet;
        style_.verbose = options.verbose;
        text_.reserve(kLineBufferBytes + kLongestLineGuess);
    }

    void take(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length, std::uint64_t timeNs,
              CaptureDirection) override {
        clock_.append(text_, timeNs, options_.nanoseconds);
        text_ += ' ';
        const FrameSummary::Layout summary = FrameSummary::append(text_, frame, captured, length, style_);
        const std::size_t skipped = options_.hex >= 2 ? 0 : summary.linkHeaderLength;
        if (options_.hex > 0 && captured > skipped) {
            HexDump::append(text_, frame + skipped, captured - skipped, options_.ascii);
        } else if (summary.undecoded && !options_.quiet && captured > summary.linkHeaderLength) {
            HexDump::append(text_, frame + summary.linkHeaderLength, captured - summary.linkHeaderLength, true);
        }
        text_ += '\n';
        if (text_.size() >= kLineBufferBytes) write();
    }

    void tick(std::uint64_t) override { write(); }
    void finish(const CaptureFileWriter::Statistics&) override { write(); }

private:
    static constexpr std::size_t kLineBufferBytes = 64 * 1024;
    static constexpr std::size_t kLongestLineGuess = 4096;

    void write() {
        if (text_.empty()) return;
        std::fwrite(text_.data(), 1, text_.size(), stdout);
        std::fflush(stdout);
        text_.clear();
    }

    const CaptureOptions& options_;
    FrameSummary::Style style_;
    ClockText clock_;
    std::string text_;
};

std::unique_ptr<CaptureFileWriter> openWriter(const CaptureOptions& options, const std::string& path,
                                              const std::string& adapter) {
    if (options.pcapng) {
        return std::unique_ptr<CaptureFileWriter>(new PcapngFile(path, options.snapLength, adapter, wallClockNs()));
    }
    return std::unique_ptr<CaptureFileWriter>(new PcapFile(
        path, options.snapLength, options.nanoseconds ? PcapFile::Precision::Nano : PcapFile::Precision::Micro));
}

CaptureFileSet::Rotation rotationOf(const CaptureOptions& options) {
    CaptureFileSet::Rotation rotation;
    rotation.largestSize = static_cast<std::uint64_t>(options.rotationSize) * CaptureOptions::kBytesPerRotationUnit;
    rotation.seconds = options.rotationSeconds;
    rotation.files = options.rotationFiles;
    return rotation;
}

using StatisticsSource = std::function<CaptureFileWriter::Statistics()>;

// Capture files, written in large pieces: at least once a second and at the end, or per frame with -U; a new one
// whenever -C or -G says so.
class FileSink : public FrameSink {
public:
    FileSink(const CaptureOptions& options, const std::string& adapter, const StatisticsSource& statistics)
        : files_(options.file, rotationOf(options),
                 [&options, adapter](const std::string& path) { return openWriter(options, path, adapter); },
                 std::time(nullptr)),
          statistics_(statistics),
          rotating_(options.rotationSize != 0 || options.rotationSeconds != 0),
          flushEachFrame_(options.flushEachFrame),
          lastFlush_(steadyClockNs()) {}

    void take(const std::uint8_t* frame, std::uint32_t captured, std::uint32_t length, std::uint64_t timeNs,
              CaptureDirection direction) override {
        if (rotating_ && !files_.prepare(std::time(nullptr), statistics_)) return;
        files_.current().write(frame, captured, length, timeNs, direction);
        if (flushEachFrame_) files_.current().flush();
    }

    void tick(std::uint64_t nowNs) override {
        if (files_.ended() || !files_.current().pending() || nowNs - lastFlush_ < kFlushIntervalNs) return;
        files_.current().flush();
        lastFlush_ = nowNs;
    }

    void finish(const CaptureFileWriter::Statistics& statistics) override { files_.close(statistics); }
    bool closed() const override { return files_.ended() || files_.current().readerGone(); }

private:
    CaptureFileSet files_;
    const StatisticsSource statistics_;
    const bool rotating_;
    const bool flushEachFrame_;
    std::uint64_t lastFlush_;
};

// adapter: the name the file gives its interface, none when the frames come from a file.
// statistics: what the adapter counted so far, for a file closed while the capture goes on.
std::unique_ptr<FrameSink> sinkFor(const CaptureOptions& options, const std::string& adapter,
                                   const StatisticsSource& statistics) {
    if (options.file.empty()) return std::unique_ptr<FrameSink>(new LineSink(options));
    // A closed pipe then shows as a failed write, which ends the capture like a count reached.
    if (options.file == "-") signal(SIGPIPE, SIG_IGN);
    return std::unique_ptr<FrameSink>(new FileSink(options, adapter, statistics));
}

std::uint32_t clipped(std::uint32_t captured, std::uint32_t snapLength) {
    return captured < snapLength ? captured : snapLength;
}

CaptureDirection directionOf(duzAviv::FrameDirection direction) {
    switch (direction) {
        case duzAviv::FrameDirection::Inbound: return CaptureDirection::Inbound;
        case duzAviv::FrameDirection::Outbound: return CaptureDirection::Outbound;
        default: return CaptureDirection::Unknown;
    }
}

CaptureFileWriter::Statistics statisticsOf(duzAviv::NdisDriver& driver) {
    unsigned long long received = 0;
    unsigned long long dropped = 0;
    CaptureFileWriter::Statistics statistics;
    statistics.known = driver.GetStatistics(&received, &dropped);
    statistics.received = received;
    statistics.dropped = dropped;
    return statistics;
}

// A capture from an adapter, until the count, Ctrl-C, or the adapter's end.
class LiveCapture {
public:
    LiveCapture(const CaptureOptions& options, const LinuxAdapter& adapter)
        : options_(options),
          adapter_(adapter),
          state_(adapter.name()),
          filter_(options.filter, options.snapLength),
          bufferSize_(adapter.mtu() + kFrameOverhead > kSmallestReadBuffer ? adapter.mtu() + kFrameOverhead
                                                                          : kSmallestReadBuffer) {}

    int run() {
        // As tcpdump's, -U changes when the file is written, not how the kernel hands frames over.
        AdapterConnection connection(adapter_.name(),
                                     options_.filtered ? options_.etherType : AdapterConnection::kEveryEtherType,
                                     batched() ? kBlockTimeoutMs : AdapterConnection::kImmediateDelivery);
        configure(connection.driver());
        duzAviv::NdisDriver& driver = connection.driver();
        std::unique_ptr<FrameSink> sink = sinkFor(options_, adapter_.name(), [&driver] { return statisticsOf(driver); });
        std::fprintf(stderr, "listening on %s, link-type EN10MB (Ethernet), snapshot length %u bytes\n",
                     adapter_.name().c_str(), options_.snapLength);
        std::fflush(stderr);
        const std::string ending = takeFrames(connection.driver(), *sink);
        const CaptureFileWriter::Statistics statistics = statisticsOf(driver);
        sink->finish(statistics);
        if (statistics.known) {
            std::fprintf(stderr, "%s captured, %llu received by filter, %llu dropped by kernel\n",
                         framesText(taken_).c_str(), static_cast<unsigned long long>(statistics.received),
                         static_cast<unsigned long long>(statistics.dropped));
        } else {
            std::fprintf(stderr, "%s captured\n", framesText(taken_).c_str());
        }
        connection.close();
        if (!ending.empty()) throw ToolError(kExitFailure, ending);
        return kExitSuccess;
    }

private:
    // The kernel runs the expression, so frames it rejects never reach us.
    void configure(duzAviv::NdisDriver& driver) const {
        if (options_.direction != CaptureOptions::Direction::In) takeOutgoingFrames(driver);
        // The driver ends promiscuous mode with the connection, however the process ends.
        if (options_.promiscuous && !driver.SetPromiscuous(true)) {
            throw ToolError(kExitFailure, "cannot put " + adapter_.name() + " in promiscuous mode (Win32 error " +
                                              std::to_string(GetLastError()) + "); give -p to capture without it");
        }
        if (!filter_.empty()) {
            const std::vector<duzAviv::FilterInstruction> program = filter_.kernelProgram();
            if (!driver.SetFilterProgram(program.data(), static_cast<unsigned int>(program.size()))) {
                throw ToolError(kExitFailure, "the driver refused the filter program for '" + options_.filter +
                                                  "' (Win32 error " + std::to_string(GetLastError()) + ")");
            }
        }
    }

    void takeOutgoingFrames(duzAviv::NdisDriver& driver) const {
        if (driver.SetOutgoingFrames(true)) return;
        const DWORD error = GetLastError();
        const std::string option = options_.direction == CaptureOptions::Direction::Out ? "out" : "inout";
        if (error == ERROR_NOT_SUPPORTED) {
            throw ToolError(kExitFailure, "-Q " + option + " cannot be served: the driver cannot read the frames this "
                                          "host sends on " + adapter_.name() + "; -Q in shows those that arrive");
        }
        throw ToolError(kExitFailure, "cannot read the frames this host sends on " + adapter_.name() +
                                          " (Win32 error " + std::to_string(error) + "); -Q in shows those that arrive");
    }

    // Empty when the capture ended as asked; otherwise why the adapter can no longer be read.
    std::string takeFrames(duzAviv::NdisDriver& driver, FrameSink& sink) {
        std::vector<unsigned char> buffer(bufferSize_ + kBatchBytes);
        std::vector<duzAviv::ReceivedFrame> frames(kMostFramesPerRead);
        std::uint64_t lastCheck = steadyClockNs();
        std::uint64_t drainUntil = 0;
        while (!sink.closed() && (options_.count == 0 || taken_ < options_.count)) {
            if (SignalFlag::raised() && !draining(&drainUntil)) break;
            const unsigned int count = driver.ReadPackets(buffer.data(), static_cast<unsigned int>(buffer.size()),
                                                          frames.data(), mostFrames(), kReadSliceMs);
            const std::uint64_t now = steadyClockNs();
            if (count == 0) {
                const DWORD error = GetLastError();
                if (error != ERROR_OPERATION_ABORTED && error != WAIT_TIMEOUT) return endOfAdapter(error);
            }
            for (unsigned int i = 0; i < count && !sink.closed(); ++i) {
                take(buffer.data() + frames[i].offset, frames[i].length, frames[i].arrivalTime,
                     directionOf(frames[i].direction), sink);
            }
            sink.tick(now);
            if (now - lastCheck >= kAdapterCheckIntervalNs) {
                lastCheck = now;
                const std::string gone = adapterGone();
                if (!gone.empty()) return gone;
            }
        }
        return "";
    }

    // Blocks hold many more small frames than a ring of slots of the adapter's largest frame, so a capture that is
    // not watched line by line keeps up with a flood; a terminal, or -l, sees each frame as it comes.
    bool batched() const {
        return !options_.file.empty() || (!options_.lineByLine && isatty(STDOUT_FILENO) == 0);
    }

    // As many frames as one read may take: no more than the count still to capture.
    unsigned int mostFrames() const {
        if (options_.count == 0 || options_.count - taken_ >= kMostFramesPerRead) return kMostFramesPerRead;
        return static_cast<unsigned int>(options_.count - taken_);
    }

    // After Ctrl-C a file still takes the frames that came before it: the kernel hands over a block at the latest
    // one block time-out after its first frame. True while that time lasts.
    bool draining(std::uint64_t* until) const {
        if (!batched()) return false;
        const std::uint64_t now = steadyClockNs();
        if (*until == 0) *until = now + (kBlockTimeoutMs + kDrainMarginMs) * (kNanosecondsPerSecond / 1000);
        return now < *until;
    }

    // arrivalNs: the kernel's arrival time, 0 when the driver could not tell.
    void take(const std::uint8_t* frame, std::uint32_t length, std::uint64_t arrivalNs, CaptureDirection direction,
              FrameSink& sink) {
        // The driver reads the received frames beside the host's own; -Q out keeps only those the host sent.
        if (options_.direction == CaptureOptions::Direction::Out && direction != CaptureDirection::Outbound) return;
        const std::uint32_t captured = clipped(length, options_.snapLength);
        if (FilterExpression::secondLook(frame, captured) && !filter_.matches(frame, captured, length)) return;
        ++taken_;
        sink.take(frame, captured, length, arrivalNs != 0 ? arrivalNs : wallClockNs(), direction);
    }

    std::string adapterGone() const {
        switch (state_.settled()) {
            case AdapterState::State::Missing:
                return "adapter '" + adapter_.name() + "' went away (deleted, or moved to another network namespace)";
            case AdapterState::State::Down:
                return "adapter '" + adapter_.name() + "' went down; bring it up with 'ip link set " +
                       adapter_.name() + " up' and capture again";
            default: return "";
        }
    }

    std::string endOfAdapter(DWORD error) const {
        const std::string gone = adapterGone();
        if (!gone.empty()) return gone;
        return "reading from '" + adapter_.name() + "' failed (Win32 error " + std::to_string(error) +
               "); DUZAVIV_LOG_PRIORITY=failure shows the library's reasons";
    }

    const CaptureOptions& options_;
    const LinuxAdapter& adapter_;
    const AdapterState state_;
    const FilterExpression filter_;
    const unsigned int bufferSize_;
    unsigned long long taken_ = 0;
};

void checkAdapter(const LinuxAdapter& adapter) {
    if (!adapter.isUp()) {
        throw ToolError(kExitFailure, "adapter '" + adapter.name() + "' is down; bring it up with 'ip link set " +
                                          adapter.name() + " up'");
    }
}

void reportSkipped(const PcapReader& reader) {
    if (reader.skippedFrames() == 0) return;
    std::fprintf(stderr, "duzaviv: passed over %s of interfaces that are not Ethernet\n",
                 framesText(reader.skippedFrames()).c_str());
}

int readFile(const CaptureOptions& options) {
    PcapReader reader(options.readFile);
    const std::uint32_t snapLength = reader.snapLength() != 0 ? reader.snapLength() : options.snapLength;
    const FilterExpression filter(options.filter, snapLength);
    std::unique_ptr<FrameSink> sink = sinkFor(options, "", [] { return CaptureFileWriter::Statistics(); });
    std::fprintf(stderr, "reading from file %s, link-type EN10MB (Ethernet), snapshot length %u\n",
                 options.readFile.c_str(), snapLength);
    std::fflush(stderr);
    unsigned long taken = 0;
    PcapReader::Record record;
    // The lines and records so far go out whenever the input makes us wait: a pipe may pause between frames.
    FrameSink& output = *sink;
    reader.beforeWaiting([&output] { output.tick(steadyClockNs()); });
    try {
        while (!sink->closed() && (options.count == 0 || taken < options.count) && !SignalFlag::raised() &&
               reader.next(&record)) {
            const std::uint32_t length = record.length > record.captured ? record.length : record.captured;
            const std::uint32_t captured = clipped(record.captured, options.snapLength);
            if (!filter.matches(record.data, captured, length)) continue;
            ++taken;
            sink->take(record.data, captured, length, record.timeNs, record.direction);
        }
    } catch (const StopSignalled&) {
        // The frames taken so far are kept, as when the file ends there.
    } catch (...) {
        // A damaged file still shows the frames before the damage.
        sink->finish(CaptureFileWriter::Statistics());
        throw;
    }
    sink->finish(CaptureFileWriter::Statistics());
    reportSkipped(reader);
    return kExitSuccess;
}

}  // namespace

int CaptureCommand::run(const std::vector<std::string>& arguments) {
    const CaptureOptions options = CaptureOptions::parse(arguments);
    if (options.help) {
        std::fputs(CaptureOptions::usage().c_str(), stdout);
        return kExitSuccess;
    }
    if (options.version) {
        std::fputs(ToolVersion::line(), stdout);
        return kExitSuccess;
    }
    if (options.listAdapters) {
        std::fputs(AdapterList::lines(AdapterList::query()).c_str(), stdout);
        return kExitSuccess;
    }
    if (!options.readFile.empty()) return readFile(options);
    const LinuxAdapter adapter(options.adapter);
    checkAdapter(adapter);
    SignalFlag::install();
    return LiveCapture(options, adapter).run();
}

}  // namespace duzaviv
