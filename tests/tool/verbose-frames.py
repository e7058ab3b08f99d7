#!/usr/bin/python3
# Writes verbose-frames.pcap: IPv4 options, IPv6 headers and extension headers, checksums right and wrong, and ICMP
# errors quoting cut datagrams, one frame of each, for the lines of -v and -vv. Run: verbose-frames.py OUT.pcap
# (scapy 2.5). Prints the frames' names, one a line, in their order in the file.
import struct
import sys

from scapy.all import (ICMP, IP, TCP, UDP, Ether, IPv6, IPv6ExtHdrDestOpt, IPv6ExtHdrFragment, IPv6ExtHdrHopByHop,
                       IPv6ExtHdrRouting, IPv6ExtHdrSegmentRouting, ICMPv6DestUnreach, ICMPv6EchoReply,
                       ICMPv6EchoRequest, ICMPv6MLDMultAddrRec, ICMPv6MLQuery2, ICMPv6MLReport, ICMPv6MLReport2,
                       ICMPv6ND_NA, ICMPv6ND_NS, ICMPv6ND_RA, ICMPv6ND_Redirect, ICMPv6ND_RS, ICMPv6NDOptDstLLAddr,
                       ICMPv6NDOptMTU, ICMPv6NDOptPrefixInfo, ICMPv6NDOptSrcLLAddr, ICMPv6PacketTooBig,
                       ICMPv6ParamProblem, ICMPv6TimeExceeded, Pad1, PadN, Raw, RouterAlert, checksum, wrpcap)

MAC_A, MAC_B = "02:00:c6:13:00:01", "02:00:c6:13:00:02"
S4, D4 = "198.19.200.1", "198.19.200.2"
S6, D6 = "2001:db8::1", "2001:db8::2"
BASE_TIME = 1700000000


def ether4():
    return Ether(src=MAC_A, dst=MAC_B, type=0x0800)


def ether6():
    return Ether(src=MAC_A, dst=MAC_B)


def address4(text):
    return bytes(int(part) for part in text.split("."))


def udp_payload():
    return bytes(IP(src=S4, dst=D4) / UDP(sport=5000, dport=6000) / b"abcd")[20:]


def ipv4_with_options(options, header_checksum=None):
    """IPv4 and UDP with the option bytes given (padded with EOL), built by hand so that any bytes go."""
    while len(options) % 4:
        options += b"\x00"
    udp = udp_payload()
    header_length = 20 + len(options)
    header = struct.pack(">BBHHHBBH", 0x40 | header_length // 4, 0, header_length + len(udp), 1, 0, 64, 17, 0)
    header += address4(S4) + address4(D4) + options
    value = checksum(header) if header_checksum is None else header_checksum
    header = header[:10] + struct.pack(">H", value) + header[12:]
    return ether4() / Raw(header + udp)


def ipv6_routing(header_bytes):
    return ether6() / IPv6(src=S6, dst=D6, nh=43) / Raw(header_bytes) / UDP(sport=5000, dport=6000) / b"abcd"


FRAMES = []


def add(name, frame):
    FRAMES.append((name, frame))


# IPv6 headers and the transports' checksums over them.
add("IPv6FlowLabel", ether6() / IPv6(src=S6, dst=D6, fl=0x12345) / UDP(sport=5000, dport=6000) / b"abcd")
add("IPv6ClassAndFlowLabel", ether6() / IPv6(src=S6, dst=D6, tc=0x28, fl=0x12345) / UDP(sport=5000, dport=6000) / b"abcd")
add("IPv6UDPBadSum", ether6() / IPv6(src=S6, dst=D6, tc=0x28) / UDP(sport=5000, dport=6000, chksum=0x1234) / b"abcd")
add("IPv6UDPZeroSum", ether6() / IPv6(src=S6, dst=D6) / UDP(sport=5000, dport=6000, chksum=0) / b"abcd")
add("IPv6TCP", ether6() / IPv6(src=S6, dst=D6) / TCP(sport=40000, dport=7777, flags="S", seq=1, options=[("MSS", 1460)]))
add("IPv6TCPBadSum", ether6() / IPv6(src=S6, dst=D6) / TCP(sport=40000, dport=7777, flags="PA", seq=1, ack=2, chksum=1) / b"hello")
add("IPv6Echo", ether6() / IPv6(src=S6, dst=D6) / ICMPv6EchoRequest(id=7, seq=1, data=b"ping"))
add("IPv6EchoBadSum", ether6() / IPv6(src=S6, dst=D6) / ICMPv6EchoReply(id=7, seq=1, data=b"ping", cksum=5))
add("IPv6HopByHop", ether6() / IPv6(src=S6, dst=D6) / IPv6ExtHdrHopByHop(options=[RouterAlert()]) / UDP(sport=5000, dport=6000) / b"x")
add("IPv6HopByHopPad1", ether6() / IPv6(src=S6, dst=D6) / IPv6ExtHdrHopByHop(options=[Pad1(), Pad1(), PadN(optdata=b"\0\0")]) / UDP(sport=5000, dport=6000) / b"x")
add("IPv6DestinationOptions", ether6() / IPv6(src=S6, dst=D6) / IPv6ExtHdrDestOpt(options=[PadN(optdata=b"\0\0\0\0")]) / ICMPv6EchoRequest(id=1, seq=2))
add("IPv6FirstFragment", ether6() / IPv6(src=S6, dst=D6) / IPv6ExtHdrFragment(offset=0, m=1, id=0x1234) / UDP(sport=5000, dport=6000, len=100) / (b"y" * 16))
add("IPv6LaterFragment", ether6() / IPv6(src=S6, dst=D6) / IPv6ExtHdrFragment(offset=8, m=0, id=0x1234, nh=17) / (b"y" * 16))
add("IPv6NoNextHeader", ether6() / IPv6(src=S6, dst=D6, nh=59))
add("IPv6Solicitation", ether6() / IPv6(src=S6, dst="ff02::1:ff00:2", hlim=255) / ICMPv6ND_NS(tgt=D6) / ICMPv6NDOptSrcLLAddr(lladdr=MAC_A))
add("IPv6SolicitationWithMTU", ether6() / IPv6(src=S6, dst="ff02::1", hlim=255) / ICMPv6ND_NS(tgt=D6) / ICMPv6NDOptMTU(mtu=1500))
add("IPv6SolicitationBare", ether6() / IPv6(src=S6, dst="ff02::1", hlim=255) / ICMPv6ND_NS(tgt=D6))
add("IPv6Advertisement", ether6() / IPv6(src=S6, dst="ff02::1", hlim=255) / ICMPv6ND_NA(tgt=S6, R=1, S=0, O=1) / ICMPv6NDOptDstLLAddr(lladdr=MAC_A))
add("IPv6AdvertisementSolicited", ether6() / IPv6(src=S6, dst="ff02::1", hlim=255) / ICMPv6ND_NA(tgt=S6, R=0, S=1, O=0))
add("IPv6MLDReport", ether6() / IPv6(src="fe80::1", dst="ff02::16", hlim=1) / IPv6ExtHdrHopByHop(options=[RouterAlert()]) / ICMPv6MLReport(mladdr="ff02::fb"))
add("IPv6RouterSolicitation", ether6() / IPv6(src="fe80::1", dst="ff02::2", hlim=255) / ICMPv6ND_RS() / ICMPv6NDOptSrcLLAddr(lladdr=MAC_A))
add("IPv6RouterAdvertisement", ether6() / IPv6(src="fe80::2", dst="ff02::1", hlim=255) / ICMPv6ND_RA(chlim=64, M=1, routerlifetime=1800) / ICMPv6NDOptSrcLLAddr(lladdr=MAC_A) / ICMPv6NDOptMTU(mtu=1500) / ICMPv6NDOptPrefixInfo(prefix="2001:db8::", prefixlen=64, L=1, A=1, validlifetime=2592000, preferredlifetime=604800))
add("IPv6RouterAdvertisementFlags", ether6() / IPv6(src="fe80::2", dst="ff02::1", hlim=255) / ICMPv6ND_RA(chlim=0, M=0, O=1, H=1, prf=0, P=1, routerlifetime=0, reachabletime=30000, retranstimer=1000))
add("IPv6RouterAdvertisementForEver", ether6() / IPv6(src="fe80::2", dst="ff02::1", hlim=255) / ICMPv6ND_RA(prf=3) / ICMPv6NDOptPrefixInfo(prefix="2001:db8:1::", prefixlen=48, L=0, A=0, R=1, validlifetime=0xffffffff, preferredlifetime=0xffffffff))
add("IPv6Redirect", ether6() / IPv6(src="fe80::2", dst="fe80::1", hlim=255) / ICMPv6ND_Redirect(tgt="fe80::2", dst="2001:db8:0:5::5") / ICMPv6NDOptDstLLAddr(lladdr=MAC_A))
add("IPv6MLDv2ReportWithSources", ether6() / IPv6(src="fe80::1", dst="ff02::16", hlim=1) / IPv6ExtHdrHopByHop(options=[RouterAlert()]) / ICMPv6MLReport2(records=[ICMPv6MLDMultAddrRec(rtype=4, dst="ff02::fb"), ICMPv6MLDMultAddrRec(rtype=1, dst="ff02::1:3", sources=["2001:db8::1", "2001:db8::2"])]))
add("IPv6MLDv2QuerySuppressed", ether6() / IPv6(src="fe80::2", dst="ff02::fb", hlim=1) / IPv6ExtHdrHopByHop(options=[RouterAlert()]) / ICMPv6MLQuery2(mrd=1000, mladdr="ff02::fb", S=1, QRV=3, QQIC=60, sources=["2001:db8::1"]))
add("IPv6MLDv2QueryLongDelay", ether6() / IPv6(src="fe80::2", dst="ff02::1", hlim=1) / IPv6ExtHdrHopByHop(options=[RouterAlert()]) / ICMPv6MLQuery2(mrd=0x8123, mladdr="::", QRV=0, QQIC=0x95))
add("IPv6HeaderCut", Ether(src=MAC_A, dst=MAC_B, type=0x86DD) / Raw(bytes(IPv6(src=S6, dst=D6))[:10]))

# IPv4 options, one kind a frame.
add("IPv4OptionsNopEol", ipv4_with_options(b"\x01\x01\x01\x00"))
add("IPv4RecordRouteEmpty", ipv4_with_options(b"\x07\x0b\x04" + address4("198.19.5.5") + address4("198.19.5.6")))
add("IPv4RecordRouteHalf", ipv4_with_options(b"\x07\x0b\x08" + address4("198.19.5.5") + address4("198.19.5.6")))
add("IPv4RecordRouteFull", ipv4_with_options(b"\x07\x0b\x0c" + address4("198.19.5.5") + address4("198.19.5.6")))
add("IPv4RecordRouteTooShort", ipv4_with_options(b"\x07\x02"))
add("IPv4LooseSourceRoute", ipv4_with_options(b"\x83\x0b\x08" + address4("198.19.5.5") + address4("198.19.5.6")))
add("IPv4StrictSourceRoute", ipv4_with_options(b"\x89\x07\x04" + address4("198.19.5.5")))
add("IPv4TimestampsOnly", ipv4_with_options(b"\x44\x0c\x05\x00" + struct.pack(">II", 1234, 5678)))
add("IPv4TimestampsAndAddresses", ipv4_with_options(b"\x44\x0c\x0d\x01" + address4("198.19.5.5") + struct.pack(">I", 1234)))
add("IPv4TimestampsPrespecified", ipv4_with_options(b"\x44\x14\x0d\x03" + address4("198.19.5.5") + struct.pack(">I", 1234) + address4("198.19.5.6") + struct.pack(">I", 0)))
add("IPv4TimestampsOverflowed", ipv4_with_options(b"\x44\x0c\x0d\x21" + address4("198.19.5.5") + struct.pack(">I", 99)))
add("IPv4TimestampBadType", ipv4_with_options(b"\x44\x0c\x05\x02" + address4("198.19.5.5") + struct.pack(">I", 7)))
add("IPv4RouterAlert", ipv4_with_options(b"\x94\x04\x00\x00"))
add("IPv4RouterAlertValue", ipv4_with_options(b"\x94\x04\x00\x01"))
add("IPv4RouterAlertBadLength", ipv4_with_options(b"\x94\x03\x00"))
add("IPv4Security", ipv4_with_options(b"\x82\x0b" + b"\x00" * 9))
add("IPv4UnknownOption", ipv4_with_options(b"\x99\x06\x01\x02\x03\x04"))
add("IPv4UnknownOptionTooShort", ipv4_with_options(b"\x99\x01"))
add("IPv4OptionPastTheHeader", ipv4_with_options(b"\x99\x09\x01"))
add("IPv4OptionsAndBadHeaderSum", ipv4_with_options(b"\x01\x01\x01\x00", 0x1111))

# UDP over IPv4, whose checksum -vv checks.
add("IPv4UDP", ether4() / IP(src=S4, dst=D4, id=1) / UDP(sport=5000, dport=6000) / b"abcd")
add("IPv4UDPBadSum", ether4() / IP(src=S4, dst=D4, id=2) / UDP(sport=5000, dport=6000, chksum=0x4321) / b"abcd")
add("IPv4UDPZeroSum", ether4() / IP(src=S4, dst=D4, id=3) / UDP(sport=5000, dport=6000, chksum=0) / b"abcd")
add("IPv4TCP", ether4() / IP(src=S4, dst=D4, flags="DF") / TCP(sport=40000, dport=7777, flags="S", seq=100))
add("IPv4HeaderCut", ether4() / Raw(bytes(IP(src=S4, dst=D4))[:10]))
add("IPv4Echo", ether4() / IP(src=S4, dst=D4) / ICMP(id=3, seq=4) / b"data")

# Routing headers: segment routing, the older types, and types not decoded.
add("RoutingSegments", ether6() / IPv6(src=S6, dst=D6) / IPv6ExtHdrSegmentRouting(addresses=["2001:db8::10", "2001:db8::11"], segleft=1, lastentry=1) / UDP(sport=5000, dport=6000) / b"abcd")
add("RoutingSegmentsTagged", ether6() / IPv6(src=S6, dst=D6) / IPv6ExtHdrSegmentRouting(addresses=["2001:db8::10"], segleft=0, lastentry=0, tag=31) / UDP(sport=5000, dport=6000) / b"abcd")
add("RoutingSource", ether6() / IPv6(src=S6, dst=D6) / IPv6ExtHdrRouting(addresses=["2001:db8::10"], segleft=1) / UDP(sport=5000, dport=6000) / b"abcd")
add("RoutingLowPower", ipv6_routing(struct.pack(">BBBBBBH", 17, 2, 3, 1, 0x88, 0x00, 0) + bytes(6) + b"\x00\x10" + bytes(6) + b"\x00\x11"))
add("RoutingUnknownType", ipv6_routing(struct.pack(">BBBB", 17, 0, 5, 1) + bytes(4)))

# ICMP errors quoting a datagram cut short.
quoted = bytes(IP(src=D4, dst=S4, id=9) / UDP(sport=6000, dport=5000) / b"abcd")
add("UnreachableQuotingCutUDP", ether4() / IP(src=S4, dst=D4) / ICMP(type=3, code=3) / quoted[:24])
quoted = bytes(IP(src=D4, dst=S4, id=9) / TCP(sport=7777, dport=40000, flags="S"))
add("TimeExceededQuotingCutTCP", ether4() / IP(src=S4, dst=D4) / ICMP(type=11, code=0) / quoted[:28])
add("UnreachableQuotingCutIP", ether4() / IP(src=S4, dst=D4) / ICMP(type=3, code=1) / quoted[:12])
quoted = bytes(IPv6(src=D6, dst=S6) / UDP(sport=6000, dport=5000) / b"abcd")
add("IPv6UnreachableQuotingCutUDP", ether6() / IPv6(src=S6, dst=D6) / ICMPv6DestUnreach(code=4) / quoted[:44])
quoted = bytes(IPv6(src=D6, dst=S6) / TCP(sport=7777, dport=40000))
add("IPv6TimeExceededQuotingCutTCP", ether6() / IPv6(src=S6, dst=D6) / ICMPv6TimeExceeded(code=0) / quoted[:50])
quoted = bytes(IPv6(src=D6, dst=S6) / UDP(sport=6000, dport=5000) / b"abcd")
add("IPv6UnreachableUnknownCode", ether6() / IPv6(src=S6, dst=D6) / ICMPv6DestUnreach(code=6) / quoted)
add("IPv6UnreachableQuotingCutPorts", ether6() / IPv6(src=S6, dst=D6) / ICMPv6DestUnreach(code=4) / quoted[:42])
add("IPv6TooBigQuotingCutIPv6", ether6() / IPv6(src=S6, dst=D6) / ICMPv6PacketTooBig(mtu=1280) / quoted[:20])

# Malformed headers, as tcpdump marks them.
add("UDPLongerThanItsDatagram", ether6() / IPv6(src=S6, dst=D6) / UDP(sport=5000, dport=6000, len=100) / b"abcd")
add("TCPHeaderTooShort", ether4() / IP(src=S4, dst=D4) / TCP(sport=5000, dport=6000, dataofs=4) / b"abcdefgh")
add("TCPHeaderTooLong", ether4() / IP(src=S4, dst=D4) / TCP(sport=5000, dport=6000, dataofs=15, flags="S"))
add("HopByHopOptionPastItsHeader", ether6() / IPv6(src=S6, dst=D6, nh=0) / Raw(bytes([17, 0, 1, 9, 0, 0, 0, 0])) / UDP(sport=5000, dport=6000) / b"abcd")
add("DestinationOptionPastItsHeader", ether6() / IPv6(src=S6, dst=D6, nh=60) / Raw(bytes([17, 0, 5, 9, 0, 0, 0, 0])) / UDP(sport=5000, dport=6000) / b"abcd")
add("HopByHopRouterAlertBadLength", ether6() / IPv6(src=S6, dst=D6, nh=0) / Raw(bytes([17, 0, 5, 3, 0, 0, 0, 1])) / UDP(sport=5000, dport=6000) / b"abcd")
add("HopByHopUnknownOption", ether6() / IPv6(src=S6, dst=D6, nh=0) / Raw(bytes([17, 0, 0x3e, 4, 0, 0, 0, 0])) / UDP(sport=5000, dport=6000) / b"abcd")
add("HopByHopNotFirst", ether6() / IPv6(src=S6, dst=D6, nh=60) / Raw(bytes([0, 0, 1, 4, 0, 0, 0, 0])) / Raw(bytes([17, 0, 1, 4, 0, 0, 0, 0])) / UDP(sport=5000, dport=6000) / b"abcd")
add("RoutingUnknownTypeCut", ether6() / IPv6(src=S6, dst=D6, nh=43) / Raw(bytes([17, 4, 9, 2])))
add("RoutingSourceCut", ether6() / IPv6(src=S6, dst=D6, nh=43) / Raw(bytes([17, 4, 0, 2])))
add("RoutingSourceCutBeforeSegments", ether6() / IPv6(src=S6, dst=D6, nh=43) / Raw(bytes([17, 4, 0])))
add("RoutingThenNoNextHeader", ether6() / IPv6(src=S6, dst=D6) / IPv6ExtHdrRouting(nh=59, type=2, addresses=["2001:db8::10"], segleft=1))
add("RoutingOddLength", ipv6_routing(struct.pack(">BBBBI", 17, 5, 2, 1, 0) + bytes(40)))
add("IPv6UnknownType", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([54, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8])))
add("IPv6MtraceResponse", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([200, 0, 0, 0])))
add("IPv6HomeAgentDiscovery", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([144, 0, 0, 0, 0x12, 0x34, 0, 0])))
add("IPv6ParameterProblemUnknownCode", ether6() / IPv6(src=S6, dst=D6) / ICMPv6ParamProblem(code=7, ptr=6) / bytes(IPv6(src=D6, dst=S6) / UDP(sport=6000, dport=5000)))
add("IPv6ParameterProblemQuotingCutIPv6", ether6() / IPv6(src=S6, dst=D6) / ICMPv6ParamProblem(code=1, ptr=6) / bytes(IPv6(src=D6, dst=S6))[:16])
add("ParameterProblemWithCode", ether4() / IP(src=S4, dst=D4) / ICMP(type=12, code=1) / bytes(IP(src=D4, dst=S4) / UDP(sport=6000, dport=5000)))
add("IPv6RouterAdvertisementLongLinkAddress", ether6() / IPv6(src="fe80::2", dst="ff02::1", hlim=255) / ICMPv6ND_RA(prf=2) / Raw(bytes([1, 2]) + bytes(range(1, 15))))

add("IPv4RecordRouteNoPointer", ipv4_with_options(b"\x07\x0b\x00" + address4("198.19.5.5") + address4("198.19.5.6")))
add("IPv4RecordRouteUnalignedPointer", ipv4_with_options(b"\x07\x0b\x05" + address4("198.19.5.5") + address4("198.19.5.6")))
add("IPv4RecordRoutePointerPastTheEnd", ipv4_with_options(b"\x07\x0b\x0d" + address4("198.19.5.5") + address4("198.19.5.6")))
add("IPv4TimestampPointerTooSmall", ipv4_with_options(b"\x44\x0c\x04\x00" + struct.pack(">II", 1, 2)))
add("IPv4TimestampPointerPastTheEnd", ipv4_with_options(b"\x44\x0c\x0e\x00" + struct.pack(">II", 1, 2)))
report = bytes(ICMPv6MLReport2(records=[ICMPv6MLDMultAddrRec(rtype=3, dst="ff02::fb", sources=["2001:db8::1", "2001:db8::2"]), ICMPv6MLDMultAddrRec(rtype=4, dst="ff02::1")]))
add("MLDv2ReportTooFewSources", ether6() / IPv6(src="fe80::1", dst="ff02::16", hlim=1, nh=58) / Raw(report[:-30]))
add("MLDv2ReportTooFewGroups", ether6() / IPv6(src="fe80::1", dst="ff02::16", hlim=1, nh=58) / Raw(report[:-20]))
solicitation = bytes([133, 0, 0, 0, 0, 0, 0, 0])
add("RouterSolicitationUnknownOption", ether6() / IPv6(src="fe80::1", dst="ff02::2", hlim=255, nh=58) / Raw(solicitation + bytes([14, 1, 1, 2, 3, 4, 5, 6, 1, 1, 2, 0, 0xc6, 0, 0, 1])))
add("RouterSolicitationLongMTUOption", ether6() / IPv6(src="fe80::1", dst="ff02::2", hlim=255, nh=58) / Raw(solicitation + bytes([5, 2, 0, 0, 0, 0, 5, 0xdc]) + bytes(8)))
add("RouterSolicitationEmptyOption", ether6() / IPv6(src="fe80::1", dst="ff02::2", hlim=255, nh=58) / Raw(solicitation + bytes([1, 0, 2, 0, 0xc6, 0, 0, 1])))
add("RouterSolicitationOptionPastTheEnd", ether6() / IPv6(src="fe80::1", dst="ff02::2", hlim=255, nh=58) / Raw(solicitation + bytes([1, 2, 2, 0, 0xc6, 0, 0, 1])))
advertisement = bytearray(bytes(ICMPv6ND_RA()))
advertisement[5] = 0x02
add("RouterAdvertisementIPv6Only", ether6() / IPv6(src="fe80::2", dst="ff02::1", hlim=255, nh=58) / Raw(bytes(advertisement)))

add("RouterSolicitationRedirectedHeader", ether6() / IPv6(src="fe80::1", dst="ff02::2", hlim=255, nh=58) / Raw(solicitation + bytes([4, 2] + [0] * 6 + list(range(8))) + bytes([1, 1, 2, 0, 0xc6, 0, 0, 1])))
add("RouterSolicitationDNSServers", ether6() / IPv6(src="fe80::1", dst="ff02::2", hlim=255, nh=58) / Raw(solicitation + bytes([25, 5, 0, 0, 0, 0, 0, 60]) + bytes(IPv6(src=S6))[8:24] + bytes(IPv6(src=D6))[8:24]))
add("RouterSolicitationNoDNSServers", ether6() / IPv6(src="fe80::1", dst="ff02::2", hlim=255, nh=58) / Raw(solicitation + bytes([25, 1, 0, 0, 0xff, 0xff, 0xff, 0xff])))
add("UDPCutBeforeItsPorts", ether4() / IP(src=S4, dst=D4, proto=17) / Raw(b"\x13\x88"))
add("TCPCutBeforeItsPorts", ether4() / IP(src=S4, dst=D4, proto=6) / Raw(b"\x13\x88"))
add("ParameterProblemQuotingCutIP", ether4() / IP(src=S4, dst=D4) / ICMP(type=12, code=0) / bytes(IP(src=D4, dst=S4))[:10])
add("ParameterProblemQuotingLessThanAWord", ether4() / IP(src=S4, dst=D4) / ICMP(type=12, code=0) / bytes(IP(src=D4, dst=S4))[:3])
add("MLDv2ReportUnknownRecordType", ether6() / IPv6(src="fe80::1", dst="ff02::16", hlim=1) / IPv6ExtHdrHopByHop(options=[RouterAlert()]) / ICMPv6MLReport2(records=[ICMPv6MLDMultAddrRec(rtype=0, dst="ff02::fb")]))

add("IPv4RouterAlertLong", ipv4_with_options(b"\x94\x08\x13\xe4\x00\x00\x00\x00"))
prefix = bytes(ICMPv6NDOptPrefixInfo(prefix="2001:db8::", prefixlen=64, L=1, A=1, validlifetime=600, preferredlifetime=300))
add("RouterSolicitationShortPrefixOption", ether6() / IPv6(src="fe80::1", dst="ff02::2", hlim=255, nh=58) / Raw(solicitation + prefix[:1] + b"\x01" + prefix[2:]))
add("RouterSolicitationShortPrefixOptionCut", ether6() / IPv6(src="fe80::1", dst="ff02::2", hlim=255, nh=58) / Raw(solicitation + prefix[:1] + b"\x01" + prefix[2:8]))

# Transport headers cut short after extension headers, and a redirected header option with no header in it.
add("RouterSolicitationRedirectedHeaderOneUnit", ether6() / IPv6(src="fe80::1", dst="ff02::2", hlim=255, nh=58) / Raw(solicitation + bytes([4, 1] + [0] * 6) + bytes([1, 1, 2, 0, 0xc6, 0, 0, 1])))
add("UDPShorterThanItsHeader", ether4() / IP(src=S4, dst=D4, proto=17) / Raw(b"\x13\x88\x17\x70\x00"))
add("UDPShorterThanItsHeaderAfterDestinationOptions", ether6() / IPv6(src=S6, dst=D6, nh=60) / Raw(bytes([17, 0, 1, 4, 0, 0, 0, 0]) + b"\x13\x88\x17\x70\x00"))
add("UDPCutBeforeItsPortsAfterHopByHop", ether6() / IPv6(src=S6, dst=D6, nh=0) / Raw(bytes([17, 0, 1, 4, 0, 0, 0, 0]) + b"\x13\x88\x17"))
add("TCPCutBeforeItsPortsAfterHopByHop", ether6() / IPv6(src=S6, dst=D6, nh=0) / Raw(bytes([6, 0, 1, 4, 0, 0, 0, 0]) + b"\x13\x88"))
add("TCPCutBeforeItsPortsAfterFragment", ether6() / IPv6(src=S6, dst=D6, nh=44) / Raw(bytes([6, 0, 0, 0, 0, 0, 0x12, 0x34]) + b"\x13"))

# RPL control messages, whole, cut, and with options.
dodag = list(bytes(IPv6(src="2001:db8::99"))[8:24])
information = [155, 1, 0, 0, 7, 2, 0x12, 0x34, 0x88, 9, 0, 0] + dodag
add("RPLSolicitation", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([155, 0, 0, 0, 0, 0])))
add("RPLInformation", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes(information + [0, 1, 2, 0, 0, 4, 14] + list(range(1, 15)))))
add("RPLInformationEveryFlag", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes(information[:8] + [0xff] + information[9:] + [7, 0])))
add("RPLInformationTooShort", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes(information[:23])))
add("RPLInformationOptionPastTheEnd", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes(information + [2, 9, 1, 2])))
add("RPLInformationOptionCutBeforeItsLength", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes(information + [1])))
add("RPLAdvertisement", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([155, 2, 0, 0, 1, 0x40, 0, 7] + dodag + [5, 2, 0, 0])))
add("RPLAdvertisementWithoutItsDODAG", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([155, 2, 0, 0, 1, 0x80, 0, 7] + dodag)))
add("RPLAdvertisementCut", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([155, 2, 0, 0, 1, 0, 0, 7] + dodag[:4])))
add("RPLAcknowledgement", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([155, 3, 0, 0, 1, 0x80, 7, 0] + dodag)))
add("RPLAcknowledgementWithoutItsDODAG", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([155, 3, 0, 0, 1, 0x7f, 7, 3, 1, 1, 0])))
add("RPLAcknowledgementCut", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([155, 3, 0, 0, 1, 0x80, 7, 3] + dodag[:4])))
add("RPLSecured", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([155, 0x81, 0, 0, 0, 0, 0, 0])))
add("RPLUnknownCode", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([155, 4, 0, 0])))

# Node information queries and replies, whole and cut.
nonce = [1, 2, 3, 4, 5, 6, 7, 8]
subject6 = list(bytes(IPv6(src="2001:db8::5"))[8:24])


def node_information(type, code, qtype, data, flags=0):
    header = [type, code, 0, 0, 0, qtype, flags >> 8, flags & 0xff]
    return ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes(header + nonce + data))


add("NodeQueryNoop", node_information(139, 0, 0, []))
add("NodeQueryNoopWithASubject", node_information(139, 0, 0, subject6))
add("NodeQueryNameOfAnAddress", node_information(139, 0, 2, subject6))
add("NodeQueryNameOfAName", node_information(139, 1, 2, [4] + list(b"host") + [3] + list(b"com") + [0]))
add("NodeQueryNameOfAnIPv4Address", node_information(139, 2, 2, [198, 19, 1, 1]))
add("NodeQueryAddressesEveryFlag", node_information(139, 0, 3, subject6, flags=0xffff))
add("NodeQueryAddressesNoFlags", node_information(139, 0, 3, subject6))
add("NodeQueryUnknownType", node_information(139, 1, 4, [4] + list(b"host") + [0]))
add("NodeQuerySubjectTooLong", node_information(139, 2, 2, subject6[:8]))
add("NodeQuerySubjectCut", node_information(139, 0, 2, subject6[:4]))
add("NodeQueryNameUnterminated", node_information(139, 1, 2, [4] + list(b"host")))
add("NodeQueryNameLabelPastTheEnd", node_information(139, 1, 2, [9, 1, 2]))
add("NodeQueryNameOfNoLabels", node_information(139, 1, 2, [0]))
add("NodeQueryNoSubject", node_information(139, 0, 2, []))
add("NodeQueryUnknownSubject", node_information(139, 5, 2, subject6))
add("NodeQueryCut", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([139, 0, 0, 0, 0, 2, 0, 0, 1, 2, 3])))
add("NodeReplyName", node_information(140, 0, 2, [0, 0, 0, 5, 4] + list(b"host") + [7] + list(b"example") + [0]))
add("NodeReplyAddresses", node_information(140, 0, 3, [0, 0, 0, 60] + subject6))
add("NodeReplyNoop", node_information(140, 0, 0, []))
add("NodeReplyRefused", node_information(140, 1, 2, []))
add("NodeReplyUnknownCode", node_information(140, 3, 2, []))
add("NodeReplyNameCut", node_information(140, 0, 2, []))
add("NodeReplyUnknownType", node_information(140, 0, 4, [0, 0, 0, 60, 198, 19, 1, 1]))
add("NodeReplyCut", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([140, 0, 0, 0, 0, 2, 0, 0, 1, 2, 3])))

# Router renumbering: commands with their match-prefix parts, results, resets, and cut messages.
renumbered = list(bytes(IPv6(src="2001:db8:1::"))[8:24])
used = [48, 64, 64, 0xc0, 0, 0, 0, 100, 0, 0, 0, 50, 0x80, 0, 0, 0] + list(bytes(IPv6(src="2001:db8:2::"))[8:24])


def renumbering(code, flags, body):
    return ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([138, code, 0, 0, 0, 0, 0, 5, 1, flags, 0, 10, 0, 0, 0, 0] + body))


def match(operation, uses=0):
    return [operation, 3 + 4 * uses, 1, 64, 0x80, 64, 0, 0] + renumbered


add("RenumberingCommand", renumbering(0, 0x80, match(2)))
add("RenumberingCommandWithAUsePrefix", renumbering(0, 0, match(1, 1) + used))
add("RenumberingUsePrefixPastItsPart", renumbering(0, 0, [1, 5] + match(1)[2:] + used))
add("RenumberingCommandUnknownOperation", renumbering(0, 0x40, match(9)))
add("RenumberingCommandTwoMatches", renumbering(0, 0, match(1) + match(3)))
add("RenumberingCommandWithoutAMatch", renumbering(0, 0xff, []))
add("RenumberingCommandMatchCut", renumbering(0, 0x08, match(1)[:10]))
add("RenumberingResult", renumbering(1, 0x40, [0, 3, 0, 0, 0, 0, 0, 1] + renumbered))
add("RenumberingReset", renumbering(255, 0, []))
add("RenumberingUnknownCode", renumbering(5, 0x20, []))
add("RenumberingCut", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([138, 0, 0, 0, 0, 0, 0, 5, 1, 0, 0, 10])))

# Messages cut before their checksum.
add("RPLCutBeforeItsChecksum", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([155, 1])))
add("RPLCutAfterItsType", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([155])))
add("RenumberingCutBeforeItsChecksum", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([138, 0, 0])))
add("RenumberingCutAfterItsType", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([138])))
add("NodeQueryCutBeforeItsChecksum", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([139, 0])))
add("NodeQueryCutAfterItsType", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([139])))
add("NodeReplyCutAfterItsType", ether6() / IPv6(src=S6, dst=D6, nh=58) / Raw(bytes([140])))

# Shorter than an Ethernet header.
add("EthernetHeaderCut", Raw(bytes(Ether(src=MAC_A, dst=MAC_B))[:8]))

frames = []
for index, (name, frame) in enumerate(FRAMES):
    frame.time = BASE_TIME + index * 0.001
    frames.append(frame)
wrpcap(sys.argv[1], frames, linktype=1)
for name, _ in FRAMES:
    print(name)
