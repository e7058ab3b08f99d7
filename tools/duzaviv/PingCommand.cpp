#include "PingCommand.h"

#include <net/if.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "AdapterConnection.h"
#include "AdapterState.h"
#include "ArpService.h"
#include "EchoSession.h"
#include "InputText.h"
#include "LinuxAdapter.h"
#include "NextHopLookup.h"
#include "PingOptions.h"
#include "PingStatistics.h"
#include "SignalFlag.h"
#include "ToolError.h"
#include "ToolVersion.h"
#include "contract/Ethernet.h"

namespace duzaviv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned short kEtherTypeIPv4 = contract::ethernet::kEtherTypeIPv4;
constexpr unsigned int kIPv4HeaderSize = 20;
constexpr unsigned int kEchoHeaderSize = 8;
constexpr unsigned int kIdentifierMask = 0xFFFF;
constexpr double kMicrosecondsPerMillisecond = 1000.0;
constexpr double kNanosecondsPerMicrosecond = 1000.0;
constexpr unsigned int kDestinationUnreachable = 3;
constexpr unsigned int kHostUnreachable = 1;
const char kLimitedBroadcast[] = "255.255.255.255";
const char kBroadcastMAC[] = "FF:FF:FF:FF:FF:FF";

double microsecondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double millisecondsBetween(Clock::time_point start, Clock::time_point end) {
    return microsecondsBetween(start, end) / kMicrosecondsPerMillisecond;
}

// The addresses of the exchange once the adapter filled in what the options left out.
struct Addresses {
    std::string srcMAC;
    std::string dstMAC;
    std::string srcIPv4;
};

Addresses localAddresses(const PingOptions& options, const LinuxAdapter& adapter) {
    Addresses addresses;
    addresses.srcMAC = options.srcMAC.empty() ? adapter.mac() : options.srcMAC;
    addresses.dstMAC = options.dstMAC;
    addresses.srcIPv4 = options.srcIPv4.empty() ? adapter.ipv4() : options.srcIPv4;
    if (addresses.srcIPv4.empty()) {
        throw ToolError(kExitFailure, "adapter '" + adapter.name() + "' has no IPv4 address; give one with --src-ip");
    }
    return addresses;
}

void checkAdapter(const PingOptions& options, const LinuxAdapter& adapter) {
    if (!adapter.isUp()) {
        throw ToolError(kExitFailure, "adapter '" + adapter.name() + "' is down; bring it up with 'ip link set " +
                                          adapter.name() + " up'");
    }
    const unsigned int largest = adapter.mtu() > kIPv4HeaderSize + kEchoHeaderSize
                                     ? adapter.mtu() - kIPv4HeaderSize - kEchoHeaderSize
                                     : 0;
    if (options.size > largest) {
        throw ToolError(kExitFailure, "-s " + std::to_string(options.size) + " does not fit the MTU of '" +
                                          adapter.name() + "' (" + std::to_string(adapter.mtu()) +
                                          "); the largest is " + std::to_string(largest));
    }
}

// ping's data pattern: byte i of the echo data is i modulo 256.
std::vector<unsigned char> echoData(unsigned int size) {
    std::vector<unsigned char> data(size);
    for (unsigned int i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i);
    return data;
}

// -p: the pattern's bytes over and over.
std::vector<unsigned char> patternData(unsigned int size, const std::vector<unsigned char>& pattern) {
    std::vector<unsigned char> data(size);
    for (unsigned int i = 0; i < size; ++i) data[i] = pattern[i % pattern.size()];
    return data;
}


// ping's complaint about a reply whose data differs from the request's; empty when they match.
std::string dataMismatch(const std::vector<unsigned char>& sent, const unsigned char* received,
                         unsigned int receivedSize) {
    if (receivedSize != sent.size()) {
        return "wrong data length " + std::to_string(receivedSize) + ", expected " + std::to_string(sent.size());
    }
    for (unsigned int i = 0; i < receivedSize; ++i) {
        if (received[i] == sent[i]) continue;
        char text[96];
        std::snprintf(text, sizeof text, "wrong data byte #%u should be 0x%x but was 0x%x", i, sent[i], received[i]);
        return text;
    }
    return "";
}

// How long a request waits for its reply when more follow soon: flooding, or no interval at all.
constexpr unsigned int kFloodWaitMs = 10;
// The longest stretch of waiting between two looks at whether the adapter is still there.
constexpr unsigned int kAdapterLookMs = 250;
constexpr unsigned int kIdentificationMask = 0xFFFF;

// The wall clock, as ping's -D prints it: "[1700000000.123456] ".
std::string timestampPrefix() {
    timeval now{};
    gettimeofday(&now, nullptr);
    char text[48];
    std::snprintf(text, sizeof text, "[%lld.%06ld] ", static_cast<long long>(now.tv_sec),
                  static_cast<long>(now.tv_usec));
    return text;
}

class PingRun {
public:
    PingRun(const PingOptions& options, const LinuxAdapter& adapter, const Addresses& addresses, bool broadcast)
        : options_(options),
          adapter_(adapter),
          addresses_(addresses),
          data_(options.pattern.empty() ? echoData(options.size) : patternData(options.size, options.pattern)),
          adapterIndex_(if_nametoindex(adapter.name().c_str())),
          broadcast_(broadcast) {}

    int run() {
        AdapterConnection connection(adapter_.name(), kEtherTypeIPv4);
        startArp();
        printHeader();
        // ping prints its figures so far on SIGQUIT and goes on; the action goes before this object does.
        SignalFlag::onQuit([this] { printInterim(); });
        struct QuitAction {
            ~QuitAction() { SignalFlag::onQuit(nullptr); }
        } quitAction;
        start_ = lastActivity_ = Clock::now();
        if (resolveNextHop(connection)) exchange(connection);
        printSummary();
        if (!gone_.empty()) throw ToolError(kExitFailure, gone_);
        std::fflush(stdout);
        closeAll(connection);
        return exitCode();
    }

private:
    // Every connection is closed and looked at, the ARP responder's too; the first failure is the one reported.
    void closeAll(AdapterConnection& connection) {
        std::string failure;
        try {
            connection.close();
        } catch (const ToolError& error) {
            failure = error.what();
        }
        if (arp_) {
            try {
                arp_->close();
            } catch (const ToolError& error) {
                if (failure.empty()) failure = error.what();
            }
        }
        if (!failure.empty()) throw ToolError(kExitFailure, failure);
    }

    // The system answers ARP for addresses it owns; for any other source address we must, or the peer cannot
    // send its replies.
    void startArp() {
        if (LinuxAdapter::systemOwns(addresses_.srcIPv4)) return;
        arp_.reset(new ArpService(adapter_.name(), addresses_.srcMAC, addresses_.srcIPv4));
    }

    void printHeader() {
        if (!options_.pattern.empty() && !options_.quiet) {
            std::string hex;
            for (unsigned char byte : options_.pattern) {
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02x", byte);
                hex += digits;
            }
            std::printf("PATTERN: 0x%s\n", hex.c_str());
        }
        std::printf("PING %s (%s) from %s %s: %u(%u) bytes of data.\n", options_.destination.c_str(),
                    options_.destination.c_str(), addresses_.srcIPv4.c_str(), shownAdapter().c_str(), options_.size,
                    options_.size + kIPv4HeaderSize + kEchoHeaderSize);
        std::fflush(stdout);
    }

    // As ping's header: the adapter's name when -I named it, nothing when -I gave its address.
    std::string shownAdapter() const {
        std::string address;
        return InputText::parseIPv4(options_.adapter, &address) ? "" : adapter_.name();
    }

    // The MAC the requests go to: the destination's own on its link, else the gateway's that the system's routes
    // name for it on this adapter, as the system's own ping would send them; from the system's neighbour cache,
    // else asked by ARP.
    bool resolveNextHop(AdapterConnection& connection) {
        if (!addresses_.dstMAC.empty()) return true;
        const NextHopLookup::Result hop =
            NextHopLookup::ask(connection.driver(), options_.destination, addresses_.srcIPv4);
        if (hop.found && !hop.stopped) {
            addresses_.dstMAC = hop.mac;
            return true;
        }
        if (hop.stopped) return false;
        const std::string which = hop.describedHop(options_.destination);
        if (hop.error != WAIT_TIMEOUT) {
            throw ToolError(kExitFailure, hop.failure(options_.destination, adapter_.name()));
        }
        // ping counts the request that could not go as sent and answered by our own host's error.
        {
            std::lock_guard<std::mutex> lock(statisticsMutex_);
            statistics_.sent();
            statistics_.failed();
        }
        reportError(1, addresses_.srcIPv4, kDestinationUnreachable, kHostUnreachable, 0);
        std::fprintf(stderr, "duzaviv: no ARP reply from %s on %s; give its MAC with --dst-mac\n", which.c_str(),
                     adapter_.name().c_str());
        return false;
    }

    void exchange(AdapterConnection& connection) {
        EchoSession::Settings settings;
        settings.srcMAC = addresses_.srcMAC;
        settings.dstMAC = addresses_.dstMAC;
        settings.srcIPv4 = addresses_.srcIPv4;
        settings.dstIPv4 = options_.destination;
        settings.identifier = static_cast<std::uint16_t>(getpid() & kIdentifierMask);
        settings.data = data_;
        settings.timeToLive = static_cast<unsigned char>(options_.timeToLive);
        settings.typeOfService = options_.typeOfService;
        settings.dontFragment = options_.dontFragment;
        settings.anySender = broadcast_;
        EchoSession session(connection.driver(), settings);
        // Each request gets an IPv4 identification of its own, as the system's stack gives them.
        unsigned int identification = std::random_device()() & kIdentificationMask;
        unsigned long sequence = 0;
        unsigned int preloadLeft = options_.preload;
        Clock::time_point nextSend = Clock::now();
        Clock::time_point lastSend = nextSend;
        for (;;) {
            if (SignalFlag::raised() || deadlinePassed() || enough()) return;
            const Clock::time_point now = Clock::now();
            if (moreToSend(sequence) && (now >= nextSend || (floodPaced() && session.outstanding() < options_.preload))) {
                if (options_.reportOutstanding && sequence > 0 && !session.settled(shown(sequence))) {
                    printLine("no answer yet for icmp_seq=" + std::to_string(shown(sequence)));
                }
                ++sequence;
                if (!session.send(shown(sequence), static_cast<std::uint16_t>(identification++ & kIdentificationMask))) {
                    if (adapterGoneOrDown()) return;
                    throw ToolError(kExitFailure, "cannot write the echo request on '" + adapter_.name() + "' (" +
                                                      writeFailure() + ")");
                }
                lastSend = Clock::now();
                {
                    std::lock_guard<std::mutex> lock(statisticsMutex_);
                    statistics_.sent();
                    lastActivity_ = lastSend;
                }
                if (options_.flood && !options_.quiet) putFlood(".");
                // A preload goes out at once; then one request an interval (a flood sooner, once answered).
                if (preloadLeft > 1) {
                    --preloadLeft;
                    continue;
                }
                nextSend = lastSend + std::chrono::milliseconds(floodPaced() ? gapMs() : options_.intervalMs);
                continue;
            }
            Clock::time_point until = nextSend;
            if (!moreToSend(sequence)) {
                // The last request waits up to -W for its answer, and the run ends once nothing is outstanding.
                if (session.outstanding() == 0) return;
                until = lastSend + std::chrono::milliseconds(options_.timeoutMs);
                if (now >= until) return;
            }
            const EchoSession::Answer answer = session.receive(waitSliceMs(now, until));
            switch (answer.kind) {
                case EchoSession::Answer::Kind::Reply:
                    {
                        std::lock_guard<std::mutex> lock(statisticsMutex_);
                        statistics_.inFlight(static_cast<std::uint16_t>(shown(sequence) - answer.sequence) + 1u);
                    }
                    report(answer);
                    break;
                case EchoSession::Answer::Kind::Error: reportError(answer); break;
                case EchoSession::Answer::Kind::Failed:
                    if (adapterGoneOrDown()) return;
                    throw ToolError(kExitFailure, "cannot read from '" + adapter_.name() + "' (" + writeFailure() +
                                                      ")");
                case EchoSession::Answer::Kind::Nothing:
                    if (adapterGoneOrDown()) return;
                    break;
            }
        }
    }

    static std::uint16_t shown(unsigned long sequence) { return static_cast<std::uint16_t>(sequence); }

    // With -w, -c counts replies and requests go on until they came; without, -c counts requests.
    bool moreToSend(unsigned long sequence) const {
        if (options_.count == 0 || options_.deadlineMs > 0) return true;
        return sequence < options_.count;
    }

    // A flood, or no interval at all: the next request goes as soon as the last ones were answered.
    bool floodPaced() const { return options_.flood ? !options_.intervalGiven || options_.intervalMs == 0
                                                    : options_.intervalMs == 0; }
    unsigned int gapMs() const { return options_.intervalMs > 0 ? options_.intervalMs : kFloodWaitMs; }

    // The wait for answers before the next step: never past until or the deadline, and short enough to see a signal.
    unsigned int waitSliceMs(Clock::time_point now, Clock::time_point until) const {
        double waitMs = std::chrono::duration<double, std::milli>(until - now).count();
        if (options_.deadlineMs > 0) {
            const double left = options_.deadlineMs - millisecondsBetween(start_, now);
            if (left < waitMs) waitMs = left;
        }
        if (waitMs > kAdapterLookMs) waitMs = kAdapterLookMs;
        return waitMs >= 1 ? static_cast<unsigned int>(waitMs) : 1;
    }

    std::string writeFailure() const {
        const DWORD error = GetLastError();
        if (error == ERROR_TOO_MANY_OPEN_FILES) return "too many open files; raise the limit with 'ulimit -n'";
        return "Win32 error " + std::to_string(error) + "; DUZAVIV_LOG_PRIORITY=failure shows the library's reasons";
    }

    bool deadlinePassed() const {
        return options_.deadlineMs > 0 && millisecondsBetween(start_, Clock::now()) >= options_.deadlineMs;
    }

    // With -w, -c counts replies: the run ends once that many came.
    bool enough() {
        if (options_.count == 0 || options_.deadlineMs == 0) return false;
        std::lock_guard<std::mutex> lock(statisticsMutex_);
        return statistics_.receivedCount() >= options_.count;
    }

    // The adapter was deleted, moved to another namespace or taken down: nothing more can go out or come in.
    bool adapterGoneOrDown() {
        const std::string wentAway =
            "adapter '" + adapter_.name() + "' went away (deleted, or moved to another network namespace)";
        if (if_nametoindex(adapter_.name().c_str()) != adapterIndex_ || adapterIndex_ == 0) {
            gone_ = wentAway;
            return true;
        }
        try {
            if (!LinuxAdapter(adapter_.name()).isUp()) gone_ = downOrRemoved(wentAway);
        } catch (const ToolError&) {
            gone_ = wentAway;  // it went between the two looks
        }
        return !gone_.empty();
    }

    // A deletion or a move takes the adapter down before it removes it, so a Down is given the moment a removal
    // takes; the look for it starts only now, as the run's descriptors may be few.
    std::string downOrRemoved(const std::string& wentAway) const {
        const AdapterState state(adapter_.name());
        return state.settled() == AdapterState::State::Missing ? wentAway : "adapter '" + adapter_.name() + "' is down";
    }

    void report(const EchoSession::Answer& answer) {
        {
            std::lock_guard<std::mutex> lock(statisticsMutex_);
            if (answer.duplicate) {
                statistics_.duplicate(answer.roundTripUs);
            } else {
                statistics_.received(answer.roundTripUs);
            }
            lastActivity_ = Clock::now();
        }
        if (options_.quiet) return;
        if (options_.flood) {
            if (!answer.duplicate) putFlood("\b \b");
            return;
        }
        printLine(PingStatistics::replyLine(kEchoHeaderSize + static_cast<unsigned int>(answer.data.size()),
                                            answer.from, answer.sequence, answer.timeToLive, answer.roundTripUs,
                                            answer.duplicate));
        const std::string mismatch =
            dataMismatch(data_, answer.data.data(), static_cast<unsigned int>(answer.data.size()));
        if (!mismatch.empty()) printLine(mismatch);
    }

    void reportError(const EchoSession::Answer& answer) {
        {
            std::lock_guard<std::mutex> lock(statisticsMutex_);
            statistics_.failed();
        }
        reportError(answer.sequence, answer.from, answer.type, answer.code, answer.info);
    }

    void reportError(unsigned short sequence, const std::string& from, unsigned int type, unsigned int code,
                     unsigned int info) {
        if (options_.quiet) return;
        if (options_.flood) {
            putFlood("\bE");
            return;
        }
        printLine(PingStatistics::errorLine(from, sequence, type, code, info));
    }

    void printLine(const std::string& line) {
        const std::string prefix = options_.timestamps ? timestampPrefix() : "";
        std::printf("%s%s\n", prefix.c_str(), line.c_str());
        std::fflush(stdout);
    }

    void putFlood(const char* marks) {
        std::fputs(marks, stdout);
        std::fflush(stdout);
    }

    void printInterim() {
        std::string line;
        {
            std::lock_guard<std::mutex> lock(statisticsMutex_);
            line = statistics_.interimLine();
        }
        std::fputs(line.c_str(), stderr);
    }

    void printSummary() {
        std::lock_guard<std::mutex> lock(statisticsMutex_);
        const bool withGaps = options_.flood || options_.intervalMs == 0;
        std::fputs(statistics_.summary(options_.destination, millisecondsBetween(start_, lastActivity_), withGaps)
                       .c_str(),
                   stdout);
        std::fflush(stdout);
    }

    // As ping: 0 when replies came (all COUNT of them when -w set a deadline for them), else 1.
    int exitCode() {
        std::lock_guard<std::mutex> lock(statisticsMutex_);
        const unsigned long received = statistics_.receivedCount();
        if (received == 0) return kExitNoAnswer;
        if (options_.deadlineMs > 0 && options_.count > 0 && received < options_.count) return kExitNoAnswer;
        return kExitSuccess;
    }

    const PingOptions& options_;
    const LinuxAdapter& adapter_;
    Addresses addresses_;
    const std::vector<unsigned char> data_;
    const unsigned int adapterIndex_;
    std::unique_ptr<ArpService> arp_;
    std::string gone_;  // what became of the adapter, once it went away or down
    const bool broadcast_;
    // The signal thread prints the figures while the exchange adds to them.
    std::mutex statisticsMutex_;
    PingStatistics statistics_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastActivity_ = start_;
};

}  // namespace

int PingCommand::run(const std::vector<std::string>& arguments) {
    const PingOptions options = PingOptions::parse(arguments);
    if (options.help) {
        std::fputs(PingOptions::usage().c_str(), stdout);
        return kExitSuccess;
    }
    if (options.version) {
        std::fputs(ToolVersion::line(), stdout);
        return kExitSuccess;
    }
    // As ping's, -I takes an address too: the adapter that holds it, with that address as the source.
    std::string heldAddress;
    std::string adapterName = options.adapter;
    if (InputText::parseIPv4(options.adapter, &heldAddress)) {
        adapterName = LinuxAdapter::holderOf(heldAddress);
        if (adapterName.empty()) {
            throw ToolError(kExitFailure, "no adapter has the address " + heldAddress + "; list them with 'ip address'");
        }
    }
    const LinuxAdapter adapter(adapterName);
    checkAdapter(options, adapter);
    Addresses addresses = localAddresses(options, adapter);
    if (!heldAddress.empty() && options.srcIPv4.empty()) addresses.srcIPv4 = heldAddress;
    const bool broadcast = options.destination == kLimitedBroadcast || options.destination == adapter.broadcastIPv4();
    if (broadcast && !options.broadcast) {
        throw ToolError(kExitFailure, options.destination + " is a broadcast address; give -b to ping every host on it");
    }
    if (broadcast) {
        std::fputs("WARNING: pinging broadcast address\n", stderr);
        if (addresses.dstMAC.empty()) addresses.dstMAC = kBroadcastMAC;
    }
    SignalFlag::install();
    return PingRun(options, adapter, addresses, broadcast).run();
}

}  // namespace duzaviv
