#pragma once

#include <cstddef>
#include <cstdint>

#include "duzAviv/Export.h"
#include "duzAviv/Zolbase.h"

namespace duzAviv {

// Wire layouts, overlaid on the frame bytes. Multi-byte fields are byte arrays in network order,
// read and written only through the big-endian helpers of the codec.

struct _ETH_HEADER {
    std::uint8_t DestAddress[6];
    std::uint8_t SourceAddress[6];
    std::uint8_t EthType[2];
};
static_assert(offsetof(_ETH_HEADER, DestAddress) == 0, "");
static_assert(offsetof(_ETH_HEADER, SourceAddress) == 6, "");
static_assert(offsetof(_ETH_HEADER, EthType) == 12, "");
static_assert(sizeof(_ETH_HEADER) == 14, "");

struct _IPV4_HEADER {
    std::uint8_t VersionAndHeaderLength;  // high nibble version, low nibble IHL in 32-bit words
    std::uint8_t TypeOfService;
    std::uint8_t TotalLength[2];
    std::uint8_t Identification[2];
    std::uint8_t FlagsAndFragmentOffset[2];
    std::uint8_t TimeToLive;
    std::uint8_t Protocol;
    std::uint8_t HeaderChecksum[2];
    std::uint8_t SourceAddress[4];
    std::uint8_t DestAddress[4];
};
static_assert(offsetof(_IPV4_HEADER, VersionAndHeaderLength) == 0, "");
static_assert(offsetof(_IPV4_HEADER, TypeOfService) == 1, "");
static_assert(offsetof(_IPV4_HEADER, TotalLength) == 2, "");
static_assert(offsetof(_IPV4_HEADER, Identification) == 4, "");
static_assert(offsetof(_IPV4_HEADER, FlagsAndFragmentOffset) == 6, "");
static_assert(offsetof(_IPV4_HEADER, TimeToLive) == 8, "");
static_assert(offsetof(_IPV4_HEADER, Protocol) == 9, "");
static_assert(offsetof(_IPV4_HEADER, HeaderChecksum) == 10, "");
static_assert(offsetof(_IPV4_HEADER, SourceAddress) == 12, "");
static_assert(offsetof(_IPV4_HEADER, DestAddress) == 16, "");
static_assert(sizeof(_IPV4_HEADER) == 20, "");

// The fixed part; the four addresses follow it, hlen and plen bytes each.
struct _ARP_HEADER {
    std::uint8_t HardwareType[2];
    std::uint8_t ProtocolType[2];
    std::uint8_t HardwareAddressLength;
    std::uint8_t ProtocolAddressLength;
    std::uint8_t Opcode[2];
};
static_assert(offsetof(_ARP_HEADER, HardwareType) == 0, "");
static_assert(offsetof(_ARP_HEADER, ProtocolType) == 2, "");
static_assert(offsetof(_ARP_HEADER, HardwareAddressLength) == 4, "");
static_assert(offsetof(_ARP_HEADER, ProtocolAddressLength) == 5, "");
static_assert(offsetof(_ARP_HEADER, Opcode) == 6, "");
static_assert(sizeof(_ARP_HEADER) == 8, "");

struct _TCP_HEADER {
    std::uint8_t SourcePort[2];
    std::uint8_t DestPort[2];
    std::uint8_t SequenceNumber[4];
    std::uint8_t AcknowledgmentNumber[4];
    std::uint8_t DataOffset;  // high nibble: header length in 32-bit words
    std::uint8_t Flags;
    std::uint8_t Window[2];
    std::uint8_t Checksum[2];
    std::uint8_t UrgentPointer[2];
};
static_assert(offsetof(_TCP_HEADER, SourcePort) == 0, "");
static_assert(offsetof(_TCP_HEADER, DestPort) == 2, "");
static_assert(offsetof(_TCP_HEADER, SequenceNumber) == 4, "");
static_assert(offsetof(_TCP_HEADER, AcknowledgmentNumber) == 8, "");
static_assert(offsetof(_TCP_HEADER, DataOffset) == 12, "");
static_assert(offsetof(_TCP_HEADER, Flags) == 13, "");
static_assert(offsetof(_TCP_HEADER, Window) == 14, "");
static_assert(offsetof(_TCP_HEADER, Checksum) == 16, "");
static_assert(offsetof(_TCP_HEADER, UrgentPointer) == 18, "");
static_assert(sizeof(_TCP_HEADER) == 20, "");

struct _UDP_HEADER {
    std::uint8_t SourcePort[2];
    std::uint8_t DestPort[2];
    std::uint8_t Length[2];
    std::uint8_t Checksum[2];
};
static_assert(offsetof(_UDP_HEADER, SourcePort) == 0, "");
static_assert(offsetof(_UDP_HEADER, DestPort) == 2, "");
static_assert(offsetof(_UDP_HEADER, Length) == 4, "");
static_assert(offsetof(_UDP_HEADER, Checksum) == 6, "");
static_assert(sizeof(_UDP_HEADER) == 8, "");

struct _ICMP_HEADER {
    std::uint8_t Type;
    std::uint8_t Code;
    std::uint8_t Checksum[2];
};
static_assert(offsetof(_ICMP_HEADER, Type) == 0, "");
static_assert(offsetof(_ICMP_HEADER, Code) == 1, "");
static_assert(offsetof(_ICMP_HEADER, Checksum) == 2, "");
static_assert(sizeof(_ICMP_HEADER) == 4, "");

struct _ICMP_ECHO_HEADER {
    std::uint8_t Type;  // 8 echo request, 0 echo reply
    std::uint8_t Code;
    std::uint8_t Checksum[2];
    std::uint8_t Identifier[2];
    std::uint8_t SequenceNumber[2];
};
static_assert(offsetof(_ICMP_ECHO_HEADER, Type) == 0, "");
static_assert(offsetof(_ICMP_ECHO_HEADER, Code) == 1, "");
static_assert(offsetof(_ICMP_ECHO_HEADER, Checksum) == 2, "");
static_assert(offsetof(_ICMP_ECHO_HEADER, Identifier) == 4, "");
static_assert(offsetof(_ICMP_ECHO_HEADER, SequenceNumber) == 6, "");
static_assert(sizeof(_ICMP_ECHO_HEADER) == 8, "");

// One Ethernet frame in a byte buffer it owns, with typed access to its headers.
class DUZAVIV_API Packet {
public:
    Packet();
    explicit Packet(unsigned int bufSize);
    Packet(unsigned char* buffer, unsigned int dataSize);
    Packet(const Packet& rhs);
    Packet& operator=(const Packet& rhs);
    ~Packet();

    unsigned char* getData() const;
    unsigned int getSize() const;

    zol::String getDestAddressString() const;
    zol::String getSourceAddressString() const;
    unsigned short getEthType() const;

    zol::String getIPv4SrcAddr() const;
    zol::String getIPv4DestAddr() const;
    unsigned char getIPv4Protocol() const;
    unsigned short getIPv4SrcPort() const;
    unsigned short getIPv4DestPort() const;
    unsigned int getIPv4DataLength() const;
    unsigned char* getIPv4Data() const;
    // The IPv4 header's time to live; 0 without an IPv4 header.
    unsigned char getIPv4TimeToLive() const;
    // Rewrite one field of a built IPv4 header and its header checksum; false without a whole IPv4 header.
    bool setIPv4TimeToLive(unsigned char timeToLive);
    bool setIPv4Identification(unsigned short identification);
    bool setIPv4TypeOfService(unsigned char typeOfService);
    bool setIPv4DontFragment(bool dontFragment);

    unsigned char getICMPType() const;
    unsigned char getICMPCode() const;
    unsigned short getICMPEchoIdentifier() const;
    unsigned short getICMPEchoSequenceNumber() const;

    unsigned short getARPHardwareType() const;
    unsigned short getARPProtocolType() const;
    unsigned short getARPOpcode() const;
    zol::String getARPSrcHardAddress() const;
    zol::String getARPDstHardAddress() const;
    zol::String getARPSrcProtAddress() const;
    zol::String getARPDstProtAddress() const;
    unsigned char* getARPData() const;

    static zol::String ArrayToMAC(unsigned char* address);
    static void MACToArray(zol::String text, unsigned char* address);
    // Whether the text names a whole address as the builders read it: six hex groups separated by colons; an IPv4
    // address in dotted form or as inet_addr reads it. A builder given other text fills in what it could read.
    static bool isMACText(const zol::String& text);
    static bool isIPv4Text(const zol::String& text);

    bool isIPv4ChecksumValid();
    bool isTCPChecksumValid();

    bool CreateEthFrame(zol::String srcMAC, zol::String dstMAC, unsigned short ethType,
                        const unsigned char* payload, unsigned int payloadSize);
    bool CreateICMPEchoRequest(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
                               unsigned short identifier, unsigned short sequenceNumber,
                               const unsigned char* payload, unsigned int payloadSize);
    bool CreateUDPPacket(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
                         unsigned short srcPort, unsigned short dstPort,
                         const unsigned char* payload, unsigned int payloadSize);
    bool CreateTCPPacket(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
                         unsigned short srcPort, unsigned short dstPort,
                         const unsigned char* payload, unsigned int payloadSize,
                         unsigned int sequenceNumber, unsigned int acknowledgmentNumber);

private:
    // Lets the unit tests reach the locators and the checksum routines.
    friend struct PacketTestAccess;

    _ETH_HEADER* getEthHeader() const;
    _IPV4_HEADER* getIPv4Header() const;
    _ARP_HEADER* getARPHeader() const;
    unsigned int getEndIPv4Header() const;
    _TCP_HEADER* getTCPHeader() const;
    _UDP_HEADER* getUDPHeader() const;
    _ICMP_HEADER* getICMPHeader() const;
    _ICMP_ECHO_HEADER* getICMPEchoHeader() const;

    // The builders' shared steps: each sizes the frame, writes its headers and logs a missing one.
    bool buildEthHeader(unsigned int frameSize, bool clearFrame, const zol::String& srcMAC, const zol::String& dstMAC,
                        unsigned short ethType);
    bool buildIPv4Header(unsigned int frameSize, const zol::String& srcMAC, const zol::String& dstMAC,
                         const zol::String& srcIPv4, const zol::String& dstIPv4, unsigned char protocol,
                         unsigned int totalLength, bool dontFragment);

    // The checksum in the machine's byte order, so that stored as it is the field holds network order.
    static unsigned short calculateChecksum(const unsigned short* data, unsigned short length);
    unsigned short calculateTCPChecksum();
    // The header checksum of the IPv4 header computed afresh; false when the frame does not hold the whole header.
    bool refreshIPv4Checksum();

    zol::Buffer<unsigned char> frame;
};

}  // namespace duzAviv
