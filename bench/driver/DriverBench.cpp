// Frame rates, frames lost and reader CPU of duzAviv::NdisDriver beside libpcap and a plain AF_PACKET socket, over
// one veth pair between two network namespaces that the program makes and removes, and the open and close times of
// the machine's first user (install and removal) and of a second user.
//
// Run as root, from the build folder:  bench/driver/driver_bench
//                                       [--only=lifecycle,writes,layers,reads,batched,latency,connections,memory]
//                                       [--forms=timeout,blocking,overlapped] [--frames=N] [--repetitions=N]
//                                       [--markdown=FILE]
// Without root it says why and exits with 0. It uses a fresh machine root under $TMPDIR (removed afterwards), and
// prints one table; each figure stands beside its peer with the ratio and whether the goal is met. The exit code
// is 0 when it ran, whatever the goals said. --forms picks the NdisDriver forms measured (the time-out form, the
// blocking one and ReadFile with an OVERLAPPED); under valgrind --tool=callgrind, --only, --forms and a smaller --frames keep a profile short.
// --markdown also writes the table as Markdown, headed by the command, for doc/performance.md.

#include <pcap/pcap.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchFrames.h"
#include "Flood.h"
#include "Latency.h"
#include "Lifecycle.h"
#include "Netns.h"
#include "RawLink.h"
#include "ResultTable.h"
#include "TempDir.h"
#include "WriteLayers.h"
#include "duzAviv/NdisDriver.h"
#include "driver/ndisuio/PacketChannel.h"

namespace {

using driver_bench::BenchFrames;
using driver_bench::CycleTimes;
using driver_bench::Flood;
using driver_bench::Latency;
using driver_bench::LatencyFigures;
using driver_bench::Lifecycle;
using driver_bench::RawLink;
using driver_bench::ReadFigures;
using driver_bench::ResultTable;
using driver_bench::WriteFigures;
using driver_bench::WriteLayers;
using testing_support::Netns;
using Goal = ResultTable::Goal;

// run() points this variable into its temporary root before it makes the first NdisDriver.
constexpr char kMachineVariable[] = "DUZAVIV_MACHINE";
constexpr int kDefaultRepetitions = 3;
constexpr int kFirstUserCycles = 5;
constexpr int kSecondUserCycles = 1000;
constexpr long kFirstUserCount = 1;
constexpr long kSecondUserCount = 2;
// In microseconds; addCycleRows holds only the median of the second user's whole cycle to it.
constexpr double kSecondUserGoalUs = 1000;
constexpr unsigned int kReadTimeoutMs = 1000;
constexpr unsigned int kQuietReadMs = 5;  // a read's wait on an adapter where nothing comes
constexpr int kPcapBufferedTimeoutMs = 10;
// Batched delivery's block time-out, the same as buffered libpcap's, so both hand over blocks alike.
constexpr unsigned int kBlockTimeoutMs = kPcapBufferedTimeoutMs;
// libpcap's buffer as large as a connection's ring, so that both have the same room for a flood.
constexpr int kPcapBufferBytes = 3 << 20;
constexpr int kConnections = 16;
constexpr double kBatchedCpuShare = 1.2;
// The forms whose read pends (the time-out form, a ReadFile with an OVERLAPPED) beside immediate libpcap in a flood.
constexpr double kPendingFormCpuShare = 1.3;
constexpr double kWriteRateShare = 0.9;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMostMiBPerHandle = 4;
// Has to name the same type as BenchFrames::kEtherType, or the libpcap readers would see none of
// the bench's frames.
constexpr const char* kPcapFilter = "ether proto 0x88b5";
// The layer measurement takes these two counts instead of --frames and --repetitions.
constexpr std::uint64_t kLayerFramesPerRound = 50000;
constexpr int kLayerRounds = 8;
const std::size_t kSizes[] = {BenchFrames::kSmallest, BenchFrames::kLargest};

// Everything is on by default. --only and --forms each replace the whole choice of their group, so
// a part they do not name is switched off.
struct Options {
    bool lifecycle = true;
    bool writes = true;
    bool layers = true;
    bool reads = true;
    bool latency = true;
    bool batched = true;
    bool connections = true;
    bool memory = true;
    bool timeoutForm = true;
    bool blockingForm = true;
    bool overlappedForm = true;
    std::uint64_t frames = Flood::kDefaultFrames;
    int repetitions = kDefaultRepetitions;
    std::string markdown;  // a file for the figures as Markdown, or empty
    std::string command;   // the command line, for the Markdown's heading
};
// Filled by parseOptions before run() starts; the measuring functions only read it.
Options options;

// False for an argument it does not know or a count that is not above zero; main then prints the
// usage text.
bool parseOptions(int argc, char** argv) {
    const std::string only = "--only=";
    const std::string forms = "--forms=";
    const std::string frames = "--frames=";
    const std::string repetitions = "--repetitions=";
    const std::string markdown = "--markdown=";
    options.command = "sudo build/bench/driver/driver_bench";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // rfind with position 0 is a test for a prefix. The Markdown option is left out of the
        // recorded command, so the heading tells how to repeat the figures and not where they were
        // written.
        if (argument.rfind(markdown, 0) != 0) options.command += " " + argument;
        if (argument.rfind(only, 0) == 0) {
            // The added commas let each name match as a whole: "reads,batched" becomes
            // ",reads,batched,". A name that is not known matches nothing and raises no error.
            const std::string parts = "," + argument.substr(only.size()) + ",";
            options.lifecycle = parts.find(",lifecycle,") != std::string::npos;
            options.writes = parts.find(",writes,") != std::string::npos;
            options.layers = parts.find(",layers,") != std::string::npos;
            options.reads = parts.find(",reads,") != std::string::npos;
            options.latency = parts.find(",latency,") != std::string::npos;
            options.batched = parts.find(",batched,") != std::string::npos;
            options.connections = parts.find(",connections,") != std::string::npos;
            options.memory = parts.find(",memory,") != std::string::npos;
        } else if (argument.rfind(forms, 0) == 0) {
            const std::string parts = "," + argument.substr(forms.size()) + ",";
            options.timeoutForm = parts.find(",timeout,") != std::string::npos;
            options.blockingForm = parts.find(",blocking,") != std::string::npos;
            options.overlappedForm = parts.find(",overlapped,") != std::string::npos;
        } else if (argument.rfind(frames, 0) == 0) {
            // Text that does not start with a number gives 0, which the last line of this function
            // refuses.
            options.frames = std::strtoull(argument.c_str() + frames.size(), nullptr, 10);
        } else if (argument.rfind(repetitions, 0) == 0) {
            options.repetitions = std::atoi(argument.c_str() + repetitions.size());
        } else if (argument.rfind(markdown, 0) == 0) {
            options.markdown = argument.substr(markdown.size());
        } else {
            return false;
        }
    }
    return options.frames > 0 && options.repetitions > 0;
}

// Runs work on a thread of its own inside the namespace of end: NdisDriver objects bound there are made there.
void inside(const Netns::End& end, const std::function<void()>& work) {
    // A network namespace can be entered by a single thread, so the caller stays in its own. The
    // join makes the call synchronous, which is what lets work and its captures be held by
    // reference. An exception that leaves work would end the program.
    std::thread([&end, &work] {
        Netns::Enter enter(end);
        work();
    }).join();
}

// For an even number of runs this is the upper of the two middle values: 1, 2, 3, 4 gives 3. With
// no runs it is 0, so a contender that never ran shows as 0.
template <typename Run, typename Get>
double median(const std::vector<Run>& runs, Get get) {
    std::vector<double> values;
    for (const Run& run : runs) values.push_back(static_cast<double>(get(run)));
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// sized("Reads of a flood", 60) gives "Reads of a flood 60 B".
std::string sized(const std::string& what, std::size_t size) { return what + " " + std::to_string(size) + " B"; }

// Writers ---------------------------------------------------------------------------------------------------------

Flood::WriteOne writePackets(std::shared_ptr<duzAviv::NdisDriver> driver) {
    // The captured shared_ptr keeps the connection open as long as the writer exists. Any count
    // other than the frame's size is reported as a failed write.
    return [driver](duzAviv::Packet& frame) { return driver->WritePacket(frame, 0) == frame.getSize(); };
}

// Bulk writing as send -r --topspeed does it: the frames queue until a run is full, then go in one WritePackets call
// (the flood's counts are multiples of the run, so no frame stays queued).
constexpr unsigned int kBulkRunFrames = 64;

// The queue sits behind a shared_ptr because a lambda that is not mutable cannot change what it
// captured by value.
Flood::WriteOne writeRuns(std::shared_ptr<duzAviv::NdisDriver> driver) {
    auto run = std::make_shared<std::vector<duzAviv::FrameToWrite>>();
    return [driver, run](duzAviv::Packet& frame) {
        run->push_back({frame.getData(), frame.getSize()});
        // True means queued here, not sent: the outcome of 64 frames is known only with the return
        // value of the 64th call.
        if (run->size() < kBulkRunFrames) return true;
        const unsigned int count = static_cast<unsigned int>(run->size());
        // A run that went out only in part counts as failed. The queue is emptied either way, so
        // the next run starts from nothing.
        const bool all = driver->WritePackets(run->data(), count) == count;
        run->clear();
        return all;
    };
}

// Returns a maker and opens nothing yet: the connection is created when the maker is called, on
// the calling thread and so in that thread's namespace. The makers below work the same way, and
// those that open an NdisDriver return nullptr when a step of it fails.
Flood::MakeWriter bulkDriverWriter(const std::string& iface) {
    return [iface]() -> Flood::WriteOne {
        auto driver = std::make_shared<duzAviv::NdisDriver>(false, false, true);
        if (!driver->BindToDevice(iface.c_str())) return nullptr;
        return writeRuns(driver);
    };
}

// useTimeouts chooses between the driver's two forms. kernelWriteTimes is asked for once the
// connection is bound, and a refusal makes the whole maker fail, so no run is labelled as stamped
// without the stamps.
Flood::MakeWriter driverWriter(const std::string& iface, bool useTimeouts, bool kernelWriteTimes = false) {
    return [iface, useTimeouts, kernelWriteTimes]() -> Flood::WriteOne {
        auto driver = std::make_shared<duzAviv::NdisDriver>(false, false, useTimeouts);
        if (!driver->BindToDevice(iface.c_str())) return nullptr;
        if (kernelWriteTimes && !driver->SetKernelWriteTimes(true)) return nullptr;
        return writePackets(driver);
    };
}

// A connection as a request-and-reply caller has it: its time-out read has waited once, and timed out, on the quiet
// adapter before the writes begin.
Flood::MakeWriter writerAfterAWaitedRead(const std::string& iface) {
    return [iface]() -> Flood::WriteOne {
        auto driver = std::make_shared<duzAviv::NdisDriver>(false, false, true);
        // The EtherType filter keeps unrelated frames from ending the wait below early.
        if (!driver->BindToDevice(iface.c_str()) || !driver->SetEthType(BenchFrames::kEtherType)) return nullptr;
        duzAviv::Packet reply(static_cast<unsigned int>(BenchFrames::kLargest));
        // The result is not looked at: the read is made for the state that its wait leaves the
        // connection in, before the first write.
        driver->ReadPacket(reply, kQuietReadMs);
        return writePackets(driver);
    };
}

// The order matters to libpcap: immediate mode, time-out, buffer size and stamp precision have to
// be set between pcap_create and pcap_activate, while the direction is set on an activated handle.
// The caller owns the handle returned.
pcap_t* openPcap(const std::string& iface, bool immediate, int timeoutMs) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* pcap = pcap_create(iface.c_str(), error);
    if (pcap == nullptr) return nullptr;
    pcap_set_immediate_mode(pcap, immediate ? 1 : 0);
    pcap_set_timeout(pcap, timeoutMs);
    pcap_set_buffer_size(pcap, kPcapBufferBytes);
    // stampedPcapReader depends on this when it takes the stamp's fraction as nanoseconds.
    pcap_set_tstamp_precision(pcap, PCAP_TSTAMP_PRECISION_NANO);
    // Only negative results are errors; libpcap uses positive ones for warnings, after which the
    // handle is active.
    if (pcap_activate(pcap) < 0) {
        pcap_close(pcap);
        return nullptr;
    }
    // As the driver does: a handle does not read back what it wrote itself.
    pcap_setdirection(pcap, PCAP_D_IN);
    return pcap;
}

std::shared_ptr<pcap_t> sharedPcap(pcap_t* pcap) { return std::shared_ptr<pcap_t>(pcap, pcap_close); }

Flood::MakeWriter pcapWriter(const std::string& iface) {
    return [iface]() -> Flood::WriteOne {
        std::shared_ptr<pcap_t> pcap = sharedPcap(openPcap(iface, true, kPcapBufferedTimeoutMs));
        if (!pcap) return nullptr;
        return [pcap](duzAviv::Packet& frame) {
            // pcap_inject returns the number of bytes written or a negative value, so this one
            // comparison covers both an error and a short write.
            return pcap_inject(pcap.get(), frame.getData(), frame.getSize()) == static_cast<int>(frame.getSize());
        };
    };
}

Flood::MakeWriter rawWriter(const std::string& iface) {
    return [iface]() -> Flood::WriteOne {
        auto link = std::make_shared<RawLink>(iface);
        return [link](duzAviv::Packet& frame) { return link->send(frame.getData(), frame.getSize()); };
    };
}

// The protocol driver's engine alone, beneath the Win32 layer.
Flood::MakeWriter engineWriter(const std::string& iface) {
    return [iface]() -> Flood::WriteOne {
        auto engine = std::make_shared<platform::ndisuio::PacketChannel>();
        if (engine->bind(iface) != platform::ndisuio::Status::Ok) return nullptr;
        return [engine](duzAviv::Packet& frame) {
            return engine->write(frame.getData(), frame.getSize()) == platform::ndisuio::Status::Ok;
        };
    };
}

// The Win32 layer's WriteFile without an OVERLAPPED, beneath one level of NdisDriver.
Flood::MakeWriter win32Writer(const std::string& iface) {
    return [iface]() -> Flood::WriteOne {
        // Opened without time-outs, to go with the null OVERLAPPED that is passed to WriteFile
        // below.
        auto driver = std::make_shared<duzAviv::NdisDriver>(false, false, false);
        if (!driver->BindToDevice(iface.c_str())) return nullptr;
        return [driver](duzAviv::Packet& frame) {
            unsigned long written = 0;
            return driver->WriteFile(frame.getData(), frame.getSize(), &written, static_cast<OVERLAPPED*>(nullptr));
        };
    };
}

// Readers ---------------------------------------------------------------------------------------------------------

// A connection bound with the bench's EtherType filter, in batched delivery when blockTimeoutMs is not 0.
std::shared_ptr<duzAviv::NdisDriver> boundDriver(const std::string& iface, bool useTimeouts, unsigned int blockTimeoutMs) {
    auto driver = std::make_shared<duzAviv::NdisDriver>(false, false, useTimeouts);
    // Asked for before the bind; a time-out of 0 skips the call and leaves delivery as the driver
    // has it by default.
    if (blockTimeoutMs != 0 && !driver->SetBatchedDelivery(blockTimeoutMs)) return nullptr;
    // The filter is set only once the bind has succeeded; either failure gives nullptr, which the
    // makers pass on.
    if (!driver->BindToDevice(iface.c_str()) || !driver->SetEthType(BenchFrames::kEtherType)) return nullptr;
    return driver;
}

// Each call of the maker opens a connection with a packet of its own, large enough for the largest
// frame and reused for every read. The frame pointer handed out points into that packet, so its
// bytes hold only until the next read.
Flood::MakeReader driverReader(const std::string& iface, bool useTimeouts, unsigned int blockTimeoutMs = 0) {
    return [iface, useTimeouts, blockTimeoutMs]() -> Flood::ReadOne {
        std::shared_ptr<duzAviv::NdisDriver> driver = boundDriver(iface, useTimeouts, blockTimeoutMs);
        if (!driver) return nullptr;
        auto packet = std::make_shared<duzAviv::Packet>(static_cast<unsigned int>(BenchFrames::kLargest));
        // The blocking form is given 0, so the time-out applies to the time-out form alone.
        const unsigned int timeout = useTimeouts ? kReadTimeoutMs : 0;
        return [driver, packet, timeout](const unsigned char** frame) -> long {
            const unsigned int got = driver->ReadPacket(*packet, timeout);
            *frame = packet->getData();
            // A read that brings nothing returns 0, the same value pcapReader gives when its
            // time-out runs out.
            return static_cast<long>(got);
        };
    };
}

// ReadPackets behind the flood's one frame a call: a call hands over the next frame of the last batch read and reads
// the next batch once that one is used up, as pcap_next_ex walks its block.
Flood::MakeReader driverBatchReader(const std::string& iface, unsigned int blockTimeoutMs) {
    // Large frames are bounded by the bytes: at 1514 bytes at most 173 fit into 262144. Small ones
    // can meet the frame limit first, since 4096 frames of 60 bytes are 245760 bytes, leaving any
    // padding aside.
    constexpr unsigned int kBatchBytes = 256 * 1024;
    constexpr unsigned int kMostFrames = 4096;
    // Frames from next up to count are still to be handed out. Equal values mean that the batch is
    // used up, which is also the state at the start, so the first call reads.
    struct Batch {
        std::vector<unsigned char> buffer = std::vector<unsigned char>(kBatchBytes);
        std::vector<duzAviv::ReceivedFrame> frames = std::vector<duzAviv::ReceivedFrame>(kMostFrames);
        unsigned int count = 0;
        unsigned int next = 0;
    };
    return [iface, blockTimeoutMs]() -> Flood::ReadOne {
        std::shared_ptr<duzAviv::NdisDriver> driver = boundDriver(iface, true, blockTimeoutMs);
        if (!driver) return nullptr;
        auto batch = std::make_shared<Batch>();
        return [driver, batch](const unsigned char** frame) -> long {
            if (batch->next == batch->count) {
                // When the read brings nothing, both numbers are 0 and the next call tries again
                // instead of handing out old frames.
                batch->next = 0;
                batch->count = driver->ReadPackets(batch->buffer.data(), kBatchBytes, batch->frames.data(),
                                                   kMostFrames, kReadTimeoutMs);
                if (batch->count == 0) return 0;
            }
            // The offset counts from the start of the buffer. The pointer made from it stays good
            // until a later call refills the buffer.
            const duzAviv::ReceivedFrame& next = batch->frames[batch->next++];
            *frame = batch->buffer.data() + next.offset;
            return static_cast<long>(next.length);
        };
    };
}

// A libpcap handle with the bench's EtherType filter.
std::shared_ptr<pcap_t> filteredPcap(const std::string& iface, bool immediate) {
    std::shared_ptr<pcap_t> pcap = sharedPcap(openPcap(iface, immediate, kPcapBufferedTimeoutMs));
    if (!pcap) return nullptr;
    bpf_program program = {};
    // The filter has no test that depends on a network mask, so an unknown one will do.
    if (pcap_compile(pcap.get(), &program, kPcapFilter, 1, PCAP_NETMASK_UNKNOWN) != 0) return nullptr;
    // The result is kept so that the compiled program is freed whether or not the filter was
    // accepted; libpcap no longer needs the program after this call.
    const int filtered = pcap_setfilter(pcap.get(), &program);
    pcap_freecode(&program);
    return filtered == 0 ? pcap : nullptr;
}

Flood::MakeReader pcapReader(const std::string& iface, bool immediate) {
    return [iface, immediate]() -> Flood::ReadOne {
        std::shared_ptr<pcap_t> pcap = filteredPcap(iface, immediate);
        if (!pcap) return nullptr;
        return [pcap](const unsigned char** frame) -> long {
            pcap_pkthdr* header = nullptr;
            const u_char* data = nullptr;
            const int got = pcap_next_ex(pcap.get(), &header, &data);
            // Negative results become -1 and end in an error for the caller, while 0 means that
            // the time-out passed without a frame. Otherwise data points into memory that libpcap
            // owns and may reuse at the next call.
            if (got < 0) return -1;
            if (got == 0) return 0;
            *frame = data;
            // caplen is the number of bytes present at data; len would be the frame's size on the
            // wire, which can be larger.
            return static_cast<long>(header->caplen);
        };
    };
}

// Readers that tell each frame's arrival time -------------------------------------------------------------------

enum class Form { Blocking, TimeOut, Overlapped };

// Reads with the caller's own OVERLAPPED and event, kept from read to read; a read still pending when a wait runs out
// is waited for again at the next call. The connection goes first, so its close ends a pending read before the
// OVERLAPPED goes.
class OverlappedReader {
public:
    explicit OverlappedReader(std::shared_ptr<duzAviv::NdisDriver> driver)
        : driver_(std::move(driver)), packet_(static_cast<unsigned int>(BenchFrames::kLargest)), overlapped_() {
        // An auto-reset event, not signalled at first: the wait that finds it signalled also
        // resets it, so the next read needs no ResetEvent.
        overlapped_.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~OverlappedReader() {
        // The makers keep no reference of their own once they return, so this drops the last one
        // and closes the connection. It has to happen here: driver_ is declared first and would
        // otherwise be destroyed after the packet and the OVERLAPPED that a pending read still
        // uses.
        driver_.reset();
        CloseHandle(overlapped_.hEvent);
    }
    // A copy would close the same event a second time, and a pending read would still refer to the
    // first object's OVERLAPPED.
    OverlappedReader(const OverlappedReader&) = delete;
    OverlappedReader& operator=(const OverlappedReader&) = delete;

    // Starts a read, or takes up the one still pending, and returns the frame's length, 0 when the
    // wait ran out, or -1 on an error.
    long read(const unsigned char** frame, std::uint64_t* arrivalNs) {
        unsigned long count = 0;
        if (!pending_) {
            // The event is saved across the reset, which clears what the previous read left in the
            // OVERLAPPED.
            const HANDLE event = overlapped_.hEvent;
            overlapped_ = OVERLAPPED();
            overlapped_.hEvent = event;
            // A read that completes at once has already given its count, so the wait is skipped.
            if (driver_->ReadFile(packet_.getData(), packet_.getSize(), &count, &overlapped_)) {
                return finish(count, frame, arrivalNs);
            }
            // Any other error means that no read is under way, so pending_ stays false and the
            // next call starts anew.
            if (GetLastError() != ERROR_IO_PENDING) return -1;
            pending_ = true;
        }
        // Leaves pending_ true when the time runs out: the next call then skips ReadFile and waits
        // for this same read, which still owns packet_ and overlapped_.
        if (WaitForSingleObject(overlapped_.hEvent, kReadTimeoutMs) != WAIT_OBJECT_0) return 0;
        // Cleared before the result is checked, so that after a failed read the next call can
        // start a new one.
        pending_ = false;
        DWORD transferred = 0;
        // The last argument says not to wait, as the event has already told that the read is over.
        if (!GetOverlappedResult(nullptr, &overlapped_, &transferred, FALSE)) return -1;
        return finish(transferred, frame, arrivalNs);
    }

private:
    // The frame pointer refers to packet_, which the next read overwrites. The arrival time is
    // fetched only when the caller gave a place for it; the flood's reader passes nullptr.
    long finish(unsigned long count, const unsigned char** frame, std::uint64_t* arrivalNs) {
        *frame = packet_.getData();
        if (arrivalNs != nullptr) *arrivalNs = driver_->LastReadArrivalTime();
        return static_cast<long>(count);
    }

    std::shared_ptr<duzAviv::NdisDriver> driver_;
    duzAviv::Packet packet_;
    OVERLAPPED overlapped_;
    bool pending_ = false;
};

Latency::MakeReader stampedDriverReader(const std::string& iface, Form form) {
    return [iface, form]() -> Latency::ReadOne {
        // The time-out and the OVERLAPPED form both use a connection with time-outs; only the
        // blocking form goes without. The 0 asks for no batching, which would hold frames back and
        // add to the latency.
        std::shared_ptr<duzAviv::NdisDriver> driver = boundDriver(iface, form != Form::Blocking, 0);
        if (!driver) return nullptr;
        auto packet = std::make_shared<duzAviv::Packet>(static_cast<unsigned int>(BenchFrames::kLargest));
        if (form != Form::Overlapped) {
            const unsigned int timeout = form == Form::TimeOut ? kReadTimeoutMs : 0;
            return [driver, packet, timeout](const unsigned char** frame, std::uint64_t* arrivalNs) -> long {
                // The arrival time belongs to the last read of this connection, so it is fetched
                // right after the read, and set to 0 when no frame came.
                const unsigned int got = driver->ReadPacket(*packet, timeout);
                *frame = packet->getData();
                *arrivalNs = got > 0 ? driver->LastReadArrivalTime() : 0;
                return static_cast<long>(got);
            };
        }
        // The maker's own reference ends when it returns, leaving the reader as the sole owner
        // that its destructor counts on.
        auto reader = std::make_shared<OverlappedReader>(driver);
        return [reader](const unsigned char** frame, std::uint64_t* arrivalNs) -> long {
            return reader->read(frame, arrivalNs);
        };
    };
}

// ReadFile with the caller's OVERLAPPED and event, waited for on the event, for a flood: no arrival times asked.
Flood::MakeReader driverOverlappedReader(const std::string& iface) {
    return [iface]() -> Flood::ReadOne {
        std::shared_ptr<duzAviv::NdisDriver> driver = boundDriver(iface, true, 0);
        if (!driver) return nullptr;
        auto reader = std::make_shared<OverlappedReader>(driver);
        return [reader](const unsigned char** frame) -> long { return reader->read(frame, nullptr); };
    };
}

// Gives the arrival as one nanosecond count: a stamp of 2 seconds and 5 nanoseconds becomes
// 2000000005. A return of 0 or -1 leaves both outputs as they were.
Latency::MakeReader stampedPcapReader(const std::string& iface) {
    return [iface]() -> Latency::ReadOne {
        // Immediate mode, or the 10 ms buffer time-out would be part of the latency measured.
        std::shared_ptr<pcap_t> pcap = filteredPcap(iface, true);
        if (!pcap) return nullptr;
        return [pcap](const unsigned char** frame, std::uint64_t* arrivalNs) -> long {
            pcap_pkthdr* header = nullptr;
            const u_char* data = nullptr;
            const int got = pcap_next_ex(pcap.get(), &header, &data);
            if (got < 0) return -1;
            if (got == 0) return 0;
            *frame = data;
            // Nanosecond stamps: tv_usec holds nanoseconds.
            *arrivalNs = static_cast<std::uint64_t>(header->ts.tv_sec) * 1000000000u +
                         static_cast<std::uint64_t>(header->ts.tv_usec);
            return static_cast<long>(header->caplen);
        };
    };
}

// Runs ------------------------------------------------------------------------------------------------------------

struct Writer {
    const char* name;
    Flood::MakeWriter make;
    // When false, takeTurns skips the contender, runs stays empty, and the measuring functions add
    // no rows for it.
    bool enabled;
    // One entry per repetition; compare takes the median over them.
    std::vector<WriteFigures> runs;
};

struct Reader {
    const char* name;
    Flood::MakeReader make;
    bool enabled;
    std::vector<ReadFigures> runs;
};

// The runs of every contender take turns, so that a change in the machine's load falls on all of them alike.
template <typename Contender, typename Measure>
void takeTurns(const Flood& flood, const std::vector<Contender*>& contenders, Measure measure) {
    // With contenders A and B and three repetitions the order is A B A B A B. The flood is asked
    // before every run whether it is still usable, so once it is not, no further run starts and
    // some contenders may have one run fewer than others.
    for (int i = 0; i < options.repetitions && flood.usable(); ++i) {
        for (Contender* contender : contenders) {
            if (contender->enabled && flood.usable()) contender->runs.push_back(measure(*contender));
        }
    }
}

// These accessors have the exact type that compare takes. A lambda in their place would not
// compile, as it does not convert to a function pointer while Figures is being deduced.
double writeRate(const WriteFigures& f) { return f.framesPerSecond(); }
double writeLost(const WriteFigures& f) { return static_cast<double>(f.lost()); }
double writeCpu(const WriteFigures& f) { return f.writerCpuNsPerFrame; }
double readRate(const ReadFigures& f) { return f.framesPerSecond(); }
double readLost(const ReadFigures& f) { return static_cast<double>(f.lost()); }
double readThreadCpu(const ReadFigures& f) { return f.threadCpuNsPerFrame; }
double readProcessCpu(const ReadFigures& f) { return f.processCpuNsPerFrame; }
double sendRate(const ReadFigures& f) { return f.sentPerSecond(); }

// Adds one row that sets the median of our runs beside the median of the peer's. Each median is
// taken on its own, so the two may come from different repetitions. The limit is meant for goals
// that need a number and is 0 otherwise.
template <typename Figures>
void compare(ResultTable& table, const std::string& figure, const std::string& unit, const std::vector<Figures>& ours,
             const std::string& peerName, const std::vector<Figures>& peer, double (*get)(const Figures&),
             Goal goal, double limit = 0) {
    ResultTable::Row row;
    row.figure = figure;
    row.unit = unit;
    row.ours = median(ours, get);
    row.peer = peerName;
    row.peerValue = median(peer, get);
    row.goal = goal;
    row.limit = limit;
    table.add(row);
}

void measureWrites(const Netns& pair, std::size_t size, ResultTable& table) {
    const std::string iface = pair.local().iface;
    // The writers only hold makers at this point; no connection is open until the flood calls one.
    Writer timeouts{"WritePacket, time-out form", driverWriter(iface, true), options.timeoutForm, {}};
    Writer blocking{"WritePacket, blocking form", driverWriter(iface, false), options.blockingForm, {}};
    // What asking for each frame's transmit stamp costs, as ping's requests do: no goal, the price of the stamps.
    Writer stamped{"WritePacket, kernel write times", driverWriter(iface, false, true),
                   options.blockingForm, {}};
    Writer bulk{"WritePackets, runs of 64", bulkDriverWriter(iface), true, {}};
    Writer pcap{"pcap_inject", pcapWriter(iface), true, {}};
    Writer raw{"send() on AF_PACKET (floor)", rawWriter(iface), true, {}};
    Flood flood(pair, size, options.frames);
    takeTurns(flood, std::vector<Writer*>{&timeouts, &blocking, &stamped, &bulk, &pcap, &raw},
              [&flood](const Writer& writer) { return flood.write(writer.make); });
    table.section(sized("Writes at full speed", size) + ", " + std::to_string(options.frames) +
                  " frames a run, counted at a raw socket on the peer; median of " +
                  std::to_string(options.repetitions));
    // The stamped writer is not in this list, because it gets rows of its own below, without a
    // goal and without losses.
    for (const Writer* ours : {&timeouts, &blocking, &bulk}) {
        if (!ours->enabled) continue;
        // The only row here that carries a goal, with 0.9 as the share of pcap_inject's rate; the
        // raw socket, losses and CPU are there for comparison.
        compare(table, std::string(ours->name) + " rate", "frames/s", ours->runs, pcap.name, pcap.runs, writeRate,
                Goal::AtLeastShareOfPeer, kWriteRateShare);
        compare(table, std::string(ours->name) + " rate", "frames/s", ours->runs, raw.name, raw.runs, writeRate,
                Goal::None);
        compare(table, std::string(ours->name) + " lost", "frames", ours->runs, pcap.name, pcap.runs, writeLost,
                Goal::None);
        compare(table, std::string(ours->name) + " CPU", "ns/frame", ours->runs, pcap.name, pcap.runs, writeCpu,
                Goal::None);
    }
    if (stamped.enabled) {
        compare(table, std::string(stamped.name) + " rate", "frames/s", stamped.runs, pcap.name, pcap.runs, writeRate,
                Goal::None);
        compare(table, std::string(stamped.name) + " CPU", "ns/frame", stamped.runs, pcap.name, pcap.runs, writeCpu,
                Goal::None);
    }
    // The raw socket takes the place of our side here, to show how far libpcap itself is from the
    // floor.
    compare(table, std::string(raw.name) + " rate", "frames/s", raw.runs, pcap.name, pcap.runs, writeRate, Goal::None);
    compare(table, std::string(raw.name) + " lost", "frames", raw.runs, pcap.name, pcap.runs, writeLost, Goal::None);
    compare(table, std::string(raw.name) + " CPU", "ns/frame", raw.runs, pcap.name, pcap.runs, writeCpu, Goal::None);
}

void measureWriteLayers(const Netns& pair, std::size_t size, ResultTable& table) {
    const std::string iface = pair.local().iface;
    // The raw socket has to stay first in this list, because the rows below take the first result
    // as the floor that all layers are set beside.
    const std::vector<WriteLayers::Cost> layers =
        WriteLayers::measure(pair, size, kLayerFramesPerRound, kLayerRounds,
                             {{"send() on AF_PACKET (floor)", rawWriter(iface)},
                              {"pcap_inject", pcapWriter(iface)},
                              {"the engine: PacketChannel::write", engineWriter(iface)},
                              {"the Win32 layer: WriteFile, no OVERLAPPED", win32Writer(iface)},
                              {"WritePacket, blocking form", driverWriter(iface, false)},
                              {"WritePacket, time-out form", driverWriter(iface, true)},
                              {"WritePacket after a waited read", writerAfterAWaitedRead(iface)}});
    table.section(sized("Where a write's CPU goes", size) + ": each layer on one CPU, " +
                  std::to_string(kLayerFramesPerRound) + " frames a round, median of " + std::to_string(kLayerRounds) +
                  " rounds taking turns");
    // Without results the section stays empty; front() must not be called on an empty vector.
    if (layers.empty()) return;
    const WriteLayers::Cost& floor = layers.front();
    // The floor gets a row as well, beside itself, so the table shows its plain figure too.
    for (const WriteLayers::Cost& layer : layers) {
        ResultTable::Row row;
        row.figure = layer.name + " CPU";
        row.unit = "ns/frame";
        row.ours = layer.cpuNsPerFrame;
        row.peer = floor.name;
        row.peerValue = floor.cpuNsPerFrame;
        table.add(row);
    }
}

void measureReads(const Netns& pair, std::size_t size, ResultTable& table) {
    const std::string iface = pair.local().iface;
    Reader timeouts{"ReadPacket, time-out form", driverReader(iface, true), options.timeoutForm, {}};
    Reader blocking{"ReadPacket, blocking form", driverReader(iface, false), options.blockingForm, {}};
    Reader overlapped{"ReadFile with an OVERLAPPED", driverOverlappedReader(iface), options.overlappedForm, {}};
    // The reader CPU of every reader is the process's, beside the sender: the driver's reactor thread included.
    Reader buffered{"pcap_next_ex (10 ms buffer time-out)", pcapReader(iface, false), true, {}};
    Reader immediate{"pcap_next_ex (immediate mode)", pcapReader(iface, true), true, {}};
    Flood flood(pair, size, options.frames);
    // Within a repetition all enabled readers meet the same kind of flood one after another, never
    // two at a time.
    takeTurns(flood, std::vector<Reader*>{&timeouts, &blocking, &overlapped, &buffered, &immediate},
              [&flood](const Reader& reader) { return flood.read(reader.make); });
    table.section(sized("Reads of a flood", size) + ", " + std::to_string(options.frames) +
                  " frames a run from a raw socket on the peer at full speed; median of " +
                  std::to_string(options.repetitions));
    // How fast the sender went under each reader comes first, since losses and CPU per frame can
    // only be judged against that load.
    for (const Reader* ours : {&timeouts, &blocking, &overlapped}) {
        if (!ours->enabled) continue;
        compare(table, std::string(ours->name) + ": flood sent at", "frames/s", ours->runs, buffered.name,
                buffered.runs, sendRate, Goal::None);
    }
    // Immediate delivery makes immediate libpcap's promise; buffered libpcap is shown for what batching saves. A
    // read that pends may cost somewhat more than a blocking one.
    for (const Reader* ours : {&timeouts, &blocking, &overlapped}) {
        if (!ours->enabled) continue;
        for (const Reader* peer : {&immediate, &buffered}) {
            // Against immediate libpcap the rows for losses and process CPU have goals; against
            // the buffered handle they have none.
            const Goal goal = peer == &immediate ? Goal::AtMostPeer : Goal::None;
            // Compares addresses, not contents: every reader in this list except the blocking one
            // pends.
            const bool pends = ours != &blocking;
            compare(table, std::string(ours->name) + " lost", "frames", ours->runs, peer->name, peer->runs, readLost,
                    goal);
            // Three cases: a pending form beside immediate libpcap gets the share goal with 1.3,
            // the blocking form beside it has to stay at or below the peer, and beside buffered
            // libpcap there is no goal.
            compare(table, std::string(ours->name) + " reader CPU", "ns/frame", ours->runs, peer->name, peer->runs,
                    readProcessCpu, pends && goal == Goal::AtMostPeer ? Goal::AtMostShareOfPeer : goal,
                    kPendingFormCpuShare);
            // Without a goal, as the reading thread alone leaves out what the driver's reactor
            // thread spends; next to the process figure it shows how the work is split.
            compare(table, std::string(ours->name) + " reading thread's CPU", "ns/frame", ours->runs, peer->name,
                    peer->runs, readThreadCpu, Goal::None);
            compare(table, std::string(ours->name) + " rate", "frames/s", ours->runs, peer->name, peer->runs,
                    readRate, Goal::None);
        }
    }
}


void measureBatched(const Netns& pair, std::size_t size, ResultTable& table) {
    const std::string iface = pair.local().iface;
    Reader timeouts{"batched ReadPacket, time-out form", driverReader(iface, true, kBlockTimeoutMs),
                    options.timeoutForm, {}};
    Reader blocking{"batched ReadPacket, blocking form", driverReader(iface, false, kBlockTimeoutMs),
                    options.blockingForm, {}};
    // Follows the time-out form's switch, because its connection is opened with time-outs.
    Reader several{"batched ReadPackets, time-out form", driverBatchReader(iface, kBlockTimeoutMs),
                   options.timeoutForm, {}};
    Reader buffered{"pcap_next_ex (10 ms buffer time-out)", pcapReader(iface, false), true, {}};
    Flood flood(pair, size, options.frames);
    takeTurns(flood, std::vector<Reader*>{&timeouts, &blocking, &several, &buffered},
              [&flood](const Reader& reader) { return flood.read(reader.make); });
    table.section(sized("Batched reads of a flood", size) + ", block time-out " + std::to_string(kBlockTimeoutMs) +
                  " ms as libpcap's, " + std::to_string(options.frames) + " frames a run; median of " +
                  std::to_string(options.repetitions));
    // All three are set against buffered libpcap alone, the peer that also waits up to 10 ms to
    // hand over a block.
    for (const Reader* ours : {&timeouts, &blocking, &several}) {
        if (!ours->enabled) continue;
        compare(table, std::string(ours->name) + " lost", "frames", ours->runs, buffered.name, buffered.runs,
                readLost, Goal::AtMostPeer);
        // The allowance of 1.2 applies to the CPU of the whole process; losses get no such
        // allowance in the row above.
        compare(table, std::string(ours->name) + " reader CPU", "ns/frame", ours->runs, buffered.name, buffered.runs,
                readProcessCpu, Goal::AtMostShareOfPeer, kBatchedCpuShare);
        compare(table, std::string(ours->name) + " rate", "frames/s", ours->runs, buffered.name, buffered.runs,
                readRate, Goal::None);
    }
}

void measureConnections(const Netns& pair, ResultTable& table) {
    const std::string iface = pair.local().iface;
    const std::size_t size = BenchFrames::kSmallest;
    // Enabled whatever --forms says, like the other readers of this function; --only is what
    // leaves this part out.
    Reader immediate{"16 connections, immediate, time-out form", driverReader(iface, true), true, {}};
    Reader immediatePcap{"16 pcap handles, immediate mode", pcapReader(iface, true), true, {}};
    Reader batched{"16 connections, batched, time-out form", driverReader(iface, true, kBlockTimeoutMs), true, {}};
    Reader batchedSeveral{"16 connections, batched ReadPackets, time-out form",
                          driverBatchReader(iface, kBlockTimeoutMs), true, {}};
    Reader bufferedPcap{"16 pcap handles, 10 ms buffer time-out", pcapReader(iface, false), true, {}};
    // Holds references because the pairings are made before any run: the results that takeTurns
    // adds later are seen through them, where copies would stay empty. The buffered libpcap reader
    // serves two pairings but is measured once a turn.
    const struct Pairing {
        const Reader& ours;
        const Reader& peer;
    } pairings[] = {{immediate, immediatePcap}, {batched, bufferedPcap}, {batchedSeveral, bufferedPcap}};
    // A quarter of the frames, as each one is read 16 times: --frames=64000 sends 16000 frames,
    // which make 256000 reads.
    Flood flood(pair, size, options.frames / 4);
    takeTurns(flood, std::vector<Reader*>{&immediate, &immediatePcap, &batched, &batchedSeveral, &bufferedPcap},
              [&flood](const Reader& reader) { return flood.read(reader.make, kConnections); });
    table.section(sized("One flood read by 16 connections in one process", size) + ", " +
                  std::to_string(options.frames / 4) + " frames a run; CPU per frame and connection, median of " +
                  std::to_string(options.repetitions));
    for (const Pairing& pairing : pairings) {
        // CPU is held to the peer's here, while the losses below are only shown.
        compare(table, pairing.ours.name + std::string(" CPU"), "ns/frame", pairing.ours.runs, pairing.peer.name,
                pairing.peer.runs, readProcessCpu, Goal::AtMostPeer);
        compare(table, pairing.ours.name + std::string(" lost"), "frames", pairing.ours.runs, pairing.peer.name,
                pairing.peer.runs, readLost, Goal::None);
    }
}

// Has no enabled flag, unlike Reader: the latency part measures every form, whatever --forms says.
struct Stamped {
    const char* name;
    Latency::MakeReader make;
    std::vector<LatencyFigures> runs;
};

double latencyMedian(const LatencyFigures& f) { return f.median(); }
double latencyP99(const LatencyFigures& f) { return f.p99(); }
double latencyCpu(const LatencyFigures& f) { return f.processCpuNsPerFrame; }
double latencyThreadCpu(const LatencyFigures& f) { return f.threadCpuNsPerFrame; }

// Measures one situation a call, idle or beside a flood; run() calls it for both. The readers are
// probed one at a time, each through a maker that opens a new connection for the run.
void measureLatency(const Netns& pair, bool flood, ResultTable& table) {
    const std::string iface = pair.local().iface;
    Stamped blocking{"ReadPacket, blocking form", stampedDriverReader(iface, Form::Blocking), {}};
    Stamped timeouts{"ReadPacket, time-out form", stampedDriverReader(iface, Form::TimeOut), {}};
    Stamped overlapped{"ReadFile, caller's OVERLAPPED", stampedDriverReader(iface, Form::Overlapped), {}};
    Stamped pcap{"pcap_next_ex (immediate mode)", stampedPcapReader(iface), {}};
    const Latency latency(pair, Latency::kDefaultProbes, flood);
    for (int i = 0; i < options.repetitions; ++i) {
        // Takes turns as takeTurns does, which needs a Flood and so cannot be used here; with 3
        // repetitions the four readers make 12 runs.
        for (Stamped* reader : {&blocking, &timeouts, &overlapped, &pcap}) {
            reader->runs.push_back(latency.measure(reader->make));
        }
    }
    table.section(std::string("From a frame's arrival to the return of its read, ") +
                  (flood ? "beside a 50k frames/s flood of 60 B frames of the same EtherType from another address"
                         : "idle") +
                  "; " + std::to_string(Latency::kDefaultProbes) + " probes 1 ms apart a run, median of " +
                  std::to_string(options.repetitions) + " runs");
    for (const Stamped* ours : {&blocking, &timeouts, &overlapped}) {
        compare(table, std::string(ours->name) + " median", "us", ours->runs, pcap.name, pcap.runs, latencyMedian,
                Goal::AtMostPeer);
        compare(table, std::string(ours->name) + " p99", "us", ours->runs, pcap.name, pcap.runs, latencyP99,
                Goal::AtMostPeer);
        // The idle situation reports times alone; CPU per frame is added only beside the flood.
        if (flood) {
            compare(table, std::string(ours->name) + " reader CPU", "ns/frame", ours->runs, pcap.name, pcap.runs,
                    latencyCpu, Goal::AtMostPeer);
            compare(table, std::string(ours->name) + " reading thread's CPU", "ns/frame", ours->runs, pcap.name,
                    pcap.runs, latencyThreadCpu, Goal::None);
        }
    }
}

// The process's mapped memory less the free bytes of malloc's heap, in MiB: what its mappings and heap blocks in use
// take, so that a block counts whether or not the heap had to grow for it.
double footprintMiB() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    // The first number in statm is the size of the whole address space in pages. If it cannot be
    // read, pages stays 0.
    statm >> pages;
    const double freeHeap = static_cast<double>(mallinfo2().fordblks);
    // For example, 25600 pages of 4096 bytes are 100 MiB; with 2 MiB free in the heap the result
    // is 98. Only differences between two calls are used, so what the program held before cancels
    // out.
    return (pages * static_cast<double>(sysconf(_SC_PAGESIZE)) - freeHeap) / kMiB;
}

// What each of kConnections bound connections takes, in the delivery mode given; in batched delivery each has read
// a frame first, so that it holds the memory its reads keep.
double connectionFootprintMiB(const Netns& pair, unsigned int blockTimeoutMs) {
    const std::string iface = pair.local().iface;
    double taken = 0;
    // The sender's socket and frame are made before the count starts, by a thread whose heap is not counted.
    std::unique_ptr<RawLink> link;
    // Built on a thread inside the peer's namespace. A socket stays in the namespace it was
    // created in, so the link can be used from another thread later on.
    inside(pair.peer(), [&] { link.reset(new RawLink(pair.peer().iface)); });
    const duzAviv::Packet frame = BenchFrames::flood(pair.peer().mac, pair.local().mac, BenchFrames::kSmallest);
    inside(pair.local(), [&] {
        // Made before the first reading, so the packet is not charged to the connections.
        duzAviv::Packet packet(static_cast<unsigned int>(BenchFrames::kLargest));
        const double before = footprintMiB();
        std::vector<std::shared_ptr<duzAviv::NdisDriver>> drivers;
        for (int i = 0; i < kConnections; ++i) drivers.push_back(boundDriver(iface, true, blockTimeoutMs));
        if (blockTimeoutMs != 0) {
            // One frame is enough for all 16 connections, as each receives its own copy. It leaves
            // from the peer's side although this thread is in the local namespace.
            link->send(frame.getData(), frame.getSize());
            for (const std::shared_ptr<duzAviv::NdisDriver>& driver : drivers) {
                // The list can hold nullptr for a connection that did not open.
                if (driver) driver->ReadPacket(packet, kReadTimeoutMs);
            }
        }
        // Has to be read while drivers is still alive, because the connections close at the end of
        // this lambda. A growth of 48 MiB would give 3 MiB for each.
        taken = (footprintMiB() - before) / kConnections;
    });
    return taken;
}

void measureMemory(const Netns& pair, ResultTable& table) {
    const std::string iface = pair.local().iface;
    // The two modes are measured one after the other, each with a starting value of its own, and
    // the first set of connections is closed before the second opens.
    const double immediate = connectionFootprintMiB(pair, 0);
    const double batched = connectionFootprintMiB(pair, kBlockTimeoutMs);
    double pcap = 0;
    inside(pair.local(), [&] {
        const double beforePcap = footprintMiB();
        std::vector<std::shared_ptr<pcap_t>> handles;
        for (int i = 0; i < kConnections; ++i) handles.push_back(filteredPcap(iface, true));
        // Also taken before the handles go out of scope, to match the way the connections are
        // counted.
        pcap = (footprintMiB() - beforePcap) / kConnections;
    });
    table.section("Memory a bound connection maps and allocates, receive ring included, over 16 of them");
    const struct {
        const char* figure;
        double ours;
    } rows[] = {{"bound connection, immediate delivery", immediate},
                {"bound connection, batched delivery, after a ReadPacket", batched}};
    for (const auto& each : rows) {
        ResultTable::Row row;
        row.figure = each.figure;
        row.unit = "MiB";
        row.ours = each.ours;
        row.peer = "pcap handle, 3 MiB buffer";
        row.peerValue = pcap;
        // The goal is the fixed limit of 4 MiB; libpcap's figure stands beside it for comparison
        // and does not decide.
        row.goal = Goal::BelowLimit;
        row.limit = kMostMiBPerHandle;
        table.add(row);
    }
}

// Adds the rows of one kind of user: the three steps, then the whole cycle, then the failures.
// totalGoal applies to a single row, the median of the whole cycle.
void addCycleRows(ResultTable& table, const std::string& who, const CycleTimes& times, Goal totalGoal) {
    const struct {
        // The spreads are referred to, not copied, which works because times outlives this array.
        const char* step;
        const driver_bench::Spread& spread;
    } steps[] = {{"construction", times.construct}, {"bind", times.bind}, {"destruction", times.destroy}};
    // Each step's median is taken by itself, so the three need not add up to the median of the
    // whole cycle below.
    for (const auto& step : steps) {
        ResultTable::Row row;
        row.figure = who + " " + step.step + " (median)";
        row.unit = "us";
        row.ours = step.spread.median;
        table.add(row);
    }
    ResultTable::Row total;
    total.unit = "us";
    total.goal = totalGoal;
    total.limit = kSecondUserGoalUs;
    // The median must stay first in this list: the row object is reused, and its goal is dropped
    // after the first pass, so p99 and max are shown without one.
    for (const auto& figure : {std::make_pair("median", times.total.median), std::make_pair("p99", times.total.p99),
                               std::make_pair("max", times.total.max)}) {
        total.figure = who + " open, bind and close (" + figure.first + ")";
        total.ours = figure.second;
        table.add(total);
        total.goal = Goal::None;
    }
    ResultTable::Row failures;
    failures.figure = who + " cycles that failed, of " + std::to_string(times.cycles);
    failures.unit = "cycles";
    failures.ours = times.failures;
    failures.goal = Goal::BelowLimit;
    // Failures are whole numbers, so a limit of 1 lets only 0 pass.
    failures.limit = 1;
    table.add(failures);
}

// Writes the table for doc/performance.md when asked for; 0, or 1 when the file cannot be written.
int writeMarkdown(const ResultTable& table) {
    if (options.markdown.empty()) return 0;
    std::FILE* out = std::fopen(options.markdown.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "driver_bench: cannot write %s\n", options.markdown.c_str());
        return 1;
    }
    table.printMarkdown(out, options.command);
    // Buffered output may reach the disk only at fclose, so a full disk can show up here; that
    // counts as not written too.
    return std::fclose(out) == 0 ? 0 : 1;
}

int run() {
    // Declared first and so destroyed last, after the namespaces and the driver objects that work
    // below this folder.
    testing_support::TempDir root("duzaviv-driver-bench");
    // Has to come before the first NdisDriver, so that the bench works on its own machine root;
    // the 1 replaces a value already set in the environment.
    setenv(kMachineVariable, (root.path() + "/machine").c_str(), 1);
    Netns pair;
    ResultTable table;
    const std::string iface = pair.local().iface;

    // Must run before the holder below exists: with the driver already installed, no cycle could
    // be the first user's with its install and removal.
    if (options.lifecycle) {
        table.section("Lifecycle: the machine's first user (install and removal), identity: Linux host, no WOW64");
        CycleTimes first;
        inside(pair.local(), [&] { first = Lifecycle::cycle(iface, kFirstUserCycles, kFirstUserCount); });
        addCycleRows(table, "first user", first, Goal::None);
    }

    // Holds the driver installed for every other figure, as a long-running user on the machine would.
    std::unique_ptr<duzAviv::NdisDriver> holder;
    // Made on a thread in the local namespace but owned here, so it outlives that thread.
    inside(pair.local(), [&] { holder.reset(new duzAviv::NdisDriver(false, false, true)); });
    if (!holder->IsInstalled()) {
        std::fprintf(stderr, "driver_bench: the holding NdisDriver did not open\n");
        return 1;
    }
    // Now that the holder keeps the driver installed, these cycles leave out install and removal,
    // and 1000 of them are run instead of 5.
    if (options.lifecycle) {
        table.section("Lifecycle: a second user while another object holds the driver");
        CycleTimes second;
        inside(pair.local(), [&] { second = Lifecycle::cycle(iface, kSecondUserCycles, kSecondUserCount); });
        addCycleRows(table, "second user", second, Goal::BelowLimit);
    }
    // Every part has its own loop over the sizes, so the table lists a part's 60-byte and
    // 1514-byte sections together.
    for (std::size_t size : kSizes) {
        if (options.writes) measureWrites(pair, size, table);
    }
    for (std::size_t size : kSizes) {
        if (options.layers) measureWriteLayers(pair, size, table);
    }
    for (std::size_t size : kSizes) {
        if (options.reads) measureReads(pair, size, table);
    }
    for (std::size_t size : kSizes) {
        if (options.batched) measureBatched(pair, size, table);
    }
    if (options.latency) {
        // Idle first, then beside the flood, each with its own section in the table.
        measureLatency(pair, false, table);
        measureLatency(pair, true, table);
    }
    if (options.connections) measureConnections(pair, table);
    if (options.memory) measureMemory(pair, table);

    // Released explicitly, in the namespace it was made in; left to the end of run(), its
    // destructor would run on the main thread outside that namespace.
    inside(pair.local(), [&] { holder.reset(); });
    table.print(stdout);
    std::printf("\n%d figure(s) miss their goal\n", table.misses());
    // Missed goals are printed but do not change the exit code; only a Markdown file that cannot
    // be written does.
    return writeMarkdown(table);
}

}  // namespace

// Exits with 2 for wrong arguments, with 0 when the namespaces are not available, and otherwise
// with what run() returns. The arguments are checked first, so a mistake in them is reported even
// where the bench would be skipped.
int main(int argc, char** argv) {
    if (!parseOptions(argc, argv)) {
        std::fprintf(stderr, "usage: driver_bench [--only=lifecycle,writes,layers,reads,batched,latency,connections,memory] [--forms=timeout,blocking,overlapped] "
                             "[--frames=N] [--repetitions=N] [--markdown=FILE]\n");
        return 2;
    }
    std::string reason;
    if (!Netns::available(&reason)) {
        std::printf("driver_bench skipped: %s\n", reason.c_str());
        return 0;
    }
    return run();
}
