/*
 * Builds and parses the benchmark frames through libtins. The builder stacks Ethernet, IP, ICMP
 * and payload layers and serializes them; each reader parses the bytes into a new layer stack and
 * copies out the fields it returns. rfind_pdu throws when a layer is absent, so a reader must be
 * given a frame that holds the layers it asks for.
 */
#include "LibtinsPeer.h"

#include <tins/ethernetII.h>
#include <tins/icmp.h>
#include <tins/ip.h>
#include <tins/rawpdu.h>
#include <tins/tcp.h>

namespace codec_bench {

std::vector<std::uint8_t> libtinsEchoRequest(const std::string& srcMac, const std::string& dstMac,
                                             const std::string& srcIPv4, const std::string& dstIPv4,
                                             std::uint16_t identifier, std::uint16_t sequenceNumber,
                                             const std::vector<std::uint8_t>& payload) {
    Tins::ICMP icmp(Tins::ICMP::ECHO_REQUEST);
    icmp.id(identifier);
    icmp.sequence(sequenceNumber);
    // The destination goes first, here and in EthernetII below.
    Tins::IP ip(dstIPv4, srcIPv4);
    ip.id(0);
    Tins::EthernetII frame =
        Tins::EthernetII(dstMac, srcMac) / ip / icmp / Tins::RawPDU(payload.data(), static_cast<uint32_t>(payload.size()));
    // Lengths and checksums are computed here, which is why none is set above.
    return frame.serialize();
}

EchoFields libtinsReadEcho(const std::vector<std::uint8_t>& bytes) {
    const Tins::EthernetII frame(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const Tins::ICMP& icmp = frame.rfind_pdu<Tins::ICMP>();
    return {frame.rfind_pdu<Tins::IP>().src_addr().to_string(), icmp.id(), icmp.sequence()};
}

EchoValues libtinsReadEchoValues(const std::vector<std::uint8_t>& bytes) {
    const Tins::EthernetII frame(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const Tins::ICMP& icmp = frame.rfind_pdu<Tins::ICMP>();
    return {static_cast<std::uint32_t>(frame.rfind_pdu<Tins::IP>().src_addr()), icmp.id(), icmp.sequence()};
}

TcpFields libtinsReadTcp(const std::vector<std::uint8_t>& bytes) {
    const Tins::EthernetII frame(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const Tins::TCP& tcp = frame.rfind_pdu<Tins::TCP>();
    // A segment without payload has no RawPDU layer, so this lookup would throw for it.
    return {tcp.sport(), tcp.dport(), frame.rfind_pdu<Tins::RawPDU>().payload_size()};
}

}  // namespace codec_bench
