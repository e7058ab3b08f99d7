#include "duzAviv/Packet.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "contract/Ethernet.h"
#include "duzAviv/ByteOrder.h"
#include "duzAviv/Win32.h"

namespace duzAviv {
namespace {

zol::LogCategory logCategory{"duzAviv.Packet", nullptr};

constexpr unsigned int kEthHeaderSize = sizeof(_ETH_HEADER);
constexpr unsigned int kIPv4HeaderOffset = kEthHeaderSize;
constexpr unsigned int kIPv4HeaderSize = sizeof(_IPV4_HEADER);
// A frame needs more than these many bytes to carry an IPv4 or an ARP header.
constexpr unsigned int kIPv4FrameMoreThan = kIPv4HeaderOffset + kIPv4HeaderSize;
constexpr unsigned int kARPFrameMoreThan = kEthHeaderSize + sizeof(_ARP_HEADER);
constexpr unsigned int kARPAddressesOffset = kEthHeaderSize + sizeof(_ARP_HEADER);
constexpr unsigned int kMinimalTransportOffset = kIPv4HeaderOffset + kIPv4HeaderSize;

constexpr unsigned short kEthTypeIPv4 = contract::ethernet::kEtherTypeIPv4;
constexpr unsigned short kEthTypeARP = contract::ethernet::kEtherTypeArp;
constexpr unsigned short kARPHardwareEthernet = 1;
constexpr unsigned short kARPProtocolIPv4 = contract::ethernet::kEtherTypeIPv4;
constexpr unsigned char kProtocolICMP = 1;
constexpr unsigned char kProtocolTCP = 6;
constexpr unsigned char kProtocolUDP = 17;
constexpr unsigned char kICMPEchoReply = 0;
constexpr unsigned char kICMPEchoRequest = 8;
constexpr unsigned char kICMPAbsent = 255;  // the ICMP type and code of a frame without an ICMP header

constexpr unsigned char kIPv4VersionAndMinimalLength = 0x45;
constexpr unsigned int kMinimalHeaderWords = 5;
constexpr unsigned char kIPv4TimeToLive = 128;
constexpr unsigned char kDontFragment = 0x40;  // in the first byte of FlagsAndFragmentOffset
constexpr unsigned char kTCPDataOffsetMinimal = 0x50;
constexpr unsigned char kTCPFlagAck = 0x10;
constexpr unsigned char kNibble = 0x0F;
constexpr unsigned int kBytesPerWord = 4;  // IHL and the TCP data offset count 32-bit words

constexpr unsigned int kMACLength = contract::ethernet::kMacLength;
constexpr unsigned int kIPv4AddressLength = 4;
constexpr unsigned int kMACGroupWidth = 2;  // at most two characters per group, sign and "0x" included

constexpr unsigned int kEthFrameHeaders = kEthHeaderSize;
constexpr unsigned int kICMPEchoFrameHeaders = kMinimalTransportOffset + sizeof(_ICMP_ECHO_HEADER);
constexpr unsigned int kUDPFrameHeaders = kMinimalTransportOffset + sizeof(_UDP_HEADER);
constexpr unsigned int kTCPFrameHeaders = kMinimalTransportOffset + sizeof(_TCP_HEADER);

// What the TCP checksum covers before the segment.
struct PseudoHeader {
    std::uint8_t SourceAddress[4];
    std::uint8_t DestAddress[4];
    std::uint8_t Zero;
    std::uint8_t Protocol;
    std::uint8_t Length[2];  // of the TCP segment, header included
};
static_assert(offsetof(PseudoHeader, SourceAddress) == 0, "");
static_assert(offsetof(PseudoHeader, DestAddress) == 4, "");
static_assert(offsetof(PseudoHeader, Zero) == 8, "");
static_assert(offsetof(PseudoHeader, Protocol) == 9, "");
static_assert(offsetof(PseudoHeader, Length) == 10, "");
static_assert(sizeof(PseudoHeader) == 12, "");

const char kNoEthHeader[] = "Failed to get the ethernet header.";
const char kNoIPv4Header[] = "Failed to get the IPv4 header.";
const char kNoICMPEchoHeader[] = "Failed to get the ICMP Echo Header.";
const char kNoUDPHeader[] = "Failed to get the UDP header.";
const char kNoTCPHeader[] = "Failed to get the TCP header.";

// The count bytes at offset, or null when the frame does not hold all of them.
const unsigned char* bytesAt(const zol::Buffer<unsigned char>& frame, unsigned int offset, unsigned int count) {
    const unsigned int size = frame.getSize();
    if (count > size || offset > size - count) return nullptr;
    return frame.getData() + offset;
}

unsigned int lengthAfter(unsigned int total, unsigned int header) { return total > header ? total - header : 0; }

unsigned int minimum(unsigned int a, unsigned int b) { return a < b ? a : b; }

unsigned int tcpHeaderLength(const _TCP_HEADER& tcp) { return kBytesPerWord * (tcp.DataOffset >> 4); }

// A pointer that may lie past the frame's end, so it is formed without arithmetic on the frame pointer.
unsigned char* unboundedAt(unsigned char* start, unsigned int offset) {
    return reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(start) + offset);
}

void storeMachineOrder16(std::uint8_t (&field)[2], unsigned short value) { std::memcpy(field, &value, sizeof value); }

unsigned short loadMachineOrder16(const std::uint8_t (&field)[2]) {
    unsigned short value;
    std::memcpy(&value, field, sizeof value);
    return value;
}

// One's-complement partial sum of 16-bit machine-order words, not yet folded. Each 64-bit word contributes its
// two 32-bit halves, which is congruent modulo 0xFFFF to its four 16-bit words, and no 64-bit sum can overflow for
// a 16-bit length. A trailing odd byte adds its value.
std::uint64_t sumWords(const unsigned char* bytes, std::size_t count) {
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    constexpr std::size_t kBlock = 4 * kWord;
    constexpr std::uint64_t kLow32 = 0xFFFFFFFFu;
    std::uint64_t lanes[4] = {0, 0, 0, 0};
    for (; count >= kBlock; bytes += kBlock, count -= kBlock) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, bytes + lane * kWord, kWord);
            lanes[lane] += (word & kLow32) + (word >> 32);
        }
    }
    std::uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; count >= kWord; bytes += kWord, count -= kWord) {
        std::uint64_t word;
        std::memcpy(&word, bytes, kWord);
        sum += (word & kLow32) + (word >> 32);
    }
    for (; count >= sizeof(std::uint16_t); bytes += sizeof(std::uint16_t), count -= sizeof(std::uint16_t)) {
        std::uint16_t word;
        std::memcpy(&word, bytes, sizeof word);
        sum += word;
    }
    if (count == 1) sum += *bytes;
    return sum;
}

unsigned short complementOfFolded(std::uint64_t sum) {
    sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<unsigned short>(~sum);
}

bool isScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// MAC text is read one byte per character, the character's low byte, as far as the first byte that is 0.
char lowByte(const zol::Char16* character) { return static_cast<char>(*character & 0xFF); }

// One "%2x" conversion as the C library's scanf reads it: white space skipped, then at most two characters of an
// optionally signed hexadecimal number whose "0x" prefix counts towards the width. False when no digit was read.
bool scanHexGroup(const zol::Char16*& cursor, unsigned int& value) {
    const zol::Char16* next = cursor;
    while (isScanSpace(lowByte(next))) ++next;
    unsigned int width = kMACGroupWidth;
    const bool negative = lowByte(next) == '-';
    if (lowByte(next) == '-' || lowByte(next) == '+') {
        ++next;
        --width;
    }
    unsigned int digits = 0;
    unsigned int number = 0;
    if (lowByte(next) == '0') {
        ++next;
        --width;
        ++digits;
        if (width != 0 && (lowByte(next) == 'x' || lowByte(next) == 'X')) {
            ++next;
            --width;
        }
    }
    for (int digit; width != 0 && (digit = hexDigitValue(lowByte(next))) >= 0; ++next, --width, ++digits)
        number = number * 16 + static_cast<unsigned int>(digit);
    if (digits == 0) return false;
    value = negative ? 0u - number : number;
    cursor = next;
    return true;
}

zol::String ArrayToIPv4(const unsigned char* address) {
    return zol::SprintfFormat("%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
}

constexpr char kMACSeparator = ':';
constexpr unsigned int kCanonicalMACStride = 3;  // two digits and the separator

// "00:1A:2B:3C:4D:5E", the form callers give, which the scan below reads to the same six bytes; stored only whole.
// The bytes gather in a register: stored bytes read back as one wider load would stall the store forwarding.
bool parseCanonicalMAC(const zol::Char16* text, std::uint8_t* address) {
    std::uint64_t bytes = 0;
    for (unsigned int group = 0; group < kMACLength; ++group, text += kCanonicalMACStride) {
        const int high = hexDigitValue(lowByte(text));
        if (high < 0) return false;
        const int low = hexDigitValue(lowByte(text + 1));
        if (low < 0) return false;
        if (group + 1 < kMACLength && lowByte(text + 2) != kMACSeparator) return false;
        bytes = (bytes << 8) | static_cast<unsigned int>(high * 16 + low);
    }
    for (unsigned int group = kMACLength; group-- > 0; bytes >>= 8) address[group] = static_cast<std::uint8_t>(bytes);
    return true;
}

// "%2x:%2x:%2x:%2x:%2x:%2x": the groups that match are stored, up to the first one that does not; true when all did.
bool parseMAC(const zol::String& text, std::uint8_t* address) {
    const zol::Char16* cursor = text.getUCS2Buffer();
    if (parseCanonicalMAC(cursor, address)) return true;
    for (unsigned int group = 0; group < kMACLength; ++group) {
        if (group > 0) {
            if (lowByte(cursor) != kMACSeparator) return false;
            ++cursor;
        }
        unsigned int value;
        if (!scanHexGroup(cursor, value)) return false;
        address[group] = static_cast<std::uint8_t>(value);
    }
    return true;
}

constexpr unsigned int kDottedPartDigits = 3;
constexpr unsigned int kByteValues = 256;

// The decimal text of one byte followed by a dot, in a chunk of fixed width, with the width of the digits.
struct DottedPart {
    zol::Char16 units[kDottedPartDigits + 1];
    std::uint8_t digits;
};

constexpr DottedPart dottedPartOf(unsigned int value) {
    DottedPart part{};
    if (value >= 100) part.units[part.digits++] = static_cast<zol::Char16>('0' + value / 100);
    if (value >= 10) part.units[part.digits++] = static_cast<zol::Char16>('0' + value / 10 % 10);
    part.units[part.digits++] = static_cast<zol::Char16>('0' + value % 10);
    part.units[part.digits] = '.';
    return part;
}

struct DottedParts {
    DottedPart byValue[kByteValues];
};

constexpr DottedParts dottedPartsTable() {
    DottedParts parts{};
    for (unsigned int value = 0; value < kByteValues; ++value) parts.byValue[value] = dottedPartOf(value);
    return parts;
}

constexpr DottedParts kDottedParts = dottedPartsTable();

// The text inet_ntoa gives, "198.18.0.1", written without its shared buffer and its formatted printing. Each part
// is copied as a whole chunk, its dot included; the last part's dot lies past the text and is not counted.
zol::String dottedText(const std::uint8_t (&address)[4]) {
    zol::Char16 text[kIPv4AddressLength * (kDottedPartDigits + 1)];
    unsigned int length = 0;
    for (unsigned int part = 0; part < kIPv4AddressLength; ++part) {
        const DottedPart& chunk = kDottedParts.byValue[address[part]];
        std::memcpy(text + length, chunk.units, sizeof chunk.units);
        length += chunk.digits + 1u;
    }
    return zol::String(text, length - 1);
}

// Canonical dotted decimal: four parts of one to three digits without leading zeros, each at most 255, and nothing
// else. Every inet_addr reads such text alike; it is the text callers give, so it is parsed here without narrowing.
bool parseDottedDecimal(const zol::Char16* text, std::uint8_t (&address)[4]) {
    for (unsigned int part = 0; part < kIPv4AddressLength; ++part) {
        if (part > 0 && *text++ != '.') return false;
        const zol::Char16* first = text;
        unsigned int value = 0;
        for (; *text >= '0' && *text <= '9' && text - first < static_cast<int>(kDottedPartDigits); ++text)
            value = value * 10 + static_cast<unsigned int>(*text - '0');
        const long digits = text - first;
        if (digits == 0 || value > 255 || (digits > 1 && *first == '0')) return false;
        address[part] = static_cast<std::uint8_t>(value);
    }
    return *text == 0;
}

// The address inet_addr makes of the text, in network order as it comes; texts it rejects give 255.255.255.255.
void storeInetAddress(std::uint8_t (&field)[4], const zol::String& text) {
    if (parseDottedDecimal(text.getUCS2Buffer(), field)) return;
    const auto address = inet_addr(text.getUTF8String());
    static_assert(sizeof address == sizeof field, "an IPv4 address is four bytes");
    std::memcpy(field, &address, sizeof field);
}

// The locators. Each decides from the frame's length whether its header is there before it hands out a pointer;
// the members of the same names and everything else in this file reach the headers only through them.

typedef zol::Buffer<unsigned char> FrameBuffer;

inline _ETH_HEADER* ethHeaderOf(const FrameBuffer& frame) {
    if (frame.getSize() < kEthHeaderSize) return nullptr;
    return reinterpret_cast<_ETH_HEADER*>(frame.getData());
}

inline _IPV4_HEADER* ipv4HeaderOf(const FrameBuffer& frame) {
    const _ETH_HEADER* eth = ethHeaderOf(frame);
    if (eth == nullptr || loadBigEndian16(eth->EthType) != kEthTypeIPv4) return nullptr;
    if (frame.getSize() <= kIPv4FrameMoreThan) return nullptr;
    return reinterpret_cast<_IPV4_HEADER*>(frame.getData() + kIPv4HeaderOffset);
}

inline _ARP_HEADER* arpHeaderOf(const FrameBuffer& frame) {
    const _ETH_HEADER* eth = ethHeaderOf(frame);
    if (eth == nullptr || loadBigEndian16(eth->EthType) != kEthTypeARP) return nullptr;
    if (frame.getSize() <= kARPFrameMoreThan) return nullptr;
    return reinterpret_cast<_ARP_HEADER*>(frame.getData() + kEthHeaderSize);
}

inline unsigned int ipv4HeaderLength(const _IPV4_HEADER& ip) {
    return kBytesPerWord * (ip.VersionAndHeaderLength & kNibble);
}

inline unsigned int endIPv4HeaderOf(const FrameBuffer& frame) {
    const _IPV4_HEADER* ip = ipv4HeaderOf(frame);
    return ip == nullptr ? 0 : kIPv4HeaderOffset + ipv4HeaderLength(*ip);
}

// The header of that IPv4 protocol when the frame holds Header's bytes of it after the IPv4 header.
template <typename Header>
Header* transportHeaderOf(const FrameBuffer& frame, unsigned char protocol) {
    const _IPV4_HEADER* ip = ipv4HeaderOf(frame);
    if (ip == nullptr || ip->Protocol != protocol) return nullptr;
    const unsigned char* header = bytesAt(frame, kIPv4HeaderOffset + ipv4HeaderLength(*ip), sizeof(Header));
    return reinterpret_cast<Header*>(const_cast<unsigned char*>(header));
}

inline _TCP_HEADER* tcpHeaderOf(const FrameBuffer& frame) {
    return transportHeaderOf<_TCP_HEADER>(frame, kProtocolTCP);
}

inline _UDP_HEADER* udpHeaderOf(const FrameBuffer& frame) {
    return transportHeaderOf<_UDP_HEADER>(frame, kProtocolUDP);
}

inline _ICMP_HEADER* icmpHeaderOf(const FrameBuffer& frame) {
    return transportHeaderOf<_ICMP_HEADER>(frame, kProtocolICMP);
}

// An echo header's bytes include the ICMP header's, so one look for the longer header decides both.
inline _ICMP_ECHO_HEADER* icmpEchoHeaderOf(const FrameBuffer& frame) {
    _ICMP_ECHO_HEADER* echo = transportHeaderOf<_ICMP_ECHO_HEADER>(frame, kProtocolICMP);
    if (echo == nullptr || (echo->Type != kICMPEchoReply && echo->Type != kICMPEchoRequest)) return nullptr;
    return echo;
}

// The IPv4 payload length the header announces, clipped to the bytes after the header (none when the header
// itself claims more than the frame holds).
inline unsigned int ipv4PayloadLengthOf(const FrameBuffer& frame) {
    const _IPV4_HEADER* ip = ipv4HeaderOf(frame);
    if (ip == nullptr) return 0;
    const unsigned int announced =
        static_cast<unsigned short>(loadBigEndian16(ip->TotalLength) - ipv4HeaderLength(*ip));
    const unsigned int present = lengthAfter(frame.getSize(), endIPv4HeaderOf(frame));
    return announced > present ? static_cast<unsigned short>(present) : announced;
}

}  // namespace

Packet::Packet() = default;

Packet::Packet(unsigned int bufSize) : frame(bufSize, true) { ZOL_TRACE(logCategory, "Packet(Uint32 bufSize)"); }

Packet::Packet(unsigned char* buffer, unsigned int dataSize) : frame(dataSize, true) {
    ZOL_TRACE(logCategory, "Packet(PUCHAR buffer, Uint32 dataSize)");
    frame.assign(buffer, dataSize);
}

Packet::Packet(const Packet& rhs) : frame(rhs.frame) { ZOL_TRACE(logCategory, "Packet(const Packet& rhs)"); }

Packet& Packet::operator=(const Packet& rhs) {
    if (this != &rhs) frame.assign(rhs.getData(), rhs.getSize());
    return *this;
}

Packet::~Packet() { ZOL_TRACE(logCategory, "~Packet"); }

unsigned char* Packet::getData() const { return frame.getData(); }

unsigned int Packet::getSize() const { return frame.getSize(); }

_ETH_HEADER* Packet::getEthHeader() const { return ethHeaderOf(frame); }

_IPV4_HEADER* Packet::getIPv4Header() const { return ipv4HeaderOf(frame); }

_ARP_HEADER* Packet::getARPHeader() const { return arpHeaderOf(frame); }

unsigned int Packet::getEndIPv4Header() const { return endIPv4HeaderOf(frame); }

_TCP_HEADER* Packet::getTCPHeader() const { return tcpHeaderOf(frame); }

_UDP_HEADER* Packet::getUDPHeader() const { return udpHeaderOf(frame); }

_ICMP_HEADER* Packet::getICMPHeader() const { return icmpHeaderOf(frame); }

_ICMP_ECHO_HEADER* Packet::getICMPEchoHeader() const { return icmpEchoHeaderOf(frame); }

zol::String Packet::getDestAddressString() const {
    _ETH_HEADER* eth = ethHeaderOf(frame);
    return eth == nullptr ? zol::String() : ArrayToMAC(eth->DestAddress);
}

zol::String Packet::getSourceAddressString() const {
    _ETH_HEADER* eth = ethHeaderOf(frame);
    return eth == nullptr ? zol::String() : ArrayToMAC(eth->SourceAddress);
}

unsigned short Packet::getEthType() const {
    const _ETH_HEADER* eth = ethHeaderOf(frame);
    return eth == nullptr ? 0 : loadBigEndian16(eth->EthType);
}

zol::String Packet::getIPv4SrcAddr() const {
    const _IPV4_HEADER* ip = ipv4HeaderOf(frame);
    return ip == nullptr ? zol::String() : dottedText(ip->SourceAddress);
}

zol::String Packet::getIPv4DestAddr() const {
    const _IPV4_HEADER* ip = ipv4HeaderOf(frame);
    return ip == nullptr ? zol::String() : dottedText(ip->DestAddress);
}

unsigned char Packet::getIPv4Protocol() const {
    const _IPV4_HEADER* ip = ipv4HeaderOf(frame);
    return ip == nullptr ? 0 : ip->Protocol;
}

unsigned short Packet::getIPv4SrcPort() const {
    if (const _TCP_HEADER* tcp = tcpHeaderOf(frame)) return loadBigEndian16(tcp->SourcePort);
    if (const _UDP_HEADER* udp = udpHeaderOf(frame)) return loadBigEndian16(udp->SourcePort);
    return 0;
}

unsigned short Packet::getIPv4DestPort() const {
    if (const _TCP_HEADER* tcp = tcpHeaderOf(frame)) return loadBigEndian16(tcp->DestPort);
    if (const _UDP_HEADER* udp = udpHeaderOf(frame)) return loadBigEndian16(udp->DestPort);
    return 0;
}

unsigned int Packet::getIPv4DataLength() const {
    const _IPV4_HEADER* ip = ipv4HeaderOf(frame);
    if (ip == nullptr) return 0;
    const unsigned int payload = ipv4PayloadLengthOf(frame);
    switch (ip->Protocol) {
        case kProtocolICMP:
            return icmpHeaderOf(frame) == nullptr ? 0 : lengthAfter(payload, sizeof(_ICMP_HEADER));
        case kProtocolTCP: {
            const _TCP_HEADER* tcp = tcpHeaderOf(frame);
            return tcp == nullptr ? 0 : lengthAfter(payload, tcpHeaderLength(*tcp));
        }
        case kProtocolUDP: {
            const _UDP_HEADER* udp = udpHeaderOf(frame);
            if (udp == nullptr) return 0;
            // The UDP header's own length decides, clipped to the bytes present after the IPv4 header.
            const unsigned int present = frame.getSize() - endIPv4HeaderOf(frame);
            return lengthAfter(minimum(loadBigEndian16(udp->Length), present), sizeof(_UDP_HEADER));
        }
        default:
            return 0;
    }
}

unsigned char* Packet::getIPv4Data() const {
    const _IPV4_HEADER* ip = ipv4HeaderOf(frame);
    if (ip == nullptr) return nullptr;
    switch (ip->Protocol) {
        case kProtocolICMP:
            return unboundedAt(frame.getData(), endIPv4HeaderOf(frame) + sizeof(_ICMP_HEADER));
        case kProtocolTCP: {
            const _TCP_HEADER* tcp = tcpHeaderOf(frame);
            if (tcp == nullptr) return nullptr;
            return unboundedAt(frame.getData(), endIPv4HeaderOf(frame) + tcpHeaderLength(*tcp));
        }
        case kProtocolUDP:
            return unboundedAt(frame.getData(), endIPv4HeaderOf(frame) + sizeof(_UDP_HEADER));
        default:
            return nullptr;
    }
}

unsigned char Packet::getICMPType() const {
    const _ICMP_HEADER* icmp = icmpHeaderOf(frame);
    return icmp == nullptr ? kICMPAbsent : icmp->Type;
}

unsigned char Packet::getICMPCode() const {
    const _ICMP_HEADER* icmp = icmpHeaderOf(frame);
    return icmp == nullptr ? kICMPAbsent : icmp->Code;
}

unsigned short Packet::getICMPEchoIdentifier() const {
    const _ICMP_ECHO_HEADER* echo = icmpEchoHeaderOf(frame);
    return echo == nullptr ? 0 : loadBigEndian16(echo->Identifier);
}

unsigned short Packet::getICMPEchoSequenceNumber() const {
    const _ICMP_ECHO_HEADER* echo = icmpEchoHeaderOf(frame);
    return echo == nullptr ? 0 : loadBigEndian16(echo->SequenceNumber);
}

unsigned short Packet::getARPHardwareType() const {
    const _ARP_HEADER* arp = arpHeaderOf(frame);
    return arp == nullptr ? 0 : loadBigEndian16(arp->HardwareType);
}

unsigned short Packet::getARPProtocolType() const {
    const _ARP_HEADER* arp = arpHeaderOf(frame);
    return arp == nullptr ? 0 : loadBigEndian16(arp->ProtocolType);
}

unsigned short Packet::getARPOpcode() const {
    const _ARP_HEADER* arp = arpHeaderOf(frame);
    return arp == nullptr ? 0 : loadBigEndian16(arp->Opcode);
}

zol::String Packet::getARPSrcHardAddress() const {
    const _ARP_HEADER* arp = arpHeaderOf(frame);
    if (arp == nullptr || loadBigEndian16(arp->HardwareType) != kARPHardwareEthernet) return zol::String();
    const unsigned char* address = bytesAt(frame, kARPAddressesOffset, kMACLength);
    return address == nullptr ? zol::String() : ArrayToMAC(const_cast<unsigned char*>(address));
}

zol::String Packet::getARPDstHardAddress() const {
    const _ARP_HEADER* arp = arpHeaderOf(frame);
    if (arp == nullptr || loadBigEndian16(arp->HardwareType) != kARPHardwareEthernet) return zol::String();
    const unsigned int offset = kARPAddressesOffset + arp->HardwareAddressLength + arp->ProtocolAddressLength;
    const unsigned char* address = bytesAt(frame, offset, kMACLength);
    return address == nullptr ? zol::String() : ArrayToMAC(const_cast<unsigned char*>(address));
}

zol::String Packet::getARPSrcProtAddress() const {
    const _ARP_HEADER* arp = arpHeaderOf(frame);
    if (arp == nullptr || loadBigEndian16(arp->ProtocolType) != kARPProtocolIPv4) return zol::String();
    const unsigned char* address = bytesAt(frame, kARPAddressesOffset + arp->HardwareAddressLength, kIPv4AddressLength);
    return address == nullptr ? zol::String() : ArrayToIPv4(address);
}

zol::String Packet::getARPDstProtAddress() const {
    const _ARP_HEADER* arp = arpHeaderOf(frame);
    if (arp == nullptr || loadBigEndian16(arp->ProtocolType) != kARPProtocolIPv4) return zol::String();
    const unsigned int offset = kARPAddressesOffset + 2 * arp->HardwareAddressLength + arp->ProtocolAddressLength;
    const unsigned char* address = bytesAt(frame, offset, kIPv4AddressLength);
    return address == nullptr ? zol::String() : ArrayToIPv4(address);
}

unsigned char* Packet::getARPData() const {
    const _ARP_HEADER* arp = arpHeaderOf(frame);
    if (arp == nullptr) return nullptr;
    const unsigned int offset = kARPAddressesOffset + 2 * (arp->HardwareAddressLength + arp->ProtocolAddressLength);
    return offset > frame.getSize() ? nullptr : frame.getData() + offset;
}

zol::String Packet::ArrayToMAC(unsigned char* address) {
    return zol::SprintfFormat("%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                              address[4], address[5]);
}

void Packet::MACToArray(zol::String text, unsigned char* address) { parseMAC(text, address); }

bool Packet::isMACText(const zol::String& text) {
    std::uint8_t address[kMACLength];
    return parseMAC(text, address);
}

bool Packet::isIPv4Text(const zol::String& text) {
    std::uint8_t address[kIPv4AddressLength];
    if (parseDottedDecimal(text.getUCS2Buffer(), address)) return true;
    // inet_addr answers text it cannot read with the broadcast address, so only other answers say it read the text.
    return inet_addr(text.getUTF8String()) != INADDR_NONE;
}

unsigned short Packet::calculateChecksum(const unsigned short* data, unsigned short length) {
    return complementOfFolded(sumWords(reinterpret_cast<const unsigned char*>(data), length));
}

unsigned char Packet::getIPv4TimeToLive() const {
    const _IPV4_HEADER* ip = ipv4HeaderOf(frame);
    return ip == nullptr ? 0 : ip->TimeToLive;
}

namespace {

// The IPv4 header when the frame holds all of it, options included; a setter then rewrites it whole or not at all.
_IPV4_HEADER* wholeIPv4HeaderOf(const FrameBuffer& frame) {
    _IPV4_HEADER* ip = ipv4HeaderOf(frame);
    if (ip == nullptr) return nullptr;
    const unsigned int length = ipv4HeaderLength(*ip);
    if (length < kIPv4HeaderSize || bytesAt(frame, kIPv4HeaderOffset, length) == nullptr) return nullptr;
    return ip;
}

}  // namespace

bool Packet::setIPv4TimeToLive(unsigned char timeToLive) {
    _IPV4_HEADER* ip = wholeIPv4HeaderOf(frame);
    if (ip == nullptr) return false;
    ip->TimeToLive = timeToLive;
    return refreshIPv4Checksum();
}

bool Packet::setIPv4Identification(unsigned short identification) {
    _IPV4_HEADER* ip = wholeIPv4HeaderOf(frame);
    if (ip == nullptr) return false;
    storeBigEndian16(ip->Identification, identification);
    return refreshIPv4Checksum();
}

bool Packet::setIPv4TypeOfService(unsigned char typeOfService) {
    _IPV4_HEADER* ip = wholeIPv4HeaderOf(frame);
    if (ip == nullptr) return false;
    ip->TypeOfService = typeOfService;
    return refreshIPv4Checksum();
}

bool Packet::setIPv4DontFragment(bool dontFragment) {
    _IPV4_HEADER* ip = wholeIPv4HeaderOf(frame);
    if (ip == nullptr) return false;
    if (dontFragment) {
        ip->FlagsAndFragmentOffset[0] |= kDontFragment;
    } else {
        ip->FlagsAndFragmentOffset[0] &= static_cast<std::uint8_t>(~kDontFragment);
    }
    return refreshIPv4Checksum();
}

bool Packet::refreshIPv4Checksum() {
    _IPV4_HEADER* ip = wholeIPv4HeaderOf(frame);
    if (ip == nullptr) return false;
    const unsigned int length = ipv4HeaderLength(*ip);
    storeMachineOrder16(ip->HeaderChecksum, 0);
    storeMachineOrder16(ip->HeaderChecksum, calculateChecksum(reinterpret_cast<const unsigned short*>(ip),
                                                              static_cast<unsigned short>(length)));
    return true;
}

bool Packet::isIPv4ChecksumValid() {
    _IPV4_HEADER* ip = ipv4HeaderOf(frame);
    if (ip == nullptr) {
        ZOL_LOG(logCategory, zol::PRIORITY_FAILURE, kNoIPv4Header);
        return false;
    }
    // RFC 791: the checksum covers the whole header, options included, as far as the frame holds it.
    const unsigned int headerWords = ip->VersionAndHeaderLength & kNibble;
    const unsigned int summed = headerWords > kMinimalHeaderWords
                                    ? minimum(kBytesPerWord * headerWords, frame.getSize() - kIPv4HeaderOffset)
                                    : kIPv4HeaderSize;
    const unsigned short stored = loadMachineOrder16(ip->HeaderChecksum);
    storeMachineOrder16(ip->HeaderChecksum, 0);
    const unsigned short computed =
        calculateChecksum(reinterpret_cast<const unsigned short*>(ip), static_cast<unsigned short>(summed));
    storeMachineOrder16(ip->HeaderChecksum, computed);
    return computed == stored;
}

unsigned short Packet::calculateTCPChecksum() {
    const _IPV4_HEADER* ip = ipv4HeaderOf(frame);
    if (ip == nullptr) {
        ZOL_LOG(logCategory, zol::PRIORITY_FAILURE, kNoIPv4Header);
        return 0;
    }
    const unsigned int segmentLength = ipv4PayloadLengthOf(frame);
    PseudoHeader pseudo;
    std::memcpy(pseudo.SourceAddress, ip->SourceAddress, sizeof pseudo.SourceAddress);
    std::memcpy(pseudo.DestAddress, ip->DestAddress, sizeof pseudo.DestAddress);
    pseudo.Zero = 0;
    pseudo.Protocol = ip->Protocol;
    storeBigEndian16(pseudo.Length, segmentLength);
    // Summed where the segment lies instead of behind a copy of the pseudo-header: with 12 bytes before it, the
    // segment's words are the same. The count is a 16-bit quantity; a wrapped one sums only that many bytes.
    const unsigned int counted = static_cast<unsigned short>(sizeof pseudo + segmentLength);
    const unsigned int pseudoCounted = minimum(counted, sizeof pseudo);
    std::uint64_t sum = sumWords(reinterpret_cast<const unsigned char*>(&pseudo), pseudoCounted);
    if (counted > pseudoCounted) sum += sumWords(frame.getData() + endIPv4HeaderOf(frame), counted - pseudoCounted);
    return complementOfFolded(sum);
}

bool Packet::isTCPChecksumValid() {
    _TCP_HEADER* tcp = tcpHeaderOf(frame);
    if (tcp == nullptr) {
        ZOL_LOG(logCategory, zol::PRIORITY_FAILURE, kNoTCPHeader);
        return false;
    }
    const unsigned short stored = loadMachineOrder16(tcp->Checksum);
    storeMachineOrder16(tcp->Checksum, 0);
    const unsigned short computed = calculateTCPChecksum();
    storeMachineOrder16(tcp->Checksum, computed);
    return computed == stored;
}

bool Packet::buildEthHeader(unsigned int frameSize, bool clearFrame, const zol::String& srcMAC,
                            const zol::String& dstMAC, unsigned short ethType) {
    // Bytes beyond the previous frame are zeroed even when the frame is not cleared, so no stale heap goes out.
    frame.resize(frameSize, !clearFrame);
    if (clearFrame && frame.getSize() > 0) std::memset(frame.getData(), 0, frame.getSize());
    _ETH_HEADER* eth = ethHeaderOf(frame);
    if (eth == nullptr) {
        ZOL_LOG(logCategory, zol::PRIORITY_FAILURE, kNoEthHeader);
        return false;
    }
    parseMAC(dstMAC, eth->DestAddress);
    parseMAC(srcMAC, eth->SourceAddress);
    storeBigEndian16(eth->EthType, ethType);
    return true;
}

bool Packet::buildIPv4Header(unsigned int frameSize, const zol::String& srcMAC, const zol::String& dstMAC,
                             const zol::String& srcIPv4, const zol::String& dstIPv4, unsigned char protocol,
                             unsigned int totalLength, bool dontFragment) {
    if (!buildEthHeader(frameSize, true, srcMAC, dstMAC, kEthTypeIPv4)) return false;
    _IPV4_HEADER* ip = ipv4HeaderOf(frame);
    if (ip == nullptr) {
        ZOL_LOG(logCategory, zol::PRIORITY_FAILURE, kNoIPv4Header);
        return false;
    }
    storeInetAddress(ip->SourceAddress, srcIPv4);
    storeInetAddress(ip->DestAddress, dstIPv4);
    if (dontFragment) ip->FlagsAndFragmentOffset[0] |= kDontFragment;
    ip->VersionAndHeaderLength = kIPv4VersionAndMinimalLength;
    ip->TimeToLive = kIPv4TimeToLive;
    ip->Protocol = protocol;
    storeBigEndian16(ip->TotalLength, totalLength);
    storeMachineOrder16(ip->HeaderChecksum,
                        calculateChecksum(reinterpret_cast<const unsigned short*>(ip), kIPv4HeaderSize));
    return true;
}

namespace {

void copyPayload(unsigned char* destination, const unsigned char* payload, unsigned int payloadSize) {
    if (payload != nullptr && payloadSize > 0) std::memcpy(destination, payload, payloadSize);
}

}  // namespace

// Every builder copies its payload only after the locator of its last header succeeded, which the frame size of
// headers plus payload passes only when that sum did not wrap; so the payload always fits.

bool Packet::CreateEthFrame(zol::String srcMAC, zol::String dstMAC, unsigned short ethType,
                            const unsigned char* payload, unsigned int payloadSize) {
    ZOL_TRACE(logCategory, "CreateEthFrame");
    if (!buildEthHeader(payloadSize + kEthFrameHeaders, false, srcMAC, dstMAC, ethType)) return false;
    copyPayload(frame.getData() + kEthFrameHeaders, payload, payloadSize);
    return true;
}

bool Packet::CreateICMPEchoRequest(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
                                   unsigned short identifier, unsigned short sequenceNumber,
                                   const unsigned char* payload, unsigned int payloadSize) {
    ZOL_TRACE(logCategory, "CreateICMPEchoRequest");
    const unsigned int messageLength = sizeof(_ICMP_ECHO_HEADER) + payloadSize;
    if (!buildIPv4Header(payloadSize + kICMPEchoFrameHeaders, srcMAC, dstMAC, srcIPv4, dstIPv4, kProtocolICMP,
                         kIPv4HeaderSize + messageLength, false))
        return false;
    _ICMP_ECHO_HEADER* echo = icmpEchoHeaderOf(frame);
    if (echo == nullptr) {
        ZOL_LOG(logCategory, zol::PRIORITY_FAILURE, kNoICMPEchoHeader);
        return false;
    }
    echo->Type = kICMPEchoRequest;
    echo->Code = 0;
    storeBigEndian16(echo->Identifier, identifier);
    storeBigEndian16(echo->SequenceNumber, sequenceNumber);
    copyPayload(frame.getData() + kICMPEchoFrameHeaders, payload, payloadSize);
    storeMachineOrder16(echo->Checksum, 0);
    storeMachineOrder16(echo->Checksum, calculateChecksum(reinterpret_cast<const unsigned short*>(echo),
                                                          static_cast<unsigned short>(messageLength)));
    return true;
}

bool Packet::CreateUDPPacket(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
                             unsigned short srcPort, unsigned short dstPort, const unsigned char* payload,
                             unsigned int payloadSize) {
    ZOL_TRACE(logCategory, "CreateUDPPacket");
    const unsigned int datagramLength = sizeof(_UDP_HEADER) + payloadSize;
    if (!buildIPv4Header(payloadSize + kUDPFrameHeaders, srcMAC, dstMAC, srcIPv4, dstIPv4, kProtocolUDP,
                         kIPv4HeaderSize + datagramLength, false))
        return false;
    _UDP_HEADER* udp = udpHeaderOf(frame);
    if (udp == nullptr) {
        ZOL_LOG(logCategory, zol::PRIORITY_FAILURE, kNoUDPHeader);
        return false;
    }
    storeBigEndian16(udp->SourcePort, srcPort);
    storeBigEndian16(udp->DestPort, dstPort);
    storeBigEndian16(udp->Length, datagramLength);
    copyPayload(frame.getData() + kUDPFrameHeaders, payload, payloadSize);
    return true;
}

bool Packet::CreateTCPPacket(zol::String srcMAC, zol::String dstMAC, zol::String srcIPv4, zol::String dstIPv4,
                             unsigned short srcPort, unsigned short dstPort, const unsigned char* payload,
                             unsigned int payloadSize, unsigned int sequenceNumber,
                             unsigned int acknowledgmentNumber) {
    ZOL_TRACE(logCategory, "CreateTCPPacket");
    if (!buildIPv4Header(payloadSize + kTCPFrameHeaders, srcMAC, dstMAC, srcIPv4, dstIPv4, kProtocolTCP,
                         kIPv4HeaderSize + sizeof(_TCP_HEADER) + payloadSize, true))
        return false;
    _TCP_HEADER* tcp = tcpHeaderOf(frame);
    if (tcp == nullptr) {
        ZOL_LOG(logCategory, zol::PRIORITY_FAILURE, kNoTCPHeader);
        return false;
    }
    storeBigEndian16(tcp->SourcePort, srcPort);
    storeBigEndian16(tcp->DestPort, dstPort);
    tcp->DataOffset = static_cast<std::uint8_t>(kTCPDataOffsetMinimal | (tcp->DataOffset & kNibble));
    // Stored in the machine's byte order, as they come: a caller wanting a value on the wire passes network order.
    static_assert(sizeof sequenceNumber == sizeof tcp->SequenceNumber, "32-bit sequence numbers");
    std::memcpy(tcp->SequenceNumber, &sequenceNumber, sizeof tcp->SequenceNumber);
    std::memcpy(tcp->AcknowledgmentNumber, &acknowledgmentNumber, sizeof tcp->AcknowledgmentNumber);
    if (acknowledgmentNumber != 0) tcp->Flags |= kTCPFlagAck;
    copyPayload(frame.getData() + kTCPFrameHeaders, payload, payloadSize);
    storeMachineOrder16(tcp->Checksum, 0);
    storeMachineOrder16(tcp->Checksum, calculateTCPChecksum());
    return true;
}

}  // namespace duzAviv
