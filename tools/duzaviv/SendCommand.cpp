#include "SendCommand.h"

#include <cstdio>

#include "AdapterConnection.h"
#include "FrameReplay.h"
#include "LinuxAdapter.h"
#include "NextHopLookup.h"
#include "SendOptions.h"
#include "SignalFlag.h"
#include "ToolError.h"
#include "ToolVersion.h"

namespace duzaviv {

namespace {

constexpr unsigned int kEthernetHeaderSize = sizeof(duzAviv::_ETH_HEADER);

// Fills in what the options left to the adapter and to ARP.
void completeAddresses(SendOptions& options, const LinuxAdapter& adapter) {
    if (options.srcMAC.empty()) options.srcMAC = adapter.mac();
    if (options.srcIPv4.empty()) options.srcIPv4 = adapter.ipv4();
    if (options.srcIPv4.empty()) {
        throw ToolError(kExitFailure, "adapter '" + adapter.name() + "' has no IPv4 address; give one with --src-ip");
    }
    if (!options.dstMAC.empty()) return;
    AdapterConnection connection(adapter.name(), AdapterConnection::kEveryEtherType);
    const NextHopLookup::Result hop = NextHopLookup::ask(connection.driver(), options.dstIPv4, options.srcIPv4);
    connection.close();
    const std::string which = hop.describedHop(options.dstIPv4);
    if (hop.stopped) {
        throw ToolError(kExitNoAnswer, "stopped while asking " + which + " on " + adapter.name() +
                                           " for its MAC; nothing was sent");
    }
    if (hop.found) {
        options.dstMAC = hop.mac;
        return;
    }
    if (hop.error != WAIT_TIMEOUT) throw ToolError(kExitFailure, hop.failure(options.dstIPv4, adapter.name()));
    throw ToolError(kExitNoAnswer, "no ARP reply from " + which + " on " + adapter.name() +
                                       "; give its MAC with --dst-mac");
}

duzAviv::Packet buildFrame(SendOptions& options, const LinuxAdapter& adapter) {
    duzAviv::Packet frame;
    if (options.kind == SendOptions::Kind::Hex) {
        if (!options.frame.empty()) {
            frame = duzAviv::Packet(options.frame.data(), static_cast<unsigned int>(options.frame.size()));
        }
        return frame;
    }
    completeAddresses(options, adapter);
    const unsigned char* data = options.payload.empty() ? nullptr : options.payload.data();
    const unsigned int size = static_cast<unsigned int>(options.payload.size());
    const bool built =
        options.kind == SendOptions::Kind::UDP
            ? frame.CreateUDPPacket(options.srcMAC.c_str(), options.dstMAC.c_str(), options.srcIPv4.c_str(),
                                    options.dstIPv4.c_str(), options.srcPort, options.dstPort, data, size)
            : frame.CreateICMPEchoRequest(options.srcMAC.c_str(), options.dstMAC.c_str(), options.srcIPv4.c_str(),
                                          options.dstIPv4.c_str(), options.identifier, options.sequenceNumber, data,
                                          size);
    if (!built) throw ToolError(kExitFailure, "the library could not build the frame");
    return frame;
}

void checkLength(unsigned int length, const LinuxAdapter& adapter) {
    const unsigned int largest = adapter.mtu() + kEthernetHeaderSize;
    if (length < kEthernetHeaderSize) {
        throw ToolError(kExitFailure, "a frame of " + std::to_string(length) +
                                          " bytes has no room for the 14-byte Ethernet header");
    }
    if (length > largest) {
        throw ToolError(kExitFailure, "a frame of " + std::to_string(length) + " bytes does not fit the MTU of '" +
                                          adapter.name() + "'; the largest is " + std::to_string(largest));
    }
}

}  // namespace

int SendCommand::run(const std::vector<std::string>& arguments) {
    SendOptions options = SendOptions::parse(arguments);
    if (options.help) {
        std::fputs(SendOptions::usage().c_str(), stdout);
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
    if (options.kind == SendOptions::Kind::Replay) {
        SignalFlag::install();
        return FrameReplay(options, adapter).run();
    }
    // The length check comes first so that no connection is opened for a frame that cannot go out.
    if (options.kind == SendOptions::Kind::Hex) checkLength(static_cast<unsigned int>(options.frame.size()), adapter);
    duzAviv::Packet frame = buildFrame(options, adapter);
    checkLength(frame.getSize(), adapter);
    AdapterConnection connection(adapter.name(), AdapterConnection::kEveryEtherType);
    const unsigned int written = connection.driver().WritePacket(frame, 0);
    if (written != frame.getSize()) {
        throw ToolError(kExitFailure, "'" + adapter.name() + "' took " + std::to_string(written) + " of the " +
                                          std::to_string(frame.getSize()) + " bytes");
    }
    connection.close();
    std::printf("sent %u bytes on %s\n", written, adapter.name().c_str());
    return kExitSuccess;
}

}  // namespace duzaviv
