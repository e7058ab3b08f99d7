#include "PingCommand.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "AdapterConnection.h"
#include "ArpService.h"
#include "LinuxAdapter.h"
#include "PingOptions.h"
#include "PingStatistics.h"
#include "SignalFlag.h"
#include "ToolError.h"
#include "duzAviv/NdisPing.h"

namespace duzaviv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned short kEtherTypeIPv4 = 0x0800;
constexpr unsigned int kIPv4HeaderSize = 20;
constexpr unsigned int kEchoHeaderSize = 8;
constexpr unsigned int kIdentifierMask = 0xFFFF;
constexpr double kMicrosecondsPerMillisecond = 1000.0;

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

class PingRun {
public:
    PingRun(const PingOptions& options, const LinuxAdapter& adapter, const Addresses& addresses)
        : options_(options), adapter_(adapter), addresses_(addresses), data_(echoData(options.size)) {}

    int run() {
        AdapterConnection connection(adapter_.name(), kEtherTypeIPv4);
        startArp();
        std::printf("PING %s (%s) from %s %s: %u(%u) bytes of data.\n", options_.destination.c_str(),
                    options_.destination.c_str(), addresses_.srcIPv4.c_str(), adapter_.name().c_str(), options_.size,
                    options_.size + kIPv4HeaderSize + kEchoHeaderSize);
        std::fflush(stdout);
        if (!resolveDestination()) return kExitNoAnswer;
        exchange(connection);
        std::fputs(statistics_.summary(options_.destination, millisecondsBetween(start_, Clock::now())).c_str(), stdout);
        std::fflush(stdout);
        connection.close();
        return statistics_.receivedCount() > 0 ? kExitSuccess : kExitNoAnswer;
    }

private:
    // The system answers ARP for addresses it owns; for any other source address we must, or the peer cannot
    // send its replies.
    void startArp() {
        const bool answer = !LinuxAdapter::systemOwns(addresses_.srcIPv4);
        if (!answer && !addresses_.dstMAC.empty()) return;
        arp_.reset(new ArpService(adapter_.name(), addresses_.srcMAC, addresses_.srcIPv4, answer));
    }

    bool resolveDestination() {
        if (!addresses_.dstMAC.empty()) return true;
        addresses_.dstMAC = arp_->resolve(options_.destination);
        if (!addresses_.dstMAC.empty()) return true;
        std::fprintf(stderr, "duzaviv: no ARP reply from %s on %s; give its MAC with --dst-mac\n",
                     options_.destination.c_str(), adapter_.name().c_str());
        return false;
    }

    void exchange(AdapterConnection& connection) {
        duzAviv::Ping ping(duzAviv::Ping::DriverHandle(&connection.driver()));
        const unsigned short identifier = static_cast<unsigned short>(getpid() & kIdentifierMask);
        start_ = Clock::now();
        for (unsigned long sequence = 1; options_.count == 0 || sequence <= options_.count; ++sequence) {
            if (SignalFlag::raised()) break;
            const Clock::time_point sentAt = Clock::now();
            const bool built = ping.Send(addresses_.srcMAC.c_str(), addresses_.dstMAC.c_str(),
                                         addresses_.srcIPv4.c_str(), options_.destination.c_str(), data_.data(),
                                         options_.size, options_.timeoutMs, identifier,
                                         static_cast<unsigned short>(sequence));
            const Clock::time_point answeredAt = Clock::now();
            if (!built) throw ToolError(kExitFailure, "the library could not build the echo request");
            statistics_.sent();
            if (ping.ReceivedResponse()) report(ping, sequence, microsecondsBetween(sentAt, answeredAt));
            if (options_.count != 0 && sequence == options_.count) break;
            const double waitedMs = millisecondsBetween(sentAt, Clock::now());
            if (waitedMs < options_.intervalMs &&
                SignalFlag::waitFor(options_.intervalMs - static_cast<unsigned int>(waitedMs))) {
                break;
            }
        }
    }

    void report(const duzAviv::Ping& ping, unsigned long sequence, double roundTripUs) {
        statistics_.received(roundTripUs);
        if (options_.quiet) return;
        const std::string line = PingStatistics::replyLine(kEchoHeaderSize + ping.ReceivedDataSize(),
                                                           options_.destination,
                                                           static_cast<unsigned short>(sequence), roundTripUs);
        const std::string mismatch = dataMismatch(data_, ping.ReceivedData(), ping.ReceivedDataSize());
        std::printf("%s\n", line.c_str());
        if (!mismatch.empty()) std::printf("%s\n", mismatch.c_str());
        std::fflush(stdout);
    }

    const PingOptions& options_;
    const LinuxAdapter& adapter_;
    Addresses addresses_;
    const std::vector<unsigned char> data_;
    std::unique_ptr<ArpService> arp_;
    PingStatistics statistics_;
    Clock::time_point start_ = Clock::now();
};

}  // namespace

int PingCommand::run(const std::vector<std::string>& arguments) {
    const PingOptions options = PingOptions::parse(arguments);
    if (options.help) {
        std::fputs(PingOptions::usage(), stdout);
        return kExitSuccess;
    }
    const LinuxAdapter adapter(options.adapter);
    checkAdapter(options, adapter);
    const Addresses addresses = localAddresses(options, adapter);
    SignalFlag::install();
    return PingRun(options, adapter, addresses).run();
}

}  // namespace duzaviv
