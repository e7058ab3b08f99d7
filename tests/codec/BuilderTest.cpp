#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

#include "Frames.h"
#include "LogCapture.h"
#include "PacketTestAccess.h"
#include "TableRows.h"

namespace {

using namespace codec_test;
using duzAviv::Packet;
using duzAviv::PacketTestAccess;

const char kCategory[] = "duzAviv.Packet";
const char kSourceMAC[] = "00:11:22:33:44:55";
const char kDestMAC[] = "66:77:88:99:AA:BB";
const char kSourceIP[] = "10.0.0.1";
const char kDestIP[] = "10.0.0.2";

Bytes machineOrder32(unsigned int value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

bool buildEcho(Packet& packet, const Bytes& payload, unsigned short identifier = 1, unsigned short sequence = 2) {
    return packet.CreateICMPEchoRequest(kSourceMAC, kDestMAC, kSourceIP, kDestIP, identifier, sequence,
                                        payload.empty() ? nullptr : payload.data(),
                                        static_cast<unsigned int>(payload.size()));
}

TEST(CreateICMPEchoRequest, WritesTheWholeFrame) {
    Packet packet;
    ASSERT_TRUE(buildEcho(packet, Bytes()));
    const Bytes expected = {
        0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x00,  // Ethernet
        0x45, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x26, 0xDF,              // IPv4
        0x0A, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x02,                                      //   addresses
        0x08, 0x00, 0xF7, 0xFC, 0x00, 0x01, 0x00, 0x02,                                      // echo request
    };
    EXPECT_EQ(bytesOf(packet), expected) << hexDiff(bytesOf(packet), expected);
    EXPECT_TRUE(packet.isIPv4ChecksumValid());
}

struct LayoutCase {
    const char* name;
    std::function<bool(Packet&)> build;
    unsigned int size;
    std::vector<std::pair<unsigned int, Bytes>> fields;  // frame offset and the bytes expected there
};

const Bytes kPayload46 = counting(46, 0x30);
const Bytes kPayload32 = counting(32, 0x80);
const Bytes kPayload10 = counting(10, 0xC0);

const LayoutCase kLayoutCases[] = {
    {"echo request with 32 bytes", [](Packet& p) { return buildEcho(p, kPayload32); }, 74,
     {{16, {0x00, 0x3C}}, {23, {0x01}}, {34, {0x08, 0x00}}, {42, kPayload32}}},
    {"echo request identifiers at the limits", [](Packet& p) { return buildEcho(p, Bytes(1, 0x55), 65535, 0); }, 43,
     {{16, {0x00, 0x1D}}, {38, {0xFF, 0xFF, 0x00, 0x00, 0x55}}}},
    {"UDP with 10 bytes",
     [](Packet& p) {
         return p.CreateUDPPacket(kSourceMAC, kDestMAC, kSourceIP, kDestIP, 1000, 2000, kPayload10.data(), 10);
     },
     52,
     {{12, {0x08, 0x00}}, {14, {0x45, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x80, 0x11}},
      {34, {0x03, 0xE8, 0x07, 0xD0, 0x00, 0x12, 0x00, 0x00}}, {42, kPayload10}}},
    {"UDP ports at the limits",
     [](Packet& p) { return p.CreateUDPPacket(kSourceMAC, kDestMAC, kSourceIP, kDestIP, 0, 65535, nullptr, 0); }, 42,
     {{34, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x08, 0x00, 0x00}}}},
    {"TCP without acknowledgment",
     [](Packet& p) {
         return p.CreateTCPPacket(kSourceMAC, kDestMAC, kSourceIP, kDestIP, 1000, 2000, nullptr, 0, 1, 0);
     },
     54,
     {{14, {0x45, 0x00, 0x00, 0x28, 0x00, 0x00, 0x40, 0x00, 0x80, 0x06}},
      {34, {0x03, 0xE8, 0x07, 0xD0}},
      {38, machineOrder32(1)},
      {42, machineOrder32(0)},
      {46, {0x50, 0x00, 0x00, 0x00}},
      {52, {0x00, 0x00}}}},
    {"TCP with acknowledgment",
     [](Packet& p) {
         return p.CreateTCPPacket(kSourceMAC, kDestMAC, kSourceIP, kDestIP, 65535, 0, kPayload10.data(), 10,
                                  0x01020304, 2);
     },
     64,
     {{16, {0x00, 0x32}},
      {20, {0x40}},
      {34, {0xFF, 0xFF, 0x00, 0x00}},
      {38, machineOrder32(0x01020304)},
      {42, machineOrder32(2)},
      {46, {0x50, 0x10, 0x00, 0x00}},
      {54, kPayload10}}},
    {"Ethernet with 46 bytes",
     [](Packet& p) { return p.CreateEthFrame(kSourceMAC, kDestMAC, 0x0806, kPayload46.data(), 46); }, 60,
     {{0, {0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x06}}, {14, kPayload46}}},
    {"Ethernet without payload", [](Packet& p) { return p.CreateEthFrame(kSourceMAC, kDestMAC, 0x88B5, nullptr, 0); },
     14, {{12, {0x88, 0xB5}}}},
    {"destination MAC that is no MAC text",
     [](Packet& p) { return p.CreateUDPPacket(kSourceMAC, "", kSourceIP, kDestIP, 1, 2, nullptr, 0); }, 42,
     {{0, {0, 0, 0, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}}},
    {"IPv4 text that is no address",
     [](Packet& p) { return p.CreateUDPPacket(kSourceMAC, kDestMAC, "10.0.0.300", kDestIP, 1, 2, nullptr, 0); }, 42,
     {{26, {0xFF, 0xFF, 0xFF, 0xFF, 0x0A, 0x00, 0x00, 0x02}}}},
};
void PrintTo(const LayoutCase& row, std::ostream* out) { table_rows::printName(row, out); }


class Builders : public ::testing::TestWithParam<LayoutCase> {};

// The same build into a fresh Packet and into one holding an older frame of the same size gives the same bytes.
TEST_P(Builders, WriteTheFieldsInPlace) {
    const LayoutCase& c = GetParam();
    Packet fresh;
    ASSERT_TRUE(c.build(fresh));
    ASSERT_EQ(fresh.getSize(), c.size);
    const Bytes frame = bytesOf(fresh);
    for (const auto& field : c.fields) {
        const Bytes actual(frame.begin() + field.first, frame.begin() + field.first + field.second.size());
        EXPECT_EQ(actual, field.second) << "at offset " << field.first << "\n" << hexDiff(actual, field.second);
    }
    if (fresh.getEthType() == kEthTypeIPv4) {
        EXPECT_TRUE(fresh.isIPv4ChecksumValid());
        EXPECT_EQ(PacketTestAccess::checksum(frame.data() + kIPv4Offset, 20), 0);
    }
    if (fresh.getIPv4Protocol() == kTCP) {
        EXPECT_TRUE(fresh.isTCPChecksumValid());
    }
    if (fresh.getIPv4Protocol() == kICMP) {
        EXPECT_EQ(PacketTestAccess::checksum(frame.data() + kTransportOffset,
                                             static_cast<unsigned short>(frame.size() - kTransportOffset)),
                  0);
    }

    Packet reused(c.size);
    std::memset(reused.getData(), 0xEE, c.size);
    const unsigned char* storage = reused.getData();
    ASSERT_TRUE(c.build(reused));
    EXPECT_EQ(reused.getData(), storage) << "same size, same storage";
    const bool cleared = fresh.getEthType() == kEthTypeIPv4;  // only the IPv4 builders clear the frame first
    if (cleared) {
        EXPECT_EQ(bytesOf(reused), frame) << hexDiff(bytesOf(reused), frame);
    }
    ASSERT_TRUE(c.build(reused));
    if (cleared) {
        EXPECT_EQ(bytesOf(reused), frame) << "built twice";
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, Builders, ::testing::ValuesIn(kLayoutCases), rowName<LayoutCase>);

// The getters read back what the builders wrote, over payload sizes from none to the largest untagged one.
TEST(BuildersAndGetters, AgreeOverPayloadSizes) {
    for (unsigned int size : {0u, 1u, 33u, 1472u}) {
        const Bytes payload = counting(size, 3);
        const unsigned char* data = size == 0 ? nullptr : payload.data();
        Packet echo;
        ASSERT_TRUE(echo.CreateICMPEchoRequest(kSourceMAC, kDestMAC, kSourceIP, kDestIP, 0xBEEF, 7, data, size));
        EXPECT_EQ(text(echo.getSourceAddressString()), kSourceMAC);
        EXPECT_EQ(text(echo.getDestAddressString()), "66:77:88:99:AA:BB");
        EXPECT_EQ(text(echo.getIPv4SrcAddr()), kSourceIP);
        EXPECT_EQ(text(echo.getIPv4DestAddr()), kDestIP);
        EXPECT_EQ(echo.getICMPType(), 8);
        EXPECT_EQ(echo.getICMPEchoIdentifier(), 0xBEEF);
        EXPECT_EQ(echo.getICMPEchoSequenceNumber(), 7);
        EXPECT_EQ(echo.getIPv4DataLength(), size + 4) << size;
        EXPECT_EQ(echo.getIPv4Data(), echo.getData() + 38);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), echo.getData() + 42));

        for (bool tcp : {false, true}) {
            Packet segment;
            ASSERT_TRUE(tcp ? segment.CreateTCPPacket(kSourceMAC, kDestMAC, kSourceIP, kDestIP, 443, 50000, data,
                                                      size, 5, 6)
                            : segment.CreateUDPPacket(kSourceMAC, kDestMAC, kSourceIP, kDestIP, 443, 50000, data,
                                                      size));
            EXPECT_EQ(segment.getIPv4SrcPort(), 443);
            EXPECT_EQ(segment.getIPv4DestPort(), 50000);
            EXPECT_EQ(segment.getIPv4DataLength(), size) << size << (tcp ? " TCP" : " UDP");
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), segment.getIPv4Data()));
        }
    }
}

TEST(CreateEthFrame, KeepsWhatItDoesNotWrite) {
    Packet packet(20u);
    std::memset(packet.getData(), 0xEE, 20);
    ASSERT_TRUE(packet.CreateEthFrame(kSourceMAC, "no MAC", 0x0806, nullptr, 6));
    Bytes expected(20, 0xEE);
    put(expected, 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x06});
    EXPECT_EQ(bytesOf(packet), expected) << hexDiff(bytesOf(packet), expected);
}

// Bytes beyond the previous frame are zero rather than whatever the heap held.
TEST(CreateEthFrame, GrowingFrameGetsZerosBeyondTheOldBytes) {
    Packet packet(14u);
    std::memset(packet.getData(), 0xEE, 14);
    ASSERT_TRUE(packet.CreateEthFrame("", "", 0x0806, nullptr, 46));
    Bytes expected(60, 0);
    std::memset(expected.data(), 0xEE, 12);
    put(expected, 12, {0x08, 0x06});
    EXPECT_EQ(bytesOf(packet), expected) << hexDiff(bytesOf(packet), expected);
}

struct OverflowCase {
    const char* name;
    std::function<bool(Packet&, const unsigned char*)> build;
    const char* message;
};

constexpr unsigned int kWrappingSize = 0xFFFFFFFF;

const OverflowCase kOverflowCases[] = {
    {"CreateEthFrame",
     [](Packet& p, const unsigned char* d) { return p.CreateEthFrame(kSourceMAC, kDestMAC, 1, d, kWrappingSize); },
     "Failed to get the ethernet header."},
    {"CreateICMPEchoRequest",
     [](Packet& p, const unsigned char* d) {
         return p.CreateICMPEchoRequest(kSourceMAC, kDestMAC, kSourceIP, kDestIP, 1, 2, d, kWrappingSize);
     },
     "Failed to get the ICMP Echo Header."},
    {"CreateUDPPacket",
     [](Packet& p, const unsigned char* d) {
         return p.CreateUDPPacket(kSourceMAC, kDestMAC, kSourceIP, kDestIP, 1, 2, d, kWrappingSize);
     },
     "Failed to get the UDP header."},
    {"CreateTCPPacket",
     [](Packet& p, const unsigned char* d) {
         return p.CreateTCPPacket(kSourceMAC, kDestMAC, kSourceIP, kDestIP, 1, 2, d, kWrappingSize, 1, 1);
     },
     "Failed to get the TCP header."},
};
void PrintTo(const OverflowCase& row, std::ostream* out) { table_rows::printName(row, out); }


class BuilderOverflow : public ::testing::TestWithParam<OverflowCase> {};

// A payload size that wraps the frame size fails at the header locator, before anything is copied.
TEST_P(BuilderOverflow, FailsWithItsMessage) {
    const OverflowCase& c = GetParam();
    const unsigned char onlyByte = 0x42;
    Packet packet;
    testing_support::LogCapture capture(zol::PRIORITY_TRACE);
    EXPECT_FALSE(c.build(packet, &onlyByte));
    EXPECT_EQ(capture.texts(kCategory, zol::PRIORITY_FAILURE), std::vector<std::string>{c.message});
    EXPECT_LT(packet.getSize(), 64u);
}

INSTANTIATE_TEST_SUITE_P(Builders, BuilderOverflow, ::testing::ValuesIn(kOverflowCases), rowName<OverflowCase>);

TEST_P(BuilderOverflow, TracesItsScope) {
    const OverflowCase& c = GetParam();
    const unsigned char onlyByte = 0x42;
    Packet packet;
    testing_support::LogCapture capture(zol::PRIORITY_TRACE);
    c.build(packet, &onlyByte);
    const std::vector<std::string> traces = capture.texts(kCategory, zol::PRIORITY_DETAIL);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].rfind(std::string("Entering ") + c.name + " (", 0), 0u) << traces[0];
    EXPECT_EQ(traces[1], std::string("Leaving ") + c.name);
}

}  // namespace
