#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSummary.h"
#include "CodecBenchFrames.h"
#include "GoldenFrames.h"
#include "HandWritten.h"
#include "LibtinsPeer.h"
#include "PacketTestAccess.h"
#include "duzAviv/Packet.h"

namespace {

using namespace codec_bench;

// Hex of where two frames differ, "" when they are equal.
std::string difference(const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& actual) {
    std::string text;
    char item[48];
    if (expected.size() != actual.size()) {
        std::snprintf(item, sizeof item, "size %zu, expected %zu; ", actual.size(), expected.size());
        text += item;
    }
    for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
        if (expected[i] == actual[i]) continue;
        std::snprintf(item, sizeof item, "[%zu] %02x, expected %02x; ", i, actual[i], expected[i]);
        text += item;
    }
    return text;
}

bool check(bool ok, const std::string& what) {
    if (!ok) std::fprintf(stderr, "codec_bench: %s\n", what.c_str());
    return ok;
}

constexpr unsigned kLargestChecksum = 65535;
constexpr unsigned kShortLengths = 300;
constexpr unsigned kAlignments = 8;

// The library's routine and the plain loop must agree wherever the bytes start and however many there are.
bool checksumsAgree() {
    std::vector<std::uint8_t> bytes(kLargestChecksum + kAlignments);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    std::vector<unsigned> lengths = {1500, kLargestChecksum - 1, kLargestChecksum};
    for (unsigned length = 0; length <= kShortLengths; ++length) lengths.push_back(length);
    for (unsigned offset = 0; offset < kAlignments; ++offset) {
        for (unsigned length : lengths) {
            const std::uint8_t* data = bytes.data() + offset;
            const unsigned short library =
                duzAviv::PacketTestAccess::checksum(data, static_cast<unsigned short>(length));
            if (library != plainChecksum(data, length)) {
                return check(false, "calculateChecksum and the plain loop differ over " + std::to_string(length) +
                                        " bytes at offset " + std::to_string(offset));
            }
        }
    }
    return true;
}

// A comparison is only worth printing when every side does the same work: same frame built, same values read.
bool peersAgree() {
    const std::vector<std::uint8_t> payload = payloadOf(kEchoPayloadBytes);
    duzAviv::Packet packet;
    packet.CreateICMPEchoRequest(kSrcMac, kDstMac, kSrcIPv4, kDstIPv4, kIdentifier, kSequenceNumber, payload.data(),
                                 kEchoPayloadBytes);
    const std::vector<std::uint8_t> library = bytesOf(packet);
    const std::vector<std::uint8_t> tins =
        libtinsEchoRequest(kSrcMac, kDstMac, kSrcIPv4, kDstIPv4, kIdentifier, kSequenceNumber, payload);
    std::vector<std::uint8_t> byHand(kEchoHeadersBytes + kEchoPayloadBytes);
    buildEchoRequest(byHand.data(), kSrcMac, kDstMac, kSrcIPv4, kDstIPv4, kIdentifier, kSequenceNumber,
                     payload.data(), kEchoPayloadBytes);
    bool ok = check(difference(library, tins).empty(), "libtins builds another frame: " + difference(library, tins));
    ok &= check(difference(library, byHand).empty(), "the hand-written builder differs: " + difference(library, byHand));

    std::vector<std::uint8_t> reply(std::begin(golden::kEchoReply), std::end(golden::kEchoReply));
    const duzAviv::Packet received(reply.data(), static_cast<unsigned>(reply.size()));
    const EchoFields echo = libtinsReadEcho(reply);
    ok &= check(received.getIPv4SrcAddr() == echo.source.c_str() &&
                    received.getICMPEchoIdentifier() == echo.identifier &&
                    received.getICMPEchoSequenceNumber() == echo.sequenceNumber,
                "libtins reads other echo fields");

    std::vector<std::uint8_t> tcp = tcpFrame(kTcpFrameBytes);
    const duzAviv::Packet segment(tcp.data(), static_cast<unsigned>(tcp.size()));
    const TcpFields fields = libtinsReadTcp(tcp);
    ok &= check(segment.getIPv4SrcPort() == fields.srcPort && segment.getIPv4DestPort() == fields.dstPort &&
                    segment.getIPv4DataLength() == fields.payloadBytes,
                "libtins reads other TCP fields");

    // The checks must take their full path in the checksum benchmarks, not a failure's shortcut.
    duzAviv::Packet header(reply.data(), static_cast<unsigned>(reply.size()));
    ok &= check(header.isIPv4ChecksumValid(), "the echo reply's IPv4 checksum is not valid");
    for (unsigned frameBytes : {1522u, 65549u}) {
        std::vector<std::uint8_t> bytes = tcpFrame(frameBytes);
        duzAviv::Packet checked(bytes.data(), frameBytes);
        ok &= check(checked.isTCPChecksumValid(), "the TCP checksum of a " + std::to_string(frameBytes) +
                                                      "-byte frame is not valid");
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!peersAgree() || !checksumsAgree()) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
