#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GoldenFrames.h"
#include "LogCapture.h"
#include "PcapWriter.h"
#include "TempDir.h"
#include "ZolPrinters.h"
#include "Tshark.h"
#include "duzAviv/Packet.h"
#include "TableRows.h"

// The getters and checks on frames of the Linux stack; every expected value is what tshark reported.
namespace {

using duzAviv::Packet;
using testing_support::LogCapture;
using testing_support::PcapWriter;
using testing_support::TempDir;
using testing_support::Tshark;

const char kCategory[] = "duzAviv.Packet";
constexpr int kFailurePriority = 4;
constexpr unsigned kReceiveBufferBytes = 1514;  // what a reader allocates for one Ethernet frame
constexpr unsigned short kEthTypeIPv4 = 0x0800;
constexpr unsigned short kEthTypeARP = 0x0806;
constexpr unsigned char kNoICMP = 255;
constexpr int kNoData = -1;
constexpr std::size_t kIPv4ChecksumOffset = 24;
constexpr std::size_t kRecordRouteOffset = 34;  // type, length, pointer, then the recorded addresses

struct GoldenFrame {
    const char* name;
    const std::uint8_t* bytes;
    unsigned size;
};

#define GOLDEN(frame) GoldenFrame{#frame, golden::frame, sizeof golden::frame}

struct GetterRow {
    GoldenFrame frame;
    const char* dstMac;
    const char* srcMac;
    unsigned short ethType;
    const char* ipv4Src;
    const char* ipv4Dst;
    unsigned char protocol;
    unsigned short srcPort;
    unsigned short dstPort;
    unsigned dataLength;
    int dataOffset;  // frame offset of getIPv4Data, kNoData for null
    unsigned char icmpType;
    unsigned char icmpCode;
    unsigned short echoIdentifier;
    unsigned short echoSequence;
};

const char kLocalMac[] = "02:00:C6:12:C8:01";
const char kPeerMac[] = "02:00:C6:12:C8:02";
const char kLocalIPv4[] = "198.18.200.1";
const char kPeerIPv4[] = "198.18.200.2";

const GetterRow kGetterRows[] = {
    {GOLDEN(kArpReply), kLocalMac, kPeerMac, kEthTypeARP, "", "", 0, 0, 0, 0, kNoData, kNoICMP, kNoICMP, 0, 0},
    // ICMP data is everything after the 4-byte ICMP header: identifier, sequence and the 32 bytes.
    {GOLDEN(kEchoReply), kLocalMac, kPeerMac, kEthTypeIPv4, kPeerIPv4, kLocalIPv4, 1, 0, 0, 36, 38, 0, 0, 4660, 1},
    {GOLDEN(kEchoReplyRecordRoute), kLocalMac, kPeerMac, kEthTypeIPv4, kPeerIPv4, kLocalIPv4, 1, 0, 0, 36, 78, 0, 0,
     4660, 2},
    // Not an echo: no identifier or sequence; the quoted datagram is the ICMP data.
    {GOLDEN(kPortUnreachable), kLocalMac, kPeerMac, kEthTypeIPv4, kPeerIPv4, kLocalIPv4, 1, 0, 0, 50, 38, 3, 3, 0,
     0},
    {GOLDEN(kUdpDatagram), kPeerMac, kLocalMac, kEthTypeIPv4, kLocalIPv4, kPeerIPv4, 17, 37307, 7777, 18, 42,
     kNoICMP, kNoICMP, 0, 0},
    // 40 header bytes (20 of options) and no data: the data starts where the frame ends.
    {GOLDEN(kTcpSynAck), kLocalMac, kPeerMac, kEthTypeIPv4, kPeerIPv4, kLocalIPv4, 6, 8080, 37514, 0, 74, kNoICMP,
     kNoICMP, 0, 0},
    {GOLDEN(kTcpData), kPeerMac, kLocalMac, kEthTypeIPv4, kLocalIPv4, kPeerIPv4, 6, 37514, 8080, 26, 66, kNoICMP,
     kNoICMP, 0, 0},
};

std::vector<std::uint8_t> bytesOf(const GoldenFrame& frame) {
    return std::vector<std::uint8_t>(frame.bytes, frame.bytes + frame.size);
}

Packet packetOf(const GoldenFrame& frame) {
    std::vector<std::uint8_t> bytes = bytesOf(frame);
    return Packet(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// The frame at the start of a zeroed receive buffer, as a read of one frame leaves it.
Packet inReceiveBuffer(const GoldenFrame& frame) {
    Packet packet(kReceiveBufferBytes);
    std::memcpy(packet.getData(), frame.bytes, frame.size);
    return packet;
}

std::vector<std::uint8_t> contentOf(const Packet& packet) {
    return std::vector<std::uint8_t>(packet.getData(), packet.getData() + packet.getSize());
}

void expectGetters(const GetterRow& row, const Packet& packet) {
    EXPECT_EQ(packet.getDestAddressString(), row.dstMac);
    EXPECT_EQ(packet.getSourceAddressString(), row.srcMac);
    EXPECT_EQ(packet.getEthType(), row.ethType);
    EXPECT_EQ(packet.getIPv4SrcAddr(), row.ipv4Src);
    EXPECT_EQ(packet.getIPv4DestAddr(), row.ipv4Dst);
    EXPECT_EQ(packet.getIPv4Protocol(), row.protocol);
    EXPECT_EQ(packet.getIPv4SrcPort(), row.srcPort);
    EXPECT_EQ(packet.getIPv4DestPort(), row.dstPort);
    EXPECT_EQ(packet.getIPv4DataLength(), row.dataLength);
    if (row.dataOffset == kNoData) {
        EXPECT_EQ(packet.getIPv4Data(), nullptr);
    } else {
        EXPECT_EQ(packet.getIPv4Data(), packet.getData() + row.dataOffset);
    }
    EXPECT_EQ(packet.getICMPType(), row.icmpType);
    EXPECT_EQ(packet.getICMPCode(), row.icmpCode);
    EXPECT_EQ(packet.getICMPEchoIdentifier(), row.echoIdentifier);
    EXPECT_EQ(packet.getICMPEchoSequenceNumber(), row.echoSequence);
    if (row.ethType != kEthTypeARP) {
        EXPECT_EQ(packet.getARPHardwareType(), 0);
        EXPECT_EQ(packet.getARPProtocolType(), 0);
        EXPECT_EQ(packet.getARPOpcode(), 0);
        EXPECT_EQ(packet.getARPSrcHardAddress(), "");
        EXPECT_EQ(packet.getARPDstHardAddress(), "");
        EXPECT_EQ(packet.getARPSrcProtAddress(), "");
        EXPECT_EQ(packet.getARPDstProtAddress(), "");
        EXPECT_EQ(packet.getARPData(), nullptr);
    }
}
void PrintTo(const GetterRow& row, std::ostream* out) { *out << (row.frame.name + 1); }


class GoldenGetterTest : public ::testing::TestWithParam<GetterRow> {};

TEST_P(GoldenGetterTest, GettersGiveWhatTsharkReported) {
    const Packet packet = packetOf(GetParam().frame);
    expectGetters(GetParam(), packet);
}

// The lengths come from the headers, not from the buffer the frame was read into.
TEST_P(GoldenGetterTest, GettersAgreeWhenTheFrameSitsInALargerReceiveBuffer) {
    const Packet packet = inReceiveBuffer(GetParam().frame);
    expectGetters(GetParam(), packet);
}

TEST_P(GoldenGetterTest, GettersLeaveTheFrameAsItWas) {
    const Packet packet = packetOf(GetParam().frame);
    expectGetters(GetParam(), packet);
    EXPECT_EQ(contentOf(packet), bytesOf(GetParam().frame));
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenGetterTest, ::testing::ValuesIn(kGetterRows),
                         [](const ::testing::TestParamInfo<GetterRow>& info) {
                             return std::string(info.param.frame.name + 1);  // without the k
                         });

TEST(GoldenArpTest, ArpGettersGiveWhatTsharkReported) {
    Packet packet = packetOf(GOLDEN(kArpReply));
    EXPECT_EQ(packet.getARPHardwareType(), 1);
    EXPECT_EQ(packet.getARPProtocolType(), kEthTypeIPv4);
    EXPECT_EQ(packet.getARPOpcode(), 2);
    EXPECT_EQ(packet.getARPSrcHardAddress(), kPeerMac);
    EXPECT_EQ(packet.getARPSrcProtAddress(), kPeerIPv4);
    EXPECT_EQ(packet.getARPDstHardAddress(), kLocalMac);
    EXPECT_EQ(packet.getARPDstProtAddress(), kLocalIPv4);
    // The reply carries nothing after its four addresses: the data starts where the frame ends.
    EXPECT_EQ(packet.getARPData(), packet.getData() + sizeof golden::kArpReply);
}

TEST(GoldenArpTest, ArpFrameHasNoChecksumToCheckAndStaysUntouched) {
    Packet packet = packetOf(GOLDEN(kArpReply));
    LogCapture log;
    EXPECT_FALSE(packet.isIPv4ChecksumValid());
    EXPECT_FALSE(packet.isTCPChecksumValid());
    EXPECT_EQ(log.texts(kCategory, kFailurePriority),
              (std::vector<std::string>{"Failed to get the IPv4 header.", "Failed to get the TCP header."}));
    EXPECT_EQ(contentOf(packet), bytesOf(GOLDEN(kArpReply)));
}

struct ChecksumRow {
    GoldenFrame frame;
    bool tcp;
};

const ChecksumRow kChecksumRows[] = {
    {GOLDEN(kEchoReply), false},     {GOLDEN(kEchoReplyRecordRoute), false}, {GOLDEN(kPortUnreachable), false},
    {GOLDEN(kUdpDatagram), false},   {GOLDEN(kTcpSynAck), true},             {GOLDEN(kTcpData), true},
};
void PrintTo(const ChecksumRow& row, std::ostream* out) { *out << (row.frame.name + 1); }


class GoldenChecksumTest : public ::testing::TestWithParam<ChecksumRow> {};

TEST_P(GoldenChecksumTest, RealChecksumsAreValidAndStayAsTheyWere) {
    Packet packet = packetOf(GetParam().frame);
    LogCapture log;
    EXPECT_TRUE(packet.isIPv4ChecksumValid());
    EXPECT_EQ(packet.isTCPChecksumValid(), GetParam().tcp);
    EXPECT_EQ(log.contains(kCategory, kFailurePriority, "Failed to get the TCP header."), !GetParam().tcp);
    EXPECT_EQ(contentOf(packet), bytesOf(GetParam().frame));
}

TEST_P(GoldenChecksumTest, RealChecksumsAreValidInALargerReceiveBuffer) {
    Packet packet = inReceiveBuffer(GetParam().frame);
    LogCapture log;
    EXPECT_TRUE(packet.isIPv4ChecksumValid());
    EXPECT_EQ(packet.isTCPChecksumValid(), GetParam().tcp);
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenChecksumTest, ::testing::ValuesIn(kChecksumRows),
                         [](const ::testing::TestParamInfo<ChecksumRow>& info) {
                             return std::string(info.param.frame.name + 1);
                         });

// A changed byte is caught; the check then leaves the recomputed checksum in the frame, which tshark, an
// independent reader, must find good again. Options bytes included: the whole header is summed.
struct DamageRow {
    const char* name;
    GoldenFrame frame;
    std::size_t offset;  // the byte flipped
    bool tcp;            // which check sees it
};

const DamageRow kDamageRows[] = {
    {"IPv4Address", GOLDEN(kEchoReply), 29, false},
    {"IPv4RecordRouteOption", GOLDEN(kEchoReplyRecordRoute), kRecordRouteOffset + 5, false},
    {"IPv4LastOptionByte", GOLDEN(kEchoReplyRecordRoute), 73, false},
    {"TCPOption", GOLDEN(kTcpSynAck), 60, true},
    {"TCPData", GOLDEN(kTcpData), 80, true},
    {"TCPLastDataByte", GOLDEN(kTcpData), sizeof golden::kTcpData - 1, true},
};

TEST(GoldenDamageTest, ChangedBytesFailTheCheckWhichStoresTheChecksumTsharkAccepts) {
    std::string reason;
    if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    std::vector<PcapWriter::Frame> repaired;
    for (const DamageRow& row : kDamageRows) {
        SCOPED_TRACE(row.name);
        ASSERT_LT(row.offset, row.frame.size);
        Packet packet = packetOf(row.frame);
        packet.getData()[row.offset] ^= 0x5A;
        EXPECT_FALSE(row.tcp ? packet.isTCPChecksumValid() : packet.isIPv4ChecksumValid());
        EXPECT_TRUE(row.tcp ? packet.isTCPChecksumValid() : packet.isIPv4ChecksumValid());
        repaired.push_back(contentOf(packet));
    }
    TempDir dir;
    ASSERT_TRUE(PcapWriter::writeFile(dir.file("repaired.pcap"), repaired));
    const auto rows = Tshark::fields(dir.file("repaired.pcap"), {Tshark::kIPChecksumStatus, Tshark::kTCPChecksumStatus});
    ASSERT_EQ(rows.size(), repaired.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(kDamageRows[i].name);
        EXPECT_EQ(rows[i].at(kDamageRows[i].tcp ? Tshark::kTCPChecksumStatus : Tshark::kIPChecksumStatus),
                  Tshark::kGood);
    }
}

// The check compares the stored value with the recomputed one as 16-bit numbers: a header whose stored
// checksum is off by one bit is invalid, whatever else it holds.
TEST(GoldenDamageTest, AChangedIPv4ChecksumFieldIsInvalid) {
    Packet packet = packetOf(GOLDEN(kEchoReplyRecordRoute));
    packet.getData()[kIPv4ChecksumOffset + 1] ^= 0x01;
    EXPECT_FALSE(packet.isIPv4ChecksumValid());
    EXPECT_EQ(contentOf(packet), bytesOf(GOLDEN(kEchoReplyRecordRoute)));
}

}  // namespace
