/*
 * Feeds arbitrary bytes to Packet and traps as soon as one of the stated properties fails. The
 * input is first taken as a frame: readAll runs the getters on it, then the checksum tests on
 * copies. The same happens to Packets of other sizes and to a Packet assigned over one of another
 * size. The bytes then serve as MAC text, where sscanf is the reference, and as arguments for the
 * four builders, whose frames go back through readAll. PacketTestAccess gives the header offsets,
 * which are negative for a header that was not found.
 */
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PacketTestAccess.h"
#include "duzAviv/Packet.h"
#include "duzAviv/Win32.h"

namespace {

using duzAviv::Packet;
using duzAviv::PacketTestAccess;

typedef std::vector<unsigned char> Bytes;

constexpr std::size_t kMACLength = 6;
// Fills the buffer before MACToArray runs, so a byte it left alone keeps this value.
constexpr unsigned char kGuard = 0xA5;
constexpr unsigned int kLargerBuffer = 1500;  // a frame read into a buffer sized for the largest untagged frame
constexpr unsigned int kSizeSpread = 64;      // other buffer sizes lie within half of this around the frame's

// Every violated property ends the run as a finding.
void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property violated: %s\n", property);
    // Unlike assert, the trap stays in builds that define NDEBUG. The message goes out first
    // because nothing runs after this.
    __builtin_trap();
}

// Stores to a volatile count as visible effects, so the compiler cannot drop the reads whose
// results end up here.
volatile unsigned int sink;

void consume(const zol::String& text) { sink = sink + static_cast<unsigned int>(text.getUTF8String().length()); }

// Addresses are compared as integers, since ordering pointers into different objects has no
// defined result. The offset is tested before it is subtracted from the size, so the last
// difference cannot wrap. In a 60-byte frame, data at offset 42 may have 18 bytes but not 19; a
// count of 0 is accepted even at the very end.
bool insideFrame(const Packet& packet, const unsigned char* start, std::size_t count) {
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(packet.getData());
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(start);
    return at >= begin && at - begin <= packet.getSize() && count <= packet.getSize() - (at - begin);
}

void requireHeaderInside(const Packet& packet, long offset, unsigned int headerSize, const char* property) {
    // A negative offset says the header is absent, which is no violation. A 20-byte header at
    // offset 14 needs a frame of at least 34 bytes.
    if (offset < 0) return;
    require(static_cast<unsigned long>(offset) + headerSize <= packet.getSize(), property);
}

void readLocators(const Packet& packet) {
    requireHeaderInside(packet, PacketTestAccess::ethOffset(packet), sizeof(duzAviv::_ETH_HEADER), "Ethernet header");
    requireHeaderInside(packet, PacketTestAccess::ipv4Offset(packet), sizeof(duzAviv::_IPV4_HEADER), "IPv4 header");
    requireHeaderInside(packet, PacketTestAccess::arpOffset(packet), sizeof(duzAviv::_ARP_HEADER), "ARP header");
    requireHeaderInside(packet, PacketTestAccess::tcpOffset(packet), sizeof(duzAviv::_TCP_HEADER), "TCP header");
    requireHeaderInside(packet, PacketTestAccess::udpOffset(packet), sizeof(duzAviv::_UDP_HEADER), "UDP header");
    requireHeaderInside(packet, PacketTestAccess::icmpOffset(packet), sizeof(duzAviv::_ICMP_HEADER), "ICMP header");
    requireHeaderInside(packet, PacketTestAccess::icmpEchoOffset(packet), sizeof(duzAviv::_ICMP_ECHO_HEADER),
                        "ICMP echo header");
    sink = PacketTestAccess::endIPv4Header(packet);
}

// The address text is the platform's inet_ntoa text of the four bytes.
void requireInetText(const zol::String& text, const unsigned char* address) {
    // Copied out because the address may lie unaligned in the frame. Its bytes stay in network
    // order, as inet_ntoa expects.
    in_addr value;
    std::memcpy(&value, address, sizeof value);
    // inet_ntoa returns a static buffer that its next call overwrites, so the text is compared at
    // once.
    require(std::string(text.getUTF8String()) == inet_ntoa(value), "IPv4 text as inet_ntoa gives it");
}

void readGetters(const Packet& packet) {
    // Kept to compare with the frame after the last getter: reading must not change a byte.
    const Bytes before(packet.getData(), packet.getData() + packet.getSize());
    readLocators(packet);
    if (PacketTestAccess::ipv4Offset(packet) >= 0) {
        // The source address lies 12 bytes into the IPv4 header, which follows 14 bytes of
        // Ethernet: 14 + 12 = 26. The destination follows four bytes later, at 30. The test above
        // keeps these reads away from frames too short for the header.
        requireInetText(packet.getIPv4SrcAddr(), packet.getData() + 26);
        requireInetText(packet.getIPv4DestAddr(), packet.getData() + 30);
    }
    // From here on no offset is tested first: the getters must cope with frames that lack the
    // header they read from.
    consume(packet.getDestAddressString());
    consume(packet.getSourceAddressString());
    consume(packet.getIPv4SrcAddr());
    consume(packet.getIPv4DestAddr());
    consume(packet.getARPSrcHardAddress());
    consume(packet.getARPDstHardAddress());
    consume(packet.getARPSrcProtAddress());
    consume(packet.getARPDstProtAddress());
    sink = packet.getEthType() + packet.getIPv4Protocol() + packet.getIPv4SrcPort() + packet.getIPv4DestPort() +
           packet.getICMPType() + packet.getICMPCode() + packet.getICMPEchoIdentifier() +
           packet.getICMPEchoSequenceNumber() + packet.getARPHardwareType() + packet.getARPProtocolType() +
           packet.getARPOpcode();

    // What a caller does with a received frame: copy the data span out of it.
    const unsigned int length = packet.getIPv4DataLength();
    // A length of zero promises nothing about the pointer, so the data is asked for only when
    // there is some.
    if (length > 0) {
        const unsigned char* data = packet.getIPv4Data();
        require(data != nullptr && insideFrame(packet, data, length), "IPv4 data span inside the frame");
        // The copy touches each byte of the span, and back() may be called because the length is
        // above zero.
        Bytes copy(data, data + length);
        sink = copy.back();
    }
    if (const unsigned char* arpData = packet.getARPData()) {
        // The span runs from here to the end of the frame, so only its start needs testing. A
        // start exactly at the end is valid and gives an empty copy; one beyond it would make the
        // range below run backwards.
        require(insideFrame(packet, arpData, 0), "ARP data inside the frame");
        Bytes copy(arpData, static_cast<const unsigned char*>(packet.getData() + packet.getSize()));
        sink = static_cast<unsigned int>(copy.size());
    }
    require(before == Bytes(packet.getData(), packet.getData() + packet.getSize()), "getters leave the frame");
}

// A check stores the checksum it computed, so at once repeated it must pass whenever the header is there.
void runChecks(const Packet& original) {
    // Copies are used because a check changes its packet, and the caller goes on using the
    // original.
    Packet ipv4(original);
    const bool hasIPv4 = PacketTestAccess::ipv4Offset(ipv4) >= 0;
    // The first result may be either, since the input's checksum is arbitrary. The second must be
    // true with a header present and false without one.
    sink = ipv4.isIPv4ChecksumValid();
    require(ipv4.isIPv4ChecksumValid() == hasIPv4, "IPv4 check passes after storing its checksum");

    // A fresh copy, so that the TCP check starts from the input and not from what the IPv4 check
    // stored.
    Packet tcp(original);
    const bool hasTCP = PacketTestAccess::tcpOffset(tcp) >= 0;
    sink = tcp.isTCPChecksumValid();
    require(tcp.isTCPChecksumValid() == hasTCP, "TCP check passes after storing its checksum");
    sink = PacketTestAccess::tcpChecksum(tcp);
}

void readAll(const Packet& packet) {
    readGetters(packet);
    runChecks(packet);
}

// The parser must accept exactly what the C library's scanf accepts, store nothing else, and read back its own text.
void parseMACText(const std::string& narrow) {
    // c_str() ends the text at its first zero byte. Both parsers work from this one string, so
    // they see the same text.
    const zol::String text(narrow.c_str());
    unsigned char guarded[kMACLength + 2];
    std::memset(guarded, kGuard, sizeof guarded);
    // The result starts one byte in, which leaves a guard byte on each side of the six.
    Packet::MACToArray(text, guarded + 1);
    require(guarded[0] == kGuard && guarded[kMACLength + 1] == kGuard, "MACToArray writes six bytes at most");

    unsigned int values[kMACLength];
    const zol::CString lowBytes = text.getLowerByteString();
    // For empty text sscanf returns EOF, which is negative, so the loop below expects all six
    // bytes untouched. For "02:0g:11" it converts 02 and 0, then stops at the g: two bytes are
    // stored and four keep the guard value.
    const int converted = std::sscanf(lowBytes, "%2x:%2x:%2x:%2x:%2x:%2x", &values[0], &values[1], &values[2],
                                      &values[3], &values[4], &values[5]);
    for (int i = 0; i < static_cast<int>(kMACLength); ++i) {
        // Only the low byte counts: %2x also takes a sign, so "-1" converts to 0xFFFFFFFF and is
        // stored as 0xFF.
        const unsigned char expected = i < converted ? static_cast<unsigned char>(values[i]) : kGuard;
        require(guarded[1 + i] == expected, "MACToArray stores what sscanf converts");
    }

    unsigned char back[kMACLength];
    // Bytes that were not parsed still hold the guard value, so six defined bytes go through the
    // round trip however short the text was.
    Packet::MACToArray(Packet::ArrayToMAC(guarded + 1), back);
    require(std::memcmp(back, guarded + 1, kMACLength) == 0, "ArrayToMAC text parses back");
}

struct BuildInput {
    std::string srcMAC, dstMAC, srcIPv4, dstIPv4;
    unsigned short ethType, srcPort, dstPort, identifier, sequence;
    unsigned int sequenceNumber, acknowledgmentNumber;
    bool wrapping;
    unsigned int wrapBy;
    Bytes payload;
};

// The provider hands out its data in the order of these calls, so moving one changes what a saved
// input means.
BuildInput buildInput(FuzzedDataProvider& provider) {
    BuildInput in;
    // A full MAC text has 17 characters and a dotted IPv4 address at most 15, so the limits here
    // and below also let overlong text through.
    in.srcMAC = provider.ConsumeRandomLengthString(24);
    in.dstMAC = provider.ConsumeRandomLengthString(24);
    in.srcIPv4 = provider.ConsumeRandomLengthString(20);
    in.dstIPv4 = provider.ConsumeRandomLengthString(20);
    in.ethType = provider.ConsumeIntegral<unsigned short>();
    in.srcPort = provider.ConsumeIntegral<unsigned short>();
    in.dstPort = provider.ConsumeIntegral<unsigned short>();
    in.identifier = provider.ConsumeIntegral<unsigned short>();
    in.sequence = provider.ConsumeIntegral<unsigned short>();
    in.sequenceNumber = provider.ConsumeIntegral<unsigned int>();
    in.acknowledgmentNumber = provider.ConsumeIntegral<unsigned int>();
    // One value in sixteen selects the wrapping case; the others lead to real frames.
    in.wrapping = provider.ConsumeIntegralInRange<int>(0, 15) == 0;
    // Sizes within 14 of 2^32 make every builder's frame size wrap below its headers.
    in.wrapBy = provider.ConsumeIntegralInRange<unsigned int>(0, 13);
    // Must come last, as it leaves nothing for further calls.
    in.payload = provider.ConsumeRemainingBytes<unsigned char>();
    return in;
}

// headers is the number of bytes the builder puts before the payload.
void requireBuilt(Packet& packet, unsigned int headers, const BuildInput& in, const char* builder) {
    require(packet.getSize() == headers + in.payload.size(), builder);
    // The empty case is tested first because data() of an empty vector may be null, which memcmp
    // must not be given.
    require(in.payload.empty() || std::memcmp(packet.getData() + headers, in.payload.data(), in.payload.size()) == 0,
            builder);
    readAll(packet);
    // A bare Ethernet frame has 14 header bytes and carries any type; the longer ones hold IPv4
    // and must say so.
    if (headers > 14) {
        require(packet.getEthType() == 0x0800, builder);
        // Tested on a copy that no check has touched, so what passes is the checksum the builder
        // wrote. Testing the packet itself would store a new one in it.
        require(Packet(packet).isIPv4ChecksumValid(), builder);
    }
}

void runBuilders(const BuildInput& in) {
    const unsigned char* payload = in.payload.empty() ? nullptr : in.payload.data();
    // With wrapBy 0 the size is 0xFFFFFFFF, and 14 more bytes wrap to 13; with wrapBy 13 they wrap
    // to 0. The payload is far shorter than this size, so a builder must refuse before it reads
    // any of it.
    const unsigned int size = in.wrapping ? 0xFFFFFFFFu - in.wrapBy : static_cast<unsigned int>(in.payload.size());
    Packet eth, echo, udp, tcp;
    const bool ethBuilt = eth.CreateEthFrame(in.srcMAC.c_str(), in.dstMAC.c_str(), in.ethType, payload, size);
    const bool echoBuilt = echo.CreateICMPEchoRequest(in.srcMAC.c_str(), in.dstMAC.c_str(), in.srcIPv4.c_str(),
                                                      in.dstIPv4.c_str(), in.identifier, in.sequence, payload, size);
    const bool udpBuilt = udp.CreateUDPPacket(in.srcMAC.c_str(), in.dstMAC.c_str(), in.srcIPv4.c_str(),
                                              in.dstIPv4.c_str(), in.srcPort, in.dstPort, payload, size);
    const bool tcpBuilt =
        tcp.CreateTCPPacket(in.srcMAC.c_str(), in.dstMAC.c_str(), in.srcIPv4.c_str(), in.dstIPv4.c_str(), in.srcPort,
                            in.dstPort, payload, size, in.sequenceNumber, in.acknowledgmentNumber);
    if (in.wrapping) {
        require(!ethBuilt && !echoBuilt && !udpBuilt && !tcpBuilt, "a wrapping frame size fails");
        return;
    }
    require(ethBuilt && echoBuilt && udpBuilt && tcpBuilt, "every builder succeeds");
    requireBuilt(eth, 14, in, "CreateEthFrame");
    // 42 is 14 bytes of Ethernet, 20 of IPv4 and 8 of ICMP echo. UDP's header also has 8, while
    // TCP's 20 make 54.
    requireBuilt(echo, 42, in, "CreateICMPEchoRequest");
    require(echo.getICMPEchoIdentifier() == in.identifier && echo.getICMPEchoSequenceNumber() == in.sequence,
            "echo identifier and sequence read back");
    requireBuilt(udp, 42, in, "CreateUDPPacket");
    // inet_addr gives network byte order, so its bytes compare directly with those in the frame.
    // Text it cannot read gives INADDR_NONE, and the frame must then hold 255.255.255.255.
    const auto source = inet_addr(zol::String(in.srcIPv4.c_str()).getUTF8String());
    const auto dest = inet_addr(zol::String(in.dstIPv4.c_str()).getUTF8String());
    require(std::memcmp(udp.getData() + 26, &source, 4) == 0 && std::memcmp(udp.getData() + 30, &dest, 4) == 0,
            "IPv4 addresses as inet_addr reads the text");
    require(udp.getIPv4SrcPort() == in.srcPort && udp.getIPv4DestPort() == in.dstPort, "UDP ports read back");
    requireBuilt(tcp, 54, in, "CreateTCPPacket");
    require(Packet(tcp).isTCPChecksumValid(), "built TCP checksum valid");
    require(tcp.getIPv4SrcPort() == in.srcPort && tcp.getIPv4DestPort() == in.dstPort, "TCP ports read back");
}

void discardMessage(void*, const zol::Logger&, zol::Int32, const zol::String& message) { consume(message); }

}  // namespace

// Failure messages are built, then dropped; scope traces stay off, as they are by default.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zol::LogFactory::setSink(&discardMessage, nullptr);
    zol::LogFactory::setPriority(zol::PRIORITY_FAILURE);
    return 0;
}

// The input is a frame; it is also read as a Packet of another size and drives the text parser and the builders.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // libFuzzer forbids changes to its input, so the Packet is made from a copy.
    Bytes frame(data, data + size);
    const unsigned int frameSize = static_cast<unsigned int>(size);
    const Packet exact(frame.data(), frameSize);
    readAll(exact);

    // An empty input has no first byte to read. With a first byte of 100 the spread is 36, so a
    // 60-byte frame is also read at 1560, 78 and 24 bytes; a frame of 36 bytes or fewer gets size
    // 0 instead of a wrapped difference.
    const unsigned int spread = size > 0 ? data[0] % kSizeSpread : 0;
    for (unsigned int otherSize : {frameSize + kLargerBuffer, frameSize + spread / 2,
                                   frameSize > spread ? frameSize - spread : 0}) {
        Packet other(otherSize);
        // The shorter size bounds the copy, and the zero tests keep memcpy from being handed a
        // null pointer.
        if (otherSize > 0 && frameSize > 0) std::memcpy(other.getData(), data, std::min(frameSize, otherSize));
        readAll(other);
        Packet assigned(otherSize);
        // The target already has its own size, so assignment is tried both from a larger and from
        // a smaller Packet.
        assigned = exact;
        readAll(assigned);
    }

    parseMACText(std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 40)));
    FuzzedDataProvider provider(data, size);
    runBuilders(buildInput(provider));
    return 0;
}
