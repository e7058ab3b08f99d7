#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "Frames.h"
#include "TableRows.h"

namespace {

using namespace codec_test;
using duzAviv::Packet;

constexpr long kNull = -1;

// Where a getter's pointer lies relative to the frame start, -1 for null; it may lie past the frame's end.
long offsetOf(const Packet& packet, const unsigned char* pointer) {
    if (pointer == nullptr) return kNull;
    return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer) -
                             reinterpret_cast<std::uintptr_t>(packet.getData()));
}

struct FieldCase {
    const char* name;
    std::function<Bytes()> frame;
    const char* dest;
    const char* source;
    unsigned short ethType;
    const char* ipSource;
    const char* ipDest;
    unsigned char protocol;
    unsigned short sourcePort, destPort;
    unsigned int dataLength;
    long dataOffset;
    unsigned char icmpType, icmpCode;
    unsigned short echoIdentifier, echoSequence;
};

// An IPv4 frame of the given size with addresses 10.0.0.1 to 192.168.255.254, TotalLength set.
Bytes addressed(unsigned char protocol, unsigned int size, unsigned int totalLength, unsigned int ihl = 5) {
    Bytes frame = ipv4Frame(protocol, size, ihl, totalLength);
    put(frame, 0, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F});
    put(frame, kIPv4SourceOffset, {10, 0, 0, 1, 192, 168, 255, 254});
    return frame;
}

Bytes tcp(unsigned int size, unsigned int totalLength, unsigned char dataOffsetWords) {
    Bytes frame = addressed(kTCP, size, totalLength);
    put16(frame, kTransportOffset, 1000);
    put16(frame, kTransportOffset + 2, 2000);
    frame[kTransportOffset + 12] = static_cast<unsigned char>(dataOffsetWords << 4);
    return frame;
}

Bytes udp(unsigned int size, unsigned int udpLength, unsigned int ihl = 5) {
    Bytes frame = addressed(kUDP, size, 1000, ihl);
    const unsigned int at = kIPv4Offset + 4 * ihl;
    put16(frame, at, 53);
    put16(frame, at + 2, 65535);
    put16(frame, at + 4, udpLength);
    return frame;
}

Bytes icmp(unsigned int size, unsigned int totalLength, unsigned char type, unsigned char code) {
    Bytes frame = addressed(kICMP, size, totalLength);
    frame[kTransportOffset] = type;
    frame[kTransportOffset + 1] = code;
    put16(frame, kTransportOffset + 4, 0xFFFF);
    put16(frame, kTransportOffset + 6, 2);
    return frame;
}

const char kDest[] = "00:1A:2B:3C:4D:5E";
const char kSource[] = "0A:0B:0C:0D:0E:0F";
const char kIPSource[] = "10.0.0.1";
const char kIPDest[] = "192.168.255.254";

const FieldCase kFieldCases[] = {
    {"empty", [] { return Bytes(); }, "", "", 0, "", "", 0, 0, 0, 0, kNull, 255, 255, 0, 0},
    {"13 bytes", [] { return Bytes(13, 0x11); }, "", "", 0, "", "", 0, 0, 0, 0, kNull, 255, 255, 0, 0},
    {"Ethernet header only",
     [] {
         Bytes frame = ethFrame(kEthTypeARP, 14);
         put(frame, 0, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F});
         return frame;
     },
     kDest, kSource, kEthTypeARP, "", "", 0, 0, 0, 0, kNull, 255, 255, 0, 0},
    {"34-byte IPv4 frame", [] { return addressed(kTCP, 34, 20); }, kDest, kSource, kEthTypeIPv4, "", "", 0, 0, 0, 0,
     kNull, 255, 255, 0, 0},
    {"TCP TotalLength 60 in 74 bytes", [] { return tcp(74, 60, 5); }, kDest, kSource, kEthTypeIPv4, kIPSource,
     kIPDest, kTCP, 1000, 2000, 20, 54, 255, 255, 0, 0},
    {"TCP TotalLength 60 in a 200-byte buffer", [] { return tcp(200, 60, 5); }, kDest, kSource, kEthTypeIPv4,
     kIPSource, kIPDest, kTCP, 1000, 2000, 20, 54, 255, 255, 0, 0},
    {"TCP TotalLength beyond the frame", [] { return tcp(74, 1500, 5); }, kDest, kSource, kEthTypeIPv4, kIPSource,
     kIPDest, kTCP, 1000, 2000, 20, 54, 255, 255, 0, 0},
    {"TCP header cut short", [] { return tcp(53, 39, 5); }, kDest, kSource, kEthTypeIPv4, kIPSource, kIPDest, kTCP,
     0, 0, 0, kNull, 255, 255, 0, 0},
    {"TCP data offset beyond the payload", [] { return tcp(74, 40, 8); }, kDest, kSource, kEthTypeIPv4, kIPSource,
     kIPDest, kTCP, 1000, 2000, 0, 66, 255, 255, 0, 0},
    {"TCP data offset 15 in a 54-byte frame", [] { return tcp(54, 40, 15); }, kDest, kSource, kEthTypeIPv4,
     kIPSource, kIPDest, kTCP, 1000, 2000, 0, 94, 255, 255, 0, 0},
    {"TCP TotalLength below the IPv4 header", [] { return tcp(60, 10, 5); }, kDest, kSource, kEthTypeIPv4,
     kIPSource, kIPDest, kTCP, 1000, 2000, 6, 54, 255, 255, 0, 0},
    {"ICMP TotalLength 400 in 100 bytes", [] { return icmp(100, 400, 8, 0); }, kDest, kSource, kEthTypeIPv4,
     kIPSource, kIPDest, kICMP, 0, 0, 62, 38, 8, 0, 0xFFFF, 2},
    {"ICMP echo reply", [] { return icmp(74, 60, 0, 0); }, kDest, kSource, kEthTypeIPv4, kIPSource, kIPDest, kICMP, 0,
     0, 36, 38, 0, 0, 0xFFFF, 2},
    {"ICMP payload below its header", [] { return icmp(60, 22, 8, 0); }, kDest, kSource, kEthTypeIPv4, kIPSource,
     kIPDest, kICMP, 0, 0, 0, 38, 8, 0, 0xFFFF, 2},
    {"ICMP destination unreachable", [] { return icmp(70, 56, 3, 1); }, kDest, kSource, kEthTypeIPv4, kIPSource,
     kIPDest, kICMP, 0, 0, 32, 38, 3, 1, 0, 0},
    {"ICMP header cut short",
     [] {
         Bytes frame = addressed(kICMP, 37, 23);
         frame[kTransportOffset] = 8;
         return frame;
     },
     kDest, kSource, kEthTypeIPv4, kIPSource, kIPDest, kICMP, 0, 0, 0, 38, 255, 255, 0, 0},
    {"UDP Length 28 decides over TotalLength", [] { return udp(62, 28); }, kDest, kSource, kEthTypeIPv4, kIPSource,
     kIPDest, kUDP, 53, 65535, 20, 42, 255, 255, 0, 0},
    {"UDP Length below its header", [] { return udp(62, 4); }, kDest, kSource, kEthTypeIPv4, kIPSource, kIPDest,
     kUDP, 53, 65535, 0, 42, 255, 255, 0, 0},
    {"UDP Length beyond the frame", [] { return udp(60, 500); }, kDest, kSource, kEthTypeIPv4, kIPSource, kIPDest,
     kUDP, 53, 65535, 18, 42, 255, 255, 0, 0},
    {"UDP header cut short", [] { return udp(41, 8); }, kDest, kSource, kEthTypeIPv4, kIPSource, kIPDest, kUDP, 0, 0,
     0, 42, 255, 255, 0, 0},
    {"UDP after a header of six words", [] { return udp(66, 20, 6); }, kDest, kSource, kEthTypeIPv4, kIPSource,
     kIPDest, kUDP, 53, 65535, 12, 46, 255, 255, 0, 0},
    {"protocol 2", [] { return addressed(2, 60, 46); }, kDest, kSource, kEthTypeIPv4, kIPSource, kIPDest, 2, 0, 0, 0,
     kNull, 255, 255, 0, 0},
};
void PrintTo(const FieldCase& row, std::ostream* out) { table_rows::printName(row, out); }


class Getters : public ::testing::TestWithParam<FieldCase> {};

TEST_P(Getters, ReadFieldsOrTheirNeutralValue) {
    const FieldCase& c = GetParam();
    const Bytes bytes = c.frame();
    const Packet packet = packetOf(bytes);
    EXPECT_EQ(text(packet.getDestAddressString()), c.dest);
    EXPECT_EQ(text(packet.getSourceAddressString()), c.source);
    EXPECT_EQ(packet.getEthType(), c.ethType);
    EXPECT_EQ(text(packet.getIPv4SrcAddr()), c.ipSource);
    EXPECT_EQ(text(packet.getIPv4DestAddr()), c.ipDest);
    EXPECT_EQ(packet.getIPv4Protocol(), c.protocol);
    EXPECT_EQ(packet.getIPv4SrcPort(), c.sourcePort);
    EXPECT_EQ(packet.getIPv4DestPort(), c.destPort);
    EXPECT_EQ(packet.getIPv4DataLength(), c.dataLength);
    EXPECT_EQ(offsetOf(packet, packet.getIPv4Data()), c.dataOffset);
    EXPECT_EQ(packet.getICMPType(), c.icmpType);
    EXPECT_EQ(packet.getICMPCode(), c.icmpCode);
    EXPECT_EQ(packet.getICMPEchoIdentifier(), c.echoIdentifier);
    EXPECT_EQ(packet.getICMPEchoSequenceNumber(), c.echoSequence);
    if (c.dataLength > 0) {
        EXPECT_LE(c.dataOffset + c.dataLength, packet.getSize()) << "the span reaches past the frame";
    }
    EXPECT_EQ(bytesOf(packet), bytes) << "a getter wrote to the frame";
}

INSTANTIATE_TEST_SUITE_P(Frames, Getters, ::testing::ValuesIn(kFieldCases), rowName<FieldCase>);

// Every claimed length, clipped: the data span of a getter never reaches past the frame, whatever the bytes say.
TEST(GettersOverAnyLength, DataSpanStaysInsideTheFrame) {
    for (unsigned char protocol : {kICMP, kTCP, kUDP}) {
        for (unsigned int ihl : {5u, 6u, 15u}) {
            for (unsigned int claimed = 0; claimed <= 0xFFFF; claimed += 97) {
                Bytes frame = ipv4Frame(protocol, 90, ihl, claimed);
                const unsigned int transport = kIPv4Offset + 4 * ihl;
                if (transport + 12 < frame.size()) {
                    put16(frame, transport + 4, claimed);  // UDP Length
                    frame[transport + 12] = static_cast<unsigned char>(claimed);  // TCP data offset
                }
                const Packet packet = packetOf(frame);
                const unsigned int length = packet.getIPv4DataLength();
                if (length == 0) continue;
                const long start = offsetOf(packet, packet.getIPv4Data());
                ASSERT_GE(start, 0);
                EXPECT_LE(start + length, frame.size())
                    << "protocol " << int(protocol) << " IHL " << ihl << " claimed " << claimed;
            }
        }
    }
}

struct ARPCase {
    const char* name;
    std::function<Bytes()> frame;
    unsigned short hardwareType, protocolType, opcode;
    const char* sourceHard;
    const char* destHard;
    const char* sourceProt;
    const char* destProt;
    long dataOffset;
};

// Address bytes are numbered from 1 at offset 22 on, so sender MAC 01..06, sender IPv4 7.8.9.10, and so on.
const ARPCase kARPCases[] = {
    {"Ethernet and IPv4", [] { return arpFrame(1, 0x0800, 6, 4, 60); }, 1, 0x0800, 2, "01:02:03:04:05:06",
     "0B:0C:0D:0E:0F:10", "7.8.9.10", "17.18.19.20", 42},
    {"hardware type 6", [] { return arpFrame(6, 0x0800, 6, 4, 60); }, 6, 0x0800, 2, "", "", "7.8.9.10",
     "17.18.19.20", 42},
    {"protocol type not IPv4", [] { return arpFrame(1, 0x86DD, 6, 4, 60); }, 1, 0x86DD, 2, "01:02:03:04:05:06",
     "0B:0C:0D:0E:0F:10", "", "", 42},
    {"lengths only place the addresses", [] { return arpFrame(1, 0x0800, 2, 3, 60); }, 1, 0x0800, 2,
     "01:02:03:04:05:06", "06:07:08:09:0A:0B", "3.4.5.6", "8.9.10.11", 32},
    {"ends with the target address", [] { return arpFrame(1, 0x0800, 6, 4, 42); }, 1, 0x0800, 2,
     "01:02:03:04:05:06", "0B:0C:0D:0E:0F:10", "7.8.9.10", "17.18.19.20", 42},
    {"target address one byte short", [] { return arpFrame(1, 0x0800, 6, 4, 41); }, 1, 0x0800, 2,
     "01:02:03:04:05:06", "0B:0C:0D:0E:0F:10", "7.8.9.10", "", kNull},
    {"23 bytes", [] { return arpFrame(1, 0x0800, 6, 4, 23); }, 1, 0x0800, 2, "", "", "", "", kNull},
    {"long addresses past the frame", [] { return arpFrame(1, 0x0800, 255, 255, 60); }, 1, 0x0800, 2,
     "01:02:03:04:05:06", "", "", "", kNull},
    {"22 bytes is no ARP header", [] { return arpFrame(1, 0x0800, 6, 4, 22); }, 0, 0, 0, "", "", "", "", kNull},
    {"IPv4 frame", [] { return ipv4Frame(kUDP, 60); }, 0, 0, 0, "", "", "", "", kNull},
};
void PrintTo(const ARPCase& row, std::ostream* out) { table_rows::printName(row, out); }


class ARPGetters : public ::testing::TestWithParam<ARPCase> {};

TEST_P(ARPGetters, ReadAddressesInsideTheFrameOnly) {
    const ARPCase& c = GetParam();
    const Bytes bytes = c.frame();
    const Packet packet = packetOf(bytes);
    EXPECT_EQ(packet.getARPHardwareType(), c.hardwareType);
    EXPECT_EQ(packet.getARPProtocolType(), c.protocolType);
    EXPECT_EQ(packet.getARPOpcode(), c.opcode);
    EXPECT_EQ(text(packet.getARPSrcHardAddress()), c.sourceHard);
    EXPECT_EQ(text(packet.getARPDstHardAddress()), c.destHard);
    EXPECT_EQ(text(packet.getARPSrcProtAddress()), c.sourceProt);
    EXPECT_EQ(text(packet.getARPDstProtAddress()), c.destProt);
    EXPECT_EQ(offsetOf(packet, packet.getARPData()), c.dataOffset);
}

INSTANTIATE_TEST_SUITE_P(Frames, ARPGetters, ::testing::ValuesIn(kARPCases), rowName<ARPCase>);

TEST(AddressGetters, FormatEveryByteValue) {
    Bytes frame = addressed(kUDP, 60, 46);
    put(frame, 0, {0xFF, 0x00, 0x80, 0x7F, 0x01, 0xAB, 0xCD, 0xEF, 0x10, 0x09, 0xFE, 0xA0});
    put(frame, kIPv4SourceOffset, {255, 255, 255, 255, 0, 0, 0, 0});
    const Packet packet = packetOf(frame);
    EXPECT_EQ(text(packet.getDestAddressString()), "FF:00:80:7F:01:AB");
    EXPECT_EQ(text(packet.getSourceAddressString()), "CD:EF:10:09:FE:A0");
    EXPECT_EQ(text(packet.getIPv4SrcAddr()), "255.255.255.255");
    EXPECT_EQ(text(packet.getIPv4DestAddr()), "0.0.0.0");
}

}  // namespace
