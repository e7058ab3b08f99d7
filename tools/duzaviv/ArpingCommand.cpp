#include "ArpingCommand.h"

#include <net/if.h>

#include <chrono>
#include <cstdio>

#include "AdapterConnection.h"
#include "AdapterState.h"
#include "ArpingOptions.h"
#include "LinuxAdapter.h"
#include "SignalFlag.h"
#include "ToolError.h"
#include "ToolVersion.h"
#include "duzAviv/ArpFrame.h"

namespace duzaviv {

namespace {

using Clock = std::chrono::steady_clock;
using Mode = ArpingOptions::Mode;
using duzAviv::ArpFrame;

const char kUnspecifiedIPv4[] = "0.0.0.0";
// How long one read may block, so that a signal or the next probe is never late by more.
constexpr unsigned int kReadSliceMs = 100;
// An ARP message over Ethernet is 42 bytes; room for padding and trailers.
constexpr unsigned int kReadSize = 128;
constexpr unsigned long long kNanosecondsPerMicrosecond = 1000;
constexpr unsigned long long kMicrosecondsPerMillisecond = 1000;

std::string narrow(const zol::String& text) { return text.getUTF8String().c_str(); }

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What a probe carries, by mode: duplicate detection asks from no address, announcements speak of DEST itself.
struct Probe {
    unsigned short opcode;
    std::string senderIPv4;
    std::string targetIPv4;
};

class ArpingRun {
public:
    ArpingRun(const ArpingOptions& options, const LinuxAdapter& adapter)
        : options_(options), adapter_(adapter), adapterIndex_(if_nametoindex(adapter.name().c_str())) {
        probe_ = {ArpFrame::Request, source(), options.destination};
        if (options.mode == Mode::UnsolicitedReply) probe_.opcode = ArpFrame::Reply;
    }

    int run() {
        AdapterConnection connection(adapter_.name(), ArpFrame::EtherType);
        // The round trips it prints run from the kernel's transmit stamp where the system gives one.
        connection.driver().SetKernelWriteTimes(true);
        if (!options_.quiet) {
            std::printf("ARPING %s from %s %s\n", options_.destination.c_str(), probe_.senderIPv4.c_str(),
                        adapter_.name().c_str());
            std::fflush(stdout);
        }
        const Clock::time_point start = Clock::now();
        std::string ending;
        for (unsigned long tick = 0; ending.empty() && !done_; ++tick) {
            if (options_.count != 0 && sent_ >= options_.count) break;
            ending = send(connection);
            if (!ending.empty()) break;
            if (options_.deadlineMs != 0 && millisecondsSince(start) >= options_.deadlineMs) break;
            const Clock::time_point next = start + std::chrono::milliseconds(options_.intervalMs) * (tick + 1);
            ending = receiveUntil(connection, next);
            if (SignalFlag::raised()) break;
        }
        printSummary();
        if (!ending.empty()) throw ToolError(kExitFailure, ending);
        connection.close();
        return exitCode();
    }

private:
    std::string source() const {
        if (options_.mode == Mode::DuplicateDetection) return kUnspecifiedIPv4;
        if (options_.mode != Mode::Probe) return options_.destination;
        const std::string source = options_.source.empty() ? adapter_.ipv4() : options_.source;
        if (source.empty()) {
            throw ToolError(kExitFailure, "adapter '" + adapter_.name() + "' has no IPv4 address; give one with -s");
        }
        return source;
    }

    // After a reply a probe goes to the MAC that answered, unless -b; an announcement always to everybody. A reason
    // when the write failed, which ends the run through its summary as a failed read does.
    std::string send(AdapterConnection& connection) {
        const bool unicast = !answeredBy_.empty() && !options_.keepBroadcasting && options_.mode == Mode::Probe;
        const std::string destination = unicast ? answeredBy_ : ArpFrame::BroadcastMAC;
        const std::string targetMAC = options_.mode == Mode::UnsolicitedReply ? adapter_.mac() : destination;
        duzAviv::Packet frame;
        if (!ArpFrame::Build(frame, probe_.opcode, destination.c_str(), adapter_.mac().c_str(),
                             probe_.senderIPv4.c_str(), targetMAC.c_str(), probe_.targetIPv4.c_str())) {
            throw ToolError(kExitFailure, "cannot build an ARP message for " + options_.destination);
        }
        if (connection.driver().WritePacket(frame, 0) != frame.getSize()) return writeProblem();
        ++sent_;
        if (!unicast) ++broadcastsSent_;
        return "";
    }

    // Reads replies until the time comes, a signal or the first reply ends the run; a reason when the adapter went.
    std::string receiveUntil(AdapterConnection& connection, Clock::time_point until) {
        duzAviv::Packet buffer(kReadSize);
        for (Clock::time_point now = Clock::now(); now < until && !done_; now = Clock::now()) {
            if (SignalFlag::raised()) return "";
            const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
            const unsigned int sliceMs = leftMs < kReadSliceMs ? static_cast<unsigned int>(leftMs) : kReadSliceMs;
            SetLastError(ERROR_SUCCESS);
            const unsigned int length = connection.driver().ReadPacket(buffer, sliceMs);
            const DWORD error = GetLastError();
            if (length == 0 && error != WAIT_TIMEOUT && error != ERROR_OPERATION_ABORTED) {
                return adapterProblem("cannot read from '" + adapter_.name() + "'");
            }
            if (length == 0) {
                if (adapterGoneOrDown()) return adapterProblem("");
                continue;
            }
            const unsigned long long arrival = connection.driver().LastReadArrivalTime();
            const unsigned long long sentAt = connection.driver().LastWriteTime();
            take(duzAviv::Packet(buffer.getData(), length), arrival > sentAt ? arrival - sentAt : 0);
        }
        return "";
    }

    // A reply (or request) from DEST; outside duplicate detection only one that speaks to our own address and MAC.
    void take(const duzAviv::Packet& frame, unsigned long long roundTripNs) {
        if (!ArpFrame::IsIPv4OverEthernet(frame)) return;
        const unsigned short opcode = frame.getARPOpcode();
        if (opcode != ArpFrame::Request && opcode != ArpFrame::Reply) return;
        const std::string senderIPv4 = narrow(frame.getARPSrcProtAddress());
        const std::string senderMAC = narrow(frame.getARPSrcHardAddress());
        const std::string targetIPv4 = narrow(frame.getARPDstProtAddress());
        const std::string targetMAC = narrow(frame.getARPDstHardAddress());
        if (senderIPv4 != options_.destination) return;
        if (options_.mode == Mode::DuplicateDetection) {
            if (senderMAC == adapter_.mac()) return;
        } else if (targetIPv4 != probe_.senderIPv4 || targetMAC != adapter_.mac()) {
            return;
        }
        const bool broadcast = narrow(frame.getDestAddressString()) != adapter_.mac();
        ++received_;
        if (broadcast) ++broadcastsReceived_;
        if (opcode == ArpFrame::Request) ++requestsReceived_;
        if (answeredBy_.empty()) answeredBy_ = senderMAC;
        if (!options_.quiet) printReply(broadcast, opcode, senderIPv4, senderMAC, targetIPv4, targetMAC, roundTripNs);
        if (options_.quitOnFirstReply) done_ = true;
    }

    void printReply(bool broadcast, unsigned short opcode, const std::string& senderIPv4,
                    const std::string& senderMAC, const std::string& targetIPv4, const std::string& targetMAC,
                    unsigned long long roundTripNs) {
        std::string line = std::string(broadcast ? "Broadcast" : "Unicast") + " " +
                           (opcode == ArpFrame::Reply ? "reply" : "request") + " from " + senderIPv4 + " [" +
                           senderMAC + "] ";
        bool forPrinted = false;
        if (targetIPv4 != probe_.senderIPv4) {
            line += "for " + targetIPv4 + " ";
            forPrinted = true;
        }
        if (targetMAC != adapter_.mac()) line += std::string(forPrinted ? "" : "for ") + "[" + targetMAC + "] ";
        const unsigned long long microseconds = roundTripNs / kNanosecondsPerMicrosecond;
        char time[48];
        std::snprintf(time, sizeof time, " %llu.%03llums", microseconds / kMicrosecondsPerMillisecond,
                      microseconds % kMicrosecondsPerMillisecond);
        std::printf("%s%s\n", line.c_str(), time);
        std::fflush(stdout);
    }

    void printSummary() {
        if (options_.quiet) return;
        std::printf("Sent %lu probes (%lu broadcast(s))\n", sent_, broadcastsSent_);
        std::string received = "Received " + std::to_string(received_) + " response(s)";
        if (requestsReceived_ != 0 || broadcastsReceived_ != 0) {
            received += " (";
            if (requestsReceived_ != 0) received += std::to_string(requestsReceived_) + " request(s)";
            if (broadcastsReceived_ != 0) {
                received += std::string(requestsReceived_ != 0 ? ", " : "") + std::to_string(broadcastsReceived_) +
                            " broadcast(s)";
            }
            received += ")";
        }
        std::printf("%s\n", received.c_str());
        std::fflush(stdout);
    }

    // As arping: duplicate detection succeeds when nobody answered, an announcement always, a probe when answered.
    int exitCode() const {
        if (options_.mode == Mode::DuplicateDetection) return received_ == 0 ? kExitSuccess : kExitNoAnswer;
        if (options_.mode != Mode::Probe) return kExitSuccess;
        return received_ != 0 ? kExitSuccess : kExitNoAnswer;
    }

    bool adapterGoneOrDown() const { return !adapterProblem("").empty(); }

    // A failed write while the adapter still looks up may be the first moment of its removal.
    std::string writeProblem() const {
        const std::string failure = "cannot write the ARP request on '" + adapter_.name() + "'";
        const std::string problem = adapterProblem("");
        if (!problem.empty()) return problem;
        switch (AdapterState(adapter_.name()).settledAfterFailure()) {
            case AdapterState::State::Missing: return wentAway();
            case AdapterState::State::Down: return "adapter '" + adapter_.name() + "' is down";
            default: return adapterProblem(failure);
        }
    }

    std::string wentAway() const {
        return "adapter '" + adapter_.name() + "' went away (deleted, or moved to another network namespace)";
    }

    // What became of the adapter, in the system's words, else the failure as it was (empty: none).
    std::string adapterProblem(const std::string& failure) const {
        if (if_nametoindex(adapter_.name().c_str()) != adapterIndex_) return wentAway();
        try {
            // A deletion or a move takes the adapter down before it removes it: a Down may be the first half.
            if (!LinuxAdapter(adapter_.name()).isUp()) {
                const AdapterState state(adapter_.name());
                return state.settled() == AdapterState::State::Missing ? wentAway()
                                                                         : "adapter '" + adapter_.name() + "' is down";
            }
        } catch (const ToolError&) {
            return wentAway();  // it went between the two looks
        }
        return failure.empty() ? "" : failure + "; DUZAVIV_LOG_PRIORITY=failure shows the library's reasons";
    }

    const ArpingOptions& options_;
    const LinuxAdapter& adapter_;
    const unsigned int adapterIndex_;
    Probe probe_;
    std::string answeredBy_;
    bool done_ = false;
    unsigned long sent_ = 0;
    unsigned long broadcastsSent_ = 0;
    unsigned long received_ = 0;
    unsigned long broadcastsReceived_ = 0;
    unsigned long requestsReceived_ = 0;
};

}  // namespace

int ArpingCommand::run(const std::vector<std::string>& arguments) {
    const ArpingOptions options = ArpingOptions::parse(arguments);
    if (options.help) {
        std::fputs(ArpingOptions::usage().c_str(), stdout);
        return kExitSuccess;
    }
    if (options.version) {
        std::fputs(ToolVersion::line(), stdout);
        return kExitSuccess;
    }
    const LinuxAdapter adapter(options.adapter);
    if (!adapter.isUp()) {
        throw ToolError(kExitFailure, "adapter '" + adapter.name() + "' is down; bring it up with 'ip link set " +
                                          adapter.name() + " up'");
    }
    return ArpingRun(options, adapter).run();
}

}  // namespace duzaviv
