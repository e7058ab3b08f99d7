// Builds an ICMP echo request, a UDP datagram and a TCP segment with duzAviv::Packet, reads them back
// with its getters and writes them to a pcap file for a dissector to check.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "duzAviv/Packet.h"

namespace {

// The first octet, 02, marks a locally administered unicast address, so neither address belongs to
// a hardware maker.
const char kSrcMac[] = "02:00:C6:12:00:01";
const char kDstMac[] = "02:00:C6:12:00:02";
const char kSrcIPv4[] = "198.18.0.1";
const char kDstIPv4[] = "198.18.0.2";
// These are 31 characters; main passes the length plus one, so the closing NUL makes the 32 data
// bytes.
const char kEchoText[] = "duzAviv echo request, 32 bytes.";
const char kUdpText[] = "hello over UDP from duzAviv";
const char kTcpText[] = "hello over TCP from duzAviv";
constexpr unsigned char kProtocolICMP = 1;
constexpr unsigned char kProtocolTCP = 6;
constexpr unsigned short kIdentifier = 0x1234;
constexpr unsigned short kSequenceNumber = 1;
constexpr unsigned short kSrcPort = 40000;
constexpr unsigned short kUdpPort = 7777;
constexpr unsigned short kTcpPort = 8080;
// The builder stores TCP sequence numbers as given, so a number meant for the wire is passed in network order.
constexpr unsigned int kTcpSequence = 0x01000000;  // 1 on the wire, on a little-endian machine
// Passed in network order too: 2 on the wire from a little-endian machine.
constexpr unsigned int kTcpAcknowledgment = 0x02000000;

// Classic pcap: a global header, then a record header and the bytes of each frame (link type 1, Ethernet).
class PcapFile {
public:
    // A failed open throws nothing here; it leaves the stream failed, which good() reports later.
    explicit PcapFile(const char* path) : out_(path, std::ios::binary) {
        const std::uint32_t magic = 0xA1B2C3D4, zone = 0, accuracy = 0, snapLength = 65535, ethernet = 1;
        const std::uint16_t major = 2, minor = 4;
        // The widths and the order make up the format's 24-byte header: 4 + 2 + 2 + 4 + 4 + 4 + 4.
        // Values go out in the machine's byte order, and readers learn that order from how the
        // magic number appears.
        put(magic), put(major), put(minor), put(zone), put(accuracy), put(snapLength), put(ethernet);
    }
    void write(const duzAviv::Packet& packet) {
        // The record's index serves as its time, so the packets lie one second apart at 0, 1 and
        // 2, and the clock has no part in the file's contents.
        const std::uint32_t seconds = records_++, microseconds = 0, size = packet.getSize();
        // The captured and the original length are equal, since no frame is cut short.
        put(seconds), put(microseconds), put(size), put(size);
        out_.write(reinterpret_cast<const char*>(packet.getData()), size);
    }
    bool good() const { return out_.good(); }

private:
    // Writes the value's bytes as they lie in memory, so callers must pass a type of exactly the
    // field's width.
    template <typename T>
    void put(T value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }

    std::ofstream out_;
    std::uint32_t records_ = 0;
};

// Returns a copy, which lives until the end of the printf call that reads it.
std::string text(const zol::String& value) { return value.getUTF8String().c_str(); }

const unsigned char* bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }
unsigned length(const char* text) { return static_cast<unsigned>(std::strlen(text)); }

// The reference is not const because a checksum test stores the checksum it computed in the
// packet.
void describe(const char* what, duzAviv::Packet& packet) {
    std::printf("%-13s %4u bytes  %s > %s  %s > %s  protocol %u", what, packet.getSize(),
                text(packet.getSourceAddressString()).c_str(), text(packet.getDestAddressString()).c_str(),
                text(packet.getIPv4SrcAddr()).c_str(), text(packet.getIPv4DestAddr()).c_str(),
                packet.getIPv4Protocol());
    if (packet.getIPv4Protocol() == kProtocolICMP) {
        std::printf("  id 0x%04x seq %u", packet.getICMPEchoIdentifier(), packet.getICMPEchoSequenceNumber());
    } else {
        std::printf("  ports %u > %u", packet.getIPv4SrcPort(), packet.getIPv4DestPort());
    }
    std::printf("  data %u bytes  IPv4 checksum %s", packet.getIPv4DataLength(),
                packet.isIPv4ChecksumValid() ? "valid" : "INVALID");
    if (packet.getIPv4Protocol() == kProtocolTCP) std::printf("  TCP checksum %s", packet.isTCPChecksumValid() ? "valid" : "INVALID");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.pcap\n", argv[0]);
        return 2;
    }
    duzAviv::Packet echo, udp, tcp;
    // The first builder to fail stops the chain, and main then returns before it describes a
    // packet or creates the output file.
    const bool built =
        echo.CreateICMPEchoRequest(kSrcMac, kDstMac, kSrcIPv4, kDstIPv4, kIdentifier, kSequenceNumber, bytes(kEchoText),
                                   length(kEchoText) + 1) &&
        udp.CreateUDPPacket(kSrcMac, kDstMac, kSrcIPv4, kDstIPv4, kSrcPort, kUdpPort, bytes(kUdpText),
                            length(kUdpText)) &&
        tcp.CreateTCPPacket(kSrcMac, kDstMac, kSrcIPv4, kDstIPv4, kSrcPort, kTcpPort, bytes(kTcpText),
                            length(kTcpText), kTcpSequence, kTcpAcknowledgment);
    if (!built) {
        std::fprintf(stderr, "a builder failed\n");
        return 1;
    }
    std::printf("Built with duzAviv::Packet and read back with its getters:\n");
    describe("echo request", echo);
    describe("UDP datagram", udp);
    describe("TCP segment", tcp);

    PcapFile pcap(argv[1]);
    pcap.write(echo);
    pcap.write(udp);
    pcap.write(tcp);
    // Stream failure is sticky, so a failed open or an earlier failed write still shows here.
    if (!pcap.good()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
