#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PcapWriter.h"
#include "TempDir.h"
#include "Tshark.h"
#include "duzAviv/Packet.h"

// Every builder's frames, dissected by tshark with checksum validation on, one tshark run per table.
namespace {

using duzAviv::Packet;
using testing_support::PcapWriter;
using testing_support::TempDir;
using testing_support::Tshark;

constexpr unsigned kEthHeaderBytes = 14;
constexpr unsigned kIPv4HeaderBytes = 20;
constexpr unsigned kICMPEchoHeaderBytes = 8;
constexpr unsigned kUDPHeaderBytes = 8;
constexpr unsigned kTCPHeaderBytes = 20;
constexpr unsigned kLargestUnfragmentedUDPPayload = 1472;  // 1500-byte MTU less the IPv4 and UDP headers
constexpr unsigned kBuilderTTL = 128;
constexpr unsigned kProtocolICMP = 1;
constexpr unsigned kProtocolTCP = 6;
constexpr unsigned kProtocolUDP = 17;

std::vector<std::uint8_t> payloadOf(unsigned size) {
    std::vector<std::uint8_t> payload(size);
    for (unsigned i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return payload;
}

// tshark's text for the payload bytes, "" when there are none (the field is then absent).
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char pair[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::string sizeText(unsigned size) { return size == 0 ? "" : std::to_string(size); }

// The six bytes that well-formed MAC text names, as tshark prints them (lower case, two digits).
std::string wireMac(const std::string& text) {
    unsigned b[6] = {};
    EXPECT_EQ(std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]), 6)
        << text;
    char wire[sizeof "00:00:00:00:00:00"];
    std::snprintf(wire, sizeof wire, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return wire;
}

// The builder stores TCP sequence numbers in the machine's order; this is the number that those four bytes
// make when read from the wire in network order.
std::string wireNumber(std::uint32_t value) {
    std::uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    const std::uint32_t onWire = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                 (std::uint32_t{bytes[2]} << 8) | bytes[3];
    return std::to_string(onWire);
}

std::string hex16(unsigned value) {
    char text[sizeof "0x0000"];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

PcapWriter::Frame frameOf(const Packet& packet) {
    return PcapWriter::Frame(packet.getData(), packet.getData() + packet.getSize());
}

struct Addresses {
    const char* srcMac;
    const char* dstMac;
    const char* srcIPv4;
    const char* dstIPv4;
};

// Upper and lower case, one-digit groups, and the ends of the address range.
const Addresses kAddressSets[] = {
    {"02:00:C6:12:00:01", "02:00:c6:12:00:02", "198.18.0.1", "198.18.0.2"},
    {"0:1:2:3:4:5", "ff:FF:fe:FE:0a:0B", "198.19.255.254", "198.18.0.0"},
    {"00:00:00:00:00:00", "FF:FF:FF:FF:FF:FF", "198.18.255.255", "198.19.0.1"},
    {"AA:BB:CC:DD:EE:FF", "12:34:56:78:9a:bc", "198.19.128.7", "198.18.77.201"},
};

class BuilderDissectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!Tshark::available(&reason)) GTEST_SKIP() << reason;
    }

    // Writes the frames to one pcap and returns tshark's fields of each, in order.
    std::vector<Tshark::Row> dissect(const std::vector<PcapWriter::Frame>& frames,
                                     const std::vector<std::string>& fields) {
        const std::string pcap = dir_.file("frames.pcap");
        EXPECT_TRUE(PcapWriter::writeFile(pcap, frames));
        std::vector<Tshark::Row> rows = Tshark::fields(pcap, fields);
        EXPECT_EQ(rows.size(), frames.size());
        rows.resize(frames.size());
        return rows;
    }

    void expectEthernet(const Tshark::Row& row, const Addresses& addresses, unsigned frameSize,
                        const char* ethType) {
        EXPECT_EQ(row.at("frame.len"), std::to_string(frameSize));
        EXPECT_EQ(row.at("eth.src"), wireMac(addresses.srcMac));
        EXPECT_EQ(row.at("eth.dst"), wireMac(addresses.dstMac));
        EXPECT_EQ(row.at("eth.type"), ethType);
    }

    void expectIPv4(const Tshark::Row& row, const Addresses& addresses, unsigned totalLength, unsigned protocol,
                    const char* flags) {
        EXPECT_EQ(row.at("ip.version"), "4");
        EXPECT_EQ(row.at("ip.hdr_len"), std::to_string(kIPv4HeaderBytes));
        EXPECT_EQ(row.at("ip.dsfield"), "0x00");
        EXPECT_EQ(row.at("ip.len"), std::to_string(totalLength));
        EXPECT_EQ(row.at("ip.id"), "0x0000");
        EXPECT_EQ(row.at("ip.flags"), flags);
        EXPECT_EQ(row.at("ip.frag_offset"), "0");
        EXPECT_EQ(row.at("ip.ttl"), std::to_string(kBuilderTTL));
        EXPECT_EQ(row.at("ip.proto"), std::to_string(protocol));
        EXPECT_EQ(row.at("ip.src"), addresses.srcIPv4);
        EXPECT_EQ(row.at("ip.dst"), addresses.dstIPv4);
        EXPECT_EQ(row.at(Tshark::kIPChecksumStatus), Tshark::kGood);
    }

    static std::vector<std::string> withIPv4Fields(std::vector<std::string> transport) {
        std::vector<std::string> fields = {"frame.len", "eth.src",   "eth.dst",          "eth.type",
                                           "ip.version", "ip.hdr_len", "ip.dsfield",      "ip.len",
                                           "ip.id",      "ip.flags",   "ip.frag_offset",  "ip.ttl",
                                           "ip.proto",   "ip.src",     "ip.dst",          Tshark::kIPChecksumStatus};
        fields.insert(fields.end(), transport.begin(), transport.end());
        return fields;
    }

    TempDir dir_;
};

struct EchoRow {
    const char* name;
    Addresses addresses;
    unsigned short identifier;
    unsigned short sequenceNumber;
    unsigned payloadSize;
};

const EchoRow kEchoRows[] = {
    {"EmptyPayloadZeroIdentifiers", kAddressSets[0], 0, 0, 0},
    {"OneByteTopIdentifiers", kAddressSets[1], 65535, 65535, 1},
    {"OddPayload", kAddressSets[2], 0x1234, 0x8001, 33},
    {"PingSizedPayload", kAddressSets[3], 1, 2, 32},
    {"FullMtuPayload", kAddressSets[0], 0xFFFE, 1, kLargestUnfragmentedUDPPayload},
};

TEST_F(BuilderDissectionTest, EchoRequestsAreWhatTheCallerAsked) {
    std::vector<PcapWriter::Frame> frames;
    for (const EchoRow& row : kEchoRows) {
        Packet packet;
        const std::vector<std::uint8_t> payload = payloadOf(row.payloadSize);
        ASSERT_TRUE(packet.CreateICMPEchoRequest(row.addresses.srcMac, row.addresses.dstMac, row.addresses.srcIPv4,
                                                 row.addresses.dstIPv4, row.identifier, row.sequenceNumber,
                                                 payload.data(), row.payloadSize))
            << row.name;
        frames.push_back(frameOf(packet));
    }
    const std::vector<Tshark::Row> dissected =
        dissect(frames, withIPv4Fields({"icmp.type", "icmp.code", "icmp.ident", "icmp.seq", Tshark::kICMPChecksumStatus,
                                        "data.len", "data.data"}));
    for (std::size_t i = 0; i < dissected.size(); ++i) {
        const EchoRow& row = kEchoRows[i];
        const Tshark::Row& fields = dissected[i];
        SCOPED_TRACE(row.name);
        const unsigned icmpBytes = kICMPEchoHeaderBytes + row.payloadSize;
        expectEthernet(fields, row.addresses, kEthHeaderBytes + kIPv4HeaderBytes + icmpBytes, "0x0800");
        expectIPv4(fields, row.addresses, kIPv4HeaderBytes + icmpBytes, kProtocolICMP, "0x00");
        EXPECT_EQ(fields.at("icmp.type"), "8");
        EXPECT_EQ(fields.at("icmp.code"), "0");
        EXPECT_EQ(fields.at("icmp.ident"), std::to_string(row.identifier));
        EXPECT_EQ(fields.at("icmp.seq"), std::to_string(row.sequenceNumber));
        EXPECT_EQ(fields.at(Tshark::kICMPChecksumStatus), Tshark::kGood);
        EXPECT_EQ(fields.at("data.len"), sizeText(row.payloadSize));
        EXPECT_EQ(fields.at("data.data"), hexOf(payloadOf(row.payloadSize)));
    }
}


struct UdpRow {
    const char* name;
    Addresses addresses;
    unsigned short srcPort;
    unsigned short dstPort;
    unsigned payloadSize;
};

// Ports away from those tshark hands to an application dissector, so the payload stays plain bytes.
const UdpRow kUdpRows[] = {
    {"EmptyPayloadZeroPorts", kAddressSets[0], 0, 0, 0},
    {"OneByteTopPorts", kAddressSets[1], 65535, 65535, 1},
    {"OddPayload", kAddressSets[2], 40001, 50003, 45},
    {"FullMtuPayload", kAddressSets[3], 65534, 1, kLargestUnfragmentedUDPPayload},
};

TEST_F(BuilderDissectionTest, UDPDatagramsAreWhatTheCallerAskedWithoutAChecksum) {
    std::vector<PcapWriter::Frame> frames;
    for (const UdpRow& row : kUdpRows) {
        Packet packet;
        const std::vector<std::uint8_t> payload = payloadOf(row.payloadSize);
        ASSERT_TRUE(packet.CreateUDPPacket(row.addresses.srcMac, row.addresses.dstMac, row.addresses.srcIPv4,
                                           row.addresses.dstIPv4, row.srcPort, row.dstPort, payload.data(),
                                           row.payloadSize))
            << row.name;
        frames.push_back(frameOf(packet));
    }
    const std::vector<Tshark::Row> dissected =
        dissect(frames, withIPv4Fields({"udp.srcport", "udp.dstport", "udp.length", "udp.checksum",
                                        Tshark::kUDPChecksumStatus, "udp.payload"}));
    for (std::size_t i = 0; i < dissected.size(); ++i) {
        const UdpRow& row = kUdpRows[i];
        const Tshark::Row& fields = dissected[i];
        SCOPED_TRACE(row.name);
        const unsigned udpBytes = kUDPHeaderBytes + row.payloadSize;
        expectEthernet(fields, row.addresses, kEthHeaderBytes + kIPv4HeaderBytes + udpBytes, "0x0800");
        expectIPv4(fields, row.addresses, kIPv4HeaderBytes + udpBytes, kProtocolUDP, "0x00");
        EXPECT_EQ(fields.at("udp.srcport"), std::to_string(row.srcPort));
        EXPECT_EQ(fields.at("udp.dstport"), std::to_string(row.dstPort));
        EXPECT_EQ(fields.at("udp.length"), std::to_string(udpBytes));
        EXPECT_EQ(fields.at("udp.checksum"), "0x0000");
        EXPECT_EQ(fields.at(Tshark::kUDPChecksumStatus), Tshark::kNotPresent);
        EXPECT_EQ(fields.at("udp.payload"), hexOf(payloadOf(row.payloadSize)));
    }
}

struct TcpRow {
    const char* name;
    Addresses addresses;
    unsigned short srcPort;
    unsigned short dstPort;
    unsigned payloadSize;
    unsigned int sequenceNumber;
    unsigned int acknowledgmentNumber;
};

const TcpRow kTcpRows[] = {
    {"EmptyPayloadZeroPortsNoAck", kAddressSets[0], 0, 0, 0, 0, 0},
    {"OneByteTopPortsWithAck", kAddressSets[1], 65535, 65535, 1, 1, 2},
    {"OddPayloadNoAck", kAddressSets[2], 40001, 50003, 45, 0xFFFFFFFF, 0},
    {"FullMtuPayloadWithAck", kAddressSets[3], 65534, 1, kLargestUnfragmentedUDPPayload - 12, 0x01020304,
     0xFFFFFFFF},
};

TEST_F(BuilderDissectionTest, TCPSegmentsAreWhatTheCallerAskedWithAGoodChecksum) {
    std::vector<PcapWriter::Frame> frames;
    for (const TcpRow& row : kTcpRows) {
        Packet packet;
        const std::vector<std::uint8_t> payload = payloadOf(row.payloadSize);
        ASSERT_TRUE(packet.CreateTCPPacket(row.addresses.srcMac, row.addresses.dstMac, row.addresses.srcIPv4,
                                           row.addresses.dstIPv4, row.srcPort, row.dstPort, payload.data(),
                                           row.payloadSize, row.sequenceNumber, row.acknowledgmentNumber))
            << row.name;
        frames.push_back(frameOf(packet));
    }
    const std::vector<Tshark::Row> dissected =
        dissect(frames, withIPv4Fields({"tcp.srcport", "tcp.dstport", "tcp.seq_raw", "tcp.ack_raw", "tcp.hdr_len",
                                        "tcp.flags", "tcp.window_size_value", "tcp.urgent_pointer",
                                        Tshark::kTCPChecksumStatus, "tcp.len", "tcp.payload"}));
    for (std::size_t i = 0; i < dissected.size(); ++i) {
        const TcpRow& row = kTcpRows[i];
        const Tshark::Row& fields = dissected[i];
        SCOPED_TRACE(row.name);
        const unsigned tcpBytes = kTCPHeaderBytes + row.payloadSize;
        expectEthernet(fields, row.addresses, kEthHeaderBytes + kIPv4HeaderBytes + tcpBytes, "0x0800");
        expectIPv4(fields, row.addresses, kIPv4HeaderBytes + tcpBytes, kProtocolTCP, "0x02");
        EXPECT_EQ(fields.at("tcp.srcport"), std::to_string(row.srcPort));
        EXPECT_EQ(fields.at("tcp.dstport"), std::to_string(row.dstPort));
        EXPECT_EQ(fields.at("tcp.seq_raw"), wireNumber(row.sequenceNumber));
        EXPECT_EQ(fields.at("tcp.ack_raw"), wireNumber(row.acknowledgmentNumber));
        EXPECT_EQ(fields.at("tcp.hdr_len"), std::to_string(kTCPHeaderBytes));
        EXPECT_EQ(fields.at("tcp.flags"), row.acknowledgmentNumber != 0 ? "0x0010" : "0x0000");
        EXPECT_EQ(fields.at("tcp.window_size_value"), "0");
        EXPECT_EQ(fields.at("tcp.urgent_pointer"), "0");
        EXPECT_EQ(fields.at(Tshark::kTCPChecksumStatus), Tshark::kGood);
        EXPECT_EQ(fields.at("tcp.len"), std::to_string(row.payloadSize));
        EXPECT_EQ(fields.at("tcp.payload"), hexOf(payloadOf(row.payloadSize)));
    }
}

struct EthRow {
    const char* name;
    Addresses addresses;
    unsigned short ethType;
    unsigned payloadSize;
};

// EtherTypes that tshark leaves as plain data: the local experimental ones and the reserved 0xFFFF.
const EthRow kEthRows[] = {
    {"EmptyPayload", kAddressSets[0], 0x88B5, 0},
    {"OneByte", kAddressSets[1], 0x88B6, 1},
    {"OddPayloadTopEtherType", kAddressSets[2], 0xFFFF, 45},
    {"MinimumFrameSize", kAddressSets[3], 0x88B6, 46},
    {"FullMtuPayload", kAddressSets[0], 0x88B5, 1500},
};

TEST_F(BuilderDissectionTest, EthernetFramesAreWhatTheCallerAsked) {
    std::vector<PcapWriter::Frame> frames;
    for (const EthRow& row : kEthRows) {
        Packet packet;
        const std::vector<std::uint8_t> payload = payloadOf(row.payloadSize);
        ASSERT_TRUE(packet.CreateEthFrame(row.addresses.srcMac, row.addresses.dstMac, row.ethType, payload.data(),
                                          row.payloadSize))
            << row.name;
        frames.push_back(frameOf(packet));
    }
    const std::vector<Tshark::Row> dissected =
        dissect(frames, {"frame.len", "eth.src", "eth.dst", "eth.type", "data.len", "data.data"});
    for (std::size_t i = 0; i < dissected.size(); ++i) {
        const EthRow& row = kEthRows[i];
        const Tshark::Row& fields = dissected[i];
        SCOPED_TRACE(row.name);
        expectEthernet(fields, row.addresses, kEthHeaderBytes + row.payloadSize, hex16(row.ethType).c_str());
        EXPECT_EQ(fields.at("data.len"), sizeText(row.payloadSize));
        EXPECT_EQ(fields.at("data.data"), hexOf(payloadOf(row.payloadSize)));
    }
}

// A text that is no MAC address leaves the address bytes zero in the IPv4 builders; a text that is no IPv4
// address gives the all-ones address. tshark still sees a frame whose checksums are right.
TEST_F(BuilderDissectionTest, TextThatIsNoAddressGivesZeroMacAndAllOnesIPv4) {
    Packet packet;
    ASSERT_TRUE(packet.CreateICMPEchoRequest("not a mac", "", "no.such.address", "198.18.0.300", 7, 8, nullptr, 0));
    const std::vector<Tshark::Row> dissected =
        dissect({frameOf(packet)}, {"eth.src", "eth.dst", "ip.src", "ip.dst", Tshark::kIPChecksumStatus,
                                    Tshark::kICMPChecksumStatus});
    EXPECT_EQ(dissected[0].at("eth.src"), "00:00:00:00:00:00");
    EXPECT_EQ(dissected[0].at("eth.dst"), "00:00:00:00:00:00");
    EXPECT_EQ(dissected[0].at("ip.src"), "255.255.255.255");
    EXPECT_EQ(dissected[0].at("ip.dst"), "255.255.255.255");
    EXPECT_EQ(dissected[0].at(Tshark::kIPChecksumStatus), Tshark::kGood);
    EXPECT_EQ(dissected[0].at(Tshark::kICMPChecksumStatus), Tshark::kGood);
}

}  // namespace
