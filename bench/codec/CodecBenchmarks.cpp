#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "CodecBenchFrames.h"
#include "GoldenFrames.h"
#include "HandWritten.h"
#include "LibtinsPeer.h"
#include "PacketTestAccess.h"
#include "duzAviv/Packet.h"

namespace codec_bench {
namespace {

constexpr unsigned kTcpPseudoHeaderBytes = 12;
constexpr unsigned kEthAndIPv4Bytes = 34;  // where the TCP segment starts
constexpr unsigned kIPv4HeaderBytes = 20;

// Each builder gets its texts in the form its interface takes, made once as a caller would hold them.
void Build_duzAviv(benchmark::State& state) {
    const zol::String srcMac(kSrcMac), dstMac(kDstMac), srcIPv4(kSrcIPv4), dstIPv4(kDstIPv4);
    const std::vector<std::uint8_t> payload = payloadOf(kEchoPayloadBytes);
    for (auto _ : state) {
        duzAviv::Packet packet;
        benchmark::DoNotOptimize(packet.CreateICMPEchoRequest(srcMac, dstMac, srcIPv4, dstIPv4, kIdentifier,
                                                              kSequenceNumber, payload.data(), kEchoPayloadBytes));
        benchmark::DoNotOptimize(packet.getData());
    }
}
BENCHMARK(Build_duzAviv);

void Build_duzAvivReused(benchmark::State& state) {
    const zol::String srcMac(kSrcMac), dstMac(kDstMac), srcIPv4(kSrcIPv4), dstIPv4(kDstIPv4);
    const std::vector<std::uint8_t> payload = payloadOf(kEchoPayloadBytes);
    duzAviv::Packet packet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(packet.CreateICMPEchoRequest(srcMac, dstMac, srcIPv4, dstIPv4, kIdentifier,
                                                              kSequenceNumber, payload.data(), kEchoPayloadBytes));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Build_duzAvivReused);

void Build_libtins(benchmark::State& state) {
    const std::string srcMac(kSrcMac), dstMac(kDstMac), srcIPv4(kSrcIPv4), dstIPv4(kDstIPv4);
    const std::vector<std::uint8_t> payload = payloadOf(kEchoPayloadBytes);
    for (auto _ : state) {
        std::vector<std::uint8_t> frame =
            libtinsEchoRequest(srcMac, dstMac, srcIPv4, dstIPv4, kIdentifier, kSequenceNumber, payload);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(Build_libtins);

void Build_HandWritten(benchmark::State& state) {
    const std::vector<std::uint8_t> payload = payloadOf(kEchoPayloadBytes);
    std::uint8_t frame[kEchoHeadersBytes + kEchoPayloadBytes];
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildEchoRequest(frame, kSrcMac, kDstMac, kSrcIPv4, kDstIPv4, kIdentifier,
                                                  kSequenceNumber, payload.data(), kEchoPayloadBytes));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Build_HandWritten);

const std::vector<std::uint8_t>& echoReply() {
    static const std::vector<std::uint8_t> frame(std::begin(golden::kEchoReply), std::end(golden::kEchoReply));
    return frame;
}

const std::vector<std::uint8_t>& fullTcpFrame() {
    static const std::vector<std::uint8_t> frame = tcpFrame(kTcpFrameBytes);
    return frame;
}

duzAviv::Packet packetOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> copy = bytes;
    return duzAviv::Packet(copy.data(), static_cast<unsigned>(copy.size()));
}

void readEcho(const duzAviv::Packet& packet) {
    zol::String source = packet.getIPv4SrcAddr();
    benchmark::DoNotOptimize(source);
    benchmark::DoNotOptimize(packet.getICMPEchoIdentifier());
    benchmark::DoNotOptimize(packet.getICMPEchoSequenceNumber());
}

void readTcp(const duzAviv::Packet& packet) {
    benchmark::DoNotOptimize(packet.getIPv4SrcPort());
    benchmark::DoNotOptimize(packet.getIPv4DestPort());
    benchmark::DoNotOptimize(packet.getIPv4DataLength());
}

// A frame that a read left in its Packet, as the ping's receive loop inspects it.
void ReadEcho_duzAviv(benchmark::State& state) {
    const duzAviv::Packet packet = packetOf(echoReply());
    for (auto _ : state) readEcho(packet);
}
BENCHMARK(ReadEcho_duzAviv);

void ReadEcho_duzAvivFromBytes(benchmark::State& state) {
    std::vector<std::uint8_t> bytes = echoReply();
    for (auto _ : state) {
        const duzAviv::Packet packet(bytes.data(), static_cast<unsigned>(bytes.size()));
        readEcho(packet);
    }
}
BENCHMARK(ReadEcho_duzAvivFromBytes);

void ReadEcho_libtins(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = echoReply();
    for (auto _ : state) {
        EchoFields fields = libtinsReadEcho(bytes);
        benchmark::DoNotOptimize(fields);
    }
}
BENCHMARK(ReadEcho_libtins);

// The same parse with the address kept as libtins' 32-bit value: the cheapest libtins can give the fields.
void ReadEcho_libtinsValues(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = echoReply();
    for (auto _ : state) {
        EchoValues values = libtinsReadEchoValues(bytes);
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(ReadEcho_libtinsValues);

void ReadTcp_duzAviv(benchmark::State& state) {
    const duzAviv::Packet packet = packetOf(fullTcpFrame());
    for (auto _ : state) readTcp(packet);
}
BENCHMARK(ReadTcp_duzAviv);

void ReadTcp_duzAvivFromBytes(benchmark::State& state) {
    std::vector<std::uint8_t> bytes = fullTcpFrame();
    for (auto _ : state) {
        const duzAviv::Packet packet(bytes.data(), static_cast<unsigned>(bytes.size()));
        readTcp(packet);
    }
}
BENCHMARK(ReadTcp_duzAvivFromBytes);

void ReadTcp_libtins(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = fullTcpFrame();
    for (auto _ : state) {
        TcpFields fields = libtinsReadTcp(bytes);
        benchmark::DoNotOptimize(fields);
    }
}
BENCHMARK(ReadTcp_libtins);

// Bytes to sum, from an offset into an aligned allocation (offset 1 makes every 16-bit word straddle).
std::unique_ptr<std::uint8_t[]> filled(unsigned bytes, unsigned offset = 0) {
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[bytes + offset]);
    for (unsigned i = 0; i < bytes + offset; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

// The routine itself, through the access the unit tests use: arguments are the byte count and the offset.
void Checksum_duzAvivRoutine(benchmark::State& state) {
    const auto bytes = static_cast<unsigned>(state.range(0));
    const auto offset = static_cast<unsigned>(state.range(1));
    const std::unique_ptr<std::uint8_t[]> data = filled(bytes, offset);
    for (auto _ : state) {
        benchmark::DoNotOptimize(data.get());
        benchmark::DoNotOptimize(
            duzAviv::PacketTestAccess::checksum(data.get() + offset, static_cast<unsigned short>(bytes)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(Checksum_duzAvivRoutine)->Args({20, 0})->Args({1500, 0})->Args({1500, 1})->Args({65535, 0});

// The library's checksum is private; its public checks are the honest way in. 20 bytes: the IPv4 header
// check. Longer: the TCP check, over the pseudo-header and segment, on a frame whose segment makes the
// summed length what is asked (65527 is the most: IPv4's 16-bit TotalLength bounds the segment).
void Checksum_duzAviv(benchmark::State& state) {
    const auto bytes = static_cast<unsigned>(state.range(0));
    const bool header = bytes == kIPv4HeaderBytes;
    duzAviv::Packet packet = packetOf(header ? echoReply() : tcpFrame(kEthAndIPv4Bytes + bytes - kTcpPseudoHeaderBytes));
    for (auto _ : state) {
        benchmark::DoNotOptimize(header ? packet.isIPv4ChecksumValid() : packet.isTCPChecksumValid());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(Checksum_duzAviv)->Arg(20)->Arg(1500)->Arg(65527);


void Checksum_PlainLoop(benchmark::State& state) {
    const auto bytes = static_cast<unsigned>(state.range(0));
    const auto offset = static_cast<unsigned>(state.range(1));
    const std::unique_ptr<std::uint8_t[]> data = filled(bytes, offset);
    for (auto _ : state) {
        benchmark::DoNotOptimize(data.get());
        benchmark::DoNotOptimize(plainChecksum(data.get() + offset, bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(Checksum_PlainLoop)->Args({20, 0})->Args({1500, 0})->Args({1500, 1})->Args({65527, 0})->Args({65535, 0});

// Source and target share one allocation, half a page apart modulo 4096. Two separate allocations of these
// sizes put the target 16 bytes past the source modulo 4096, where glibc's large copy runs some 15 times slower
// on AMD EPYC: a quirk of the machine, not the speed of a copy.
void Memcpy(benchmark::State& state) {
    constexpr unsigned kPage = 4096;
    const auto bytes = static_cast<unsigned>(state.range(0));
    const unsigned targetOffset = (bytes + kPage - 1) / kPage * kPage + kPage / 2;
    const std::unique_ptr<std::uint8_t[]> block = filled(targetOffset + bytes);
    for (auto _ : state) {
        std::memcpy(block.get() + targetOffset, block.get(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(Memcpy)->Arg(20)->Arg(1500)->Arg(65527)->Arg(65535);

}  // namespace
}  // namespace codec_bench
