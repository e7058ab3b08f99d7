#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Frames.h"
#include "LogCapture.h"
#include "PacketTestAccess.h"
#include "TableRows.h"

namespace {

using namespace codec_test;
using duzAviv::Packet;
using duzAviv::PacketTestAccess;

const char kCategory[] = "duzAviv.Packet";
constexpr unsigned int kIPv4ChecksumOffset = 24;
constexpr unsigned int kTCPChecksumOffset = kTransportOffset + 16;

Bytes pseudoRandom(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    for (unsigned char& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(seed >> 23);
    }
    return bytes;
}

unsigned short machineOrder16(const Bytes& frame, unsigned int offset) {
    unsigned short value;
    std::memcpy(&value, frame.data() + offset, sizeof value);
    return value;
}

void storeMachineOrder16(Bytes& frame, unsigned int offset, unsigned short value) {
    std::memcpy(frame.data() + offset, &value, sizeof value);
}

// The wide summing must give the plain loop's result for every length at every start alignment.
TEST(CalculateChecksum, EqualsThePlainLoopForEveryLengthAndAlignment) {
    constexpr std::size_t kAlignments = 8;
    struct Pattern {
        const char* name;
        Bytes bytes;
    };
    const Pattern patterns[] = {
        {"pseudo-random", pseudoRandom(65535 + kAlignments, 7)},
        {"all ones", Bytes(65535 + kAlignments, 0xFF)},
        {"all zeros", Bytes(65535 + kAlignments, 0x00)},
    };
    std::vector<unsigned int> lengths;
    for (unsigned int length = 0; length <= 300; ++length) lengths.push_back(length);
    for (unsigned int length : {1500u, 1501u, 65534u, 65535u}) lengths.push_back(length);
    for (const Pattern& pattern : patterns) {
        for (unsigned int length : lengths) {
            for (std::size_t alignment = 0; alignment < kAlignments; ++alignment) {
                const unsigned char* start = pattern.bytes.data() + alignment;
                ASSERT_EQ(PacketTestAccess::checksum(start, static_cast<unsigned short>(length)),
                          referenceChecksum(start, length))
                    << pattern.name << ", length " << length << ", alignment " << alignment;
            }
        }
    }
}

TEST(CalculateChecksum, GivesTheFieldBytesInNetworkOrder) {
    struct Case {
        const char* name;
        Bytes data;
        Bytes fieldBytes;
    };
    const Case cases[] = {
        {"IPv4 header",
         {0x45, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x0A, 0x00,
          0x00, 0x02},
         {0x26, 0xDF}},
        {"odd length", {0x01, 0x02, 0x03}, {0xFB, 0xFD}},
        {"nothing", {}, {0xFF, 0xFF}},
        {"one byte", {0x12}, {0xED, 0xFF}},
    };
    for (const Case& c : cases) {
        const unsigned short sum =
            PacketTestAccess::checksum(c.data.data(), static_cast<unsigned short>(c.data.size()));
        Bytes field(2);
        std::memcpy(field.data(), &sum, sizeof sum);
        EXPECT_EQ(field, c.fieldBytes) << c.name;
    }
}

TEST(CalculateChecksum, HeaderWithItsChecksumSumsToZero) {
    Bytes header = {0x45, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01,
                    0x26, 0xDF, 0x0A, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x02};
    EXPECT_EQ(PacketTestAccess::checksum(header.data(), 20), 0);
}

Packet builtEchoRequest() {
    Packet packet;
    const Bytes payload = counting(32);
    EXPECT_TRUE(packet.CreateICMPEchoRequest("00:11:22:33:44:55", "66:77:88:99:AA:BB", "10.0.0.1", "10.0.0.2", 1, 2,
                                             payload.data(), 32));
    return packet;
}

TEST(IPv4Checksum, BuiltFrameIsValidAndAChangedOneIsNot) {
    Packet packet = builtEchoRequest();
    const Bytes built = bytesOf(packet);
    EXPECT_TRUE(packet.isIPv4ChecksumValid());
    EXPECT_EQ(bytesOf(packet), built);

    packet.getData()[22] = 0x3F;  // the TTL
    EXPECT_FALSE(packet.isIPv4ChecksumValid());
    const Bytes changed = bytesOf(packet);
    EXPECT_NE(machineOrder16(changed, kIPv4ChecksumOffset), machineOrder16(built, kIPv4ChecksumOffset));
    EXPECT_EQ(PacketTestAccess::checksum(changed.data() + kIPv4Offset, 20), 0) << "the field matches the new header";
    EXPECT_TRUE(packet.isIPv4ChecksumValid());
}

// With options the whole header is covered, so a checksum over only the fixed 20 bytes is wrong.
TEST(IPv4Checksum, HeaderWithOptionsIsSummedWhole) {
    struct Case {
        const char* name;
        unsigned int summed;
        bool valid;
    };
    const Case cases[] = {{"over all 24 bytes", 24, true}, {"over the fixed 20 bytes", 20, false}};
    for (const Case& c : cases) {
        Bytes frame = ipv4Frame(kUDP, 60, 6);
        put(frame, kIPv4SourceOffset, {198, 18, 0, 1, 198, 18, 0, 2});
        put(frame, 34, {0x94, 0x04, 0x00, 0x00});  // router alert
        storeMachineOrder16(frame, kIPv4ChecksumOffset, referenceChecksum(frame.data() + kIPv4Offset, c.summed));
        Packet packet = packetOf(frame);
        EXPECT_EQ(packet.isIPv4ChecksumValid(), c.valid) << c.name;
    }
}

// 0x0000 and 0xFFFF are both one's-complement zero, but only the computed value itself counts as valid.
TEST(IPv4Checksum, ComparesTheFieldAsItIs) {
    Bytes frame = ipv4Frame(kUDP, 60);
    put(frame, kIPv4SourceOffset, {10, 0, 0, 1, 10, 0, 0, 2});
    // An Identification that brings the header's sum to 0xFFFF makes the computed checksum 0x0000.
    storeMachineOrder16(frame, 18, referenceChecksum(frame.data() + kIPv4Offset, 20));
    ASSERT_EQ(referenceChecksum(frame.data() + kIPv4Offset, 20), 0);
    struct Case {
        const char* name;
        unsigned short stored;
        bool valid;
    };
    const Case cases[] = {{"stored 0x0000", 0x0000, true}, {"stored 0xFFFF", 0xFFFF, false}};
    for (const Case& c : cases) {
        storeMachineOrder16(frame, kIPv4ChecksumOffset, c.stored);
        Packet packet = packetOf(frame);
        EXPECT_EQ(packet.isIPv4ChecksumValid(), c.valid) << c.name;
        EXPECT_EQ(machineOrder16(bytesOf(packet), kIPv4ChecksumOffset), 0) << c.name;
    }
}

// The TCP checksum as described with a copy: pseudo-header and segment in one buffer of L + 12 bytes.
unsigned short copiedTCPChecksum(const Bytes& frame, unsigned int segmentLength) {
    const unsigned int end = kIPv4Offset + 4 * (frame[kIPv4Offset] & 0x0F);
    Bytes buffer(segmentLength + 12, 0);
    std::memcpy(buffer.data(), frame.data() + kIPv4SourceOffset, 8);
    buffer[9] = frame[kProtocolOffset];
    buffer[10] = static_cast<unsigned char>(segmentLength >> 8);
    buffer[11] = static_cast<unsigned char>(segmentLength);
    if (segmentLength > 0) std::memcpy(buffer.data() + 12, frame.data() + end, segmentLength);
    return referenceChecksum(buffer.data(), static_cast<unsigned short>(buffer.size()));
}

struct TCPChecksumCase {
    const char* name;
    unsigned int size;
    unsigned int ihl;
    unsigned int totalLength;
    unsigned int segmentLength;  // what the checksum must cover
};

const TCPChecksumCase kTCPChecksumCases[] = {
    {"even segment", 74, 5, 60, 40},
    {"odd segment", 75, 5, 61, 41},
    {"frame padded beyond TotalLength", 80, 5, 41, 21},
    {"TotalLength beyond the frame", 74, 5, 1500, 40},
    {"odd bytes present, TotalLength beyond", 73, 5, 1500, 39},
    {"header with options", 78, 6, 64, 40},
    {"TotalLength below the header", 74, 5, 10, 40},
    {"count wraps past 16 bits", 34 + 65530, 5, 10, 65526},
    {"IPv4 header claims more than the frame", 40, 15, 100, 0},
    {"one byte after the IPv4 header", 35, 5, 21, 1},
};
void PrintTo(const TCPChecksumCase& row, std::ostream* out) { table_rows::printName(row, out); }


class TCPChecksum : public ::testing::TestWithParam<TCPChecksumCase> {};

TEST_P(TCPChecksum, EqualsTheChecksumOverACopyBehindThePseudoHeader) {
    const TCPChecksumCase& c = GetParam();
    Bytes frame = ipv4Frame(kTCP, c.size, c.ihl, c.totalLength);
    const Bytes noise = pseudoRandom(c.size, c.size);
    std::copy(noise.begin() + kIPv4SourceOffset, noise.end(), frame.begin() + kIPv4SourceOffset);
    Packet packet = packetOf(frame);
    EXPECT_EQ(PacketTestAccess::tcpChecksum(packet), copiedTCPChecksum(frame, c.segmentLength));
    EXPECT_EQ(bytesOf(packet), frame);
}

INSTANTIATE_TEST_SUITE_P(Frames, TCPChecksum, ::testing::ValuesIn(kTCPChecksumCases), rowName<TCPChecksumCase>);

TEST(TCPChecksumCheck, BuiltFrameIsValidAndAChangedOneIsNot) {
    const Bytes payload = counting(11);
    Packet packet;
    ASSERT_TRUE(packet.CreateTCPPacket("00:11:22:33:44:55", "66:77:88:99:AA:BB", "198.18.0.1", "198.18.0.2", 40000, 80,
                                       payload.data(), 11, 1, 2));
    EXPECT_TRUE(packet.isTCPChecksumValid());
    packet.getData()[60] ^= 0x01;
    EXPECT_FALSE(packet.isTCPChecksumValid());
    Bytes zeroed = bytesOf(packet);
    storeMachineOrder16(zeroed, kTCPChecksumOffset, 0);
    EXPECT_EQ(machineOrder16(bytesOf(packet), kTCPChecksumOffset), copiedTCPChecksum(zeroed, 20 + 11));
    EXPECT_TRUE(packet.isTCPChecksumValid());
}

struct MissingHeaderCase {
    const char* name;
    std::function<bool(Packet&)> check;
    const char* message;
};

const MissingHeaderCase kMissingHeaderCases[] = {
    {"IPv4 check", [](Packet& p) { return p.isIPv4ChecksumValid(); }, "Failed to get the IPv4 header."},
    {"TCP check", [](Packet& p) { return p.isTCPChecksumValid(); }, "Failed to get the TCP header."},
    {"TCP checksum", [](Packet& p) { return PacketTestAccess::tcpChecksum(p) != 0; },
     "Failed to get the IPv4 header."},
};
void PrintTo(const MissingHeaderCase& row, std::ostream* out) { table_rows::printName(row, out); }


class ChecksumOnARPFrame : public ::testing::TestWithParam<MissingHeaderCase> {};

TEST_P(ChecksumOnARPFrame, LogsAndLeavesTheFrame) {
    const MissingHeaderCase& c = GetParam();
    const Bytes frame = arpFrame(1, 0x0800, 6, 4, 60);
    Packet packet = packetOf(frame);
    testing_support::LogCapture capture(zol::PRIORITY_TRACE);
    EXPECT_FALSE(c.check(packet));
    EXPECT_EQ(capture.texts(kCategory, zol::PRIORITY_FAILURE), std::vector<std::string>{c.message});
    EXPECT_EQ(bytesOf(packet), frame);
}

INSTANTIATE_TEST_SUITE_P(Checks, ChecksumOnARPFrame, ::testing::ValuesIn(kMissingHeaderCases),
                         rowName<MissingHeaderCase>);

TEST(TCPChecksumCheck, UDPFrameHasNoTCPHeader) {
    Packet packet;
    ASSERT_TRUE(packet.CreateUDPPacket("00:11:22:33:44:55", "66:77:88:99:AA:BB", "198.18.0.1", "198.18.0.2", 1, 2,
                                       nullptr, 0));
    const Bytes built = bytesOf(packet);
    testing_support::LogCapture capture(zol::PRIORITY_FAILURE);
    EXPECT_FALSE(packet.isTCPChecksumValid());
    EXPECT_TRUE(capture.contains(kCategory, zol::PRIORITY_FAILURE, "Failed to get the TCP header."));
    EXPECT_EQ(bytesOf(packet), built);
}

}  // namespace
