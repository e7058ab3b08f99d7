#include "FrameSummary.h"

#include <arpa/inet.h>

#include <cstdio>

#include "contract/Ethernet.h"
#include "HexDump.h"
#include "WireView.h"

namespace duzaviv {

namespace {

// Ethernet II: destination at 0, source at 6, EtherType (or 802.3 length) at 12.
constexpr std::size_t kEthernetHeaderSize = contract::ethernet::kHeader;
constexpr std::size_t kMACSize = contract::ethernet::kMacLength;
constexpr std::size_t kEtherTypeOffset = contract::ethernet::kEtherTypeOffset;
// Values up to this are an 802.3 frame's length, not an EtherType.
constexpr std::uint16_t kLargest8023Length = contract::ethernet::kLongestPayload;
// An 802.1Q tag: the tag control information, then the EtherType inside.
constexpr std::size_t kVLANTagSize = contract::ethernet::kVlanTag;

constexpr std::uint16_t kEtherTypeIPv4 = contract::ethernet::kEtherTypeIPv4;
constexpr std::uint16_t kEtherTypeARP = contract::ethernet::kEtherTypeArp;
constexpr std::uint16_t kEtherTypeIPv6 = contract::ethernet::kEtherTypeIPv6;
constexpr std::uint16_t kEtherTypeVLAN = contract::ethernet::kEtherTypeVlan;
constexpr std::uint16_t kEtherTypeQinQ = 0x88A8;

constexpr std::uint8_t kProtocolICMP = 1;
constexpr std::uint8_t kProtocolTCP = 6;
constexpr std::uint8_t kProtocolUDP = 17;
constexpr std::uint8_t kProtocolICMPv6 = 58;
constexpr std::uint8_t kNoNextHeader = 59;
constexpr std::uint8_t kHopByHopOptions = 0;
constexpr std::uint8_t kRoutingHeader = 43;
constexpr std::uint8_t kFragmentHeader = 44;
constexpr std::uint8_t kDestinationOptions = 60;

constexpr std::size_t kIPv4MinimumHeader = 20;
// The IPv4 header: version and header length at 0, type of service at 1, total length at 2, identification at 4,
// flags and fragment offset (in units of 8 bytes) at 6, time to live at 8, protocol at 9, checksum at 10, the
// addresses at 12 and 16.
constexpr std::size_t kIPv4TypeOfService = 1;
constexpr std::size_t kIPv4TotalLength = 2;
constexpr std::size_t kIPv4Identification = 4;
constexpr std::size_t kIPv4Fragment = 6;
constexpr std::size_t kIPv4TimeToLive = 8;
constexpr std::size_t kIPv4Protocol = 9;
constexpr std::size_t kIPv4Checksum = 10;
constexpr std::uint16_t kIPv4OffsetMask = 0x1FFF;
constexpr std::uint16_t kIPv4MoreFragments = 0x2000;
constexpr unsigned int kIPv4OffsetUnit = 8;
constexpr std::uint8_t kECNMask = 0x03;
constexpr std::size_t kIPv6HeaderSize = 40;
constexpr std::size_t kTCPMinimumHeader = 20;
constexpr std::size_t kUDPHeaderSize = 8;
constexpr std::size_t kICMPHeaderSize = 8;
constexpr std::size_t kIPv6AddressSize = 16;
constexpr std::size_t kICMPChecksum = 2;
constexpr std::size_t kTCPChecksum = 16;

constexpr std::size_t kQuotedWord = 4;
// Destination unreachable's code for a port.
constexpr std::uint8_t kICMPPortUnreachable = 3;
enum : std::uint8_t {
    kICMPUnreachable = 3, kICMPSourceQuench = 4, kICMPRedirect = 5, kICMPTimeExceeded = 11, kICMPParameterProblem = 12,
};

// An IPv6 extension header: the next header at 0 and, but in a fragment header, its length at 1 in units of
// 8 bytes beyond the first 8.
constexpr std::size_t kExtensionNextHeader = 0;
constexpr std::size_t kExtensionLength = 1;
constexpr std::size_t kExtensionUnit = 8;
// A fragment header: the offset in bytes (its low 3 bits are flags) at 2, the identification at 4.
constexpr std::size_t kFragmentHeaderSize = 8;
constexpr std::size_t kFragmentOffset = 2;
constexpr std::size_t kFragmentIdentification = 4;
constexpr std::uint16_t kFragmentOffsetMask = 0xFFF8;
// A routing header: its type at 2, the segments left at 3; types 0 and 2 then hold 4 reserved bytes and addresses.
constexpr std::size_t kRoutingType = 2;
constexpr std::size_t kRoutingSegmentsLeft = 3;
constexpr std::size_t kRoutingReserved = 4;
constexpr std::size_t kRoutingAddresses = 8;
constexpr std::uint8_t kRoutingTypeSource = 0;  // deprecated
constexpr std::uint8_t kRoutingTypeMobile = 2;

// IPv4 options: the type at 0 and, but in the one-byte EOL and NOP, the length at 1, counting both.
enum : std::uint8_t {
    kOptionEnd = 0, kOptionNop = 1, kOptionRecordRoute = 7, kOptionTimestamp = 68, kOptionLooseRoute = 131,
    kOptionStrictRoute = 137, kOptionRouterAlert = 148,
};
constexpr std::size_t kOptionLength = 1;
// A route option: the pointer at 2 (counting from 1, at the next slot to fill), the addresses from 3.
constexpr std::size_t kRoutePointer = 2;
constexpr std::size_t kRouteAddresses = 3;
constexpr std::size_t kRouteSmallest = 3;
// A timestamp option: the pointer at 2, the overflow count and the flag at 3, the entries from 4: time stamps
// alone, or each after the address of the host that took it.
constexpr std::size_t kTimestampPointer = 2;
constexpr std::size_t kTimestampFlags = 3;
constexpr std::size_t kTimestampEntries = 4;
constexpr std::uint8_t kTimestampsOnly = 0;
// A router alert: its value at 2, in an option of exactly 4 bytes.
constexpr std::size_t kRouterAlertSize = 4;
constexpr std::size_t kRouterAlertValue = 2;

// The IPv6 header: version, traffic class and flow label in the first word, payload length at 4, next header at 6,
// hop limit at 7, the addresses at 8 and 24.
constexpr std::size_t kIPv6PayloadLength = 4;
constexpr std::size_t kIPv6NextHeader = 6;
constexpr std::size_t kIPv6HopLimit = 7;
constexpr std::size_t kIPv6Source = 8;
constexpr std::size_t kIPv6Destination = 24;
constexpr std::uint32_t kIPv6FlowLabelMask = 0x000FFFFF;
constexpr unsigned int kIPv6TrafficClassShift = 20;

// Hop-by-hop and destination options: the type at 0, but in Pad1 the length of the value at 1.
enum : std::uint8_t { kIPv6OptionPad1 = 0, kIPv6OptionPadN = 1, kIPv6OptionRouterAlert = 5 };
constexpr std::size_t kIPv6OptionsStart = 2;
constexpr std::size_t kIPv6RouterAlertSize = 4;

// A segment routing header: beyond the common routing fields, the last entry at 4, flags at 5, a tag at 6 and the
// segments from 8, the final destination first.
constexpr std::uint8_t kRoutingTypeSegments = 4;
constexpr std::size_t kSegmentsLastEntry = 4;
constexpr std::size_t kSegmentsFlags = 5;
constexpr std::size_t kSegmentsTag = 6;

// The UDP header: the ports at 0 and 2, the length at 4, the checksum at 6.
constexpr std::size_t kUDPLength = 4;
// UDP and TCP both begin with the source and destination ports.
constexpr std::size_t kPortsSize = 4;
constexpr std::size_t kUDPChecksum = 6;

// ICMPv6 messages: the type at 0, then per type.
enum : std::uint8_t {
    kICMPv6EchoRequest = 128, kICMPv6EchoReply = 129, kMLDQuery = 130, kMLDReport = 131, kMLDDone = 132,
    kNeighborSolicitation = 135, kNeighborAdvertisement = 136, kRedirect = 137, kMLDv2Report = 143,
};
// Home agent discovery requests and mobile prefix solicitations carry an identifier at 4.
enum : std::uint8_t { kHomeAgentDiscoveryRequest = 144, kMobilePrefixSolicitation = 146 };
constexpr std::size_t kMobileIdentifier = 4;
enum : std::uint8_t { kICMPv6Unreachable = 1, kICMPv6TooBig = 2, kICMPv6TimeExceeded = 3, kICMPv6ParameterProblem = 4 };
// Errors: the MTU of a packet too big and the pointer of a parameter problem at 4, the quoted datagram from 8.
constexpr std::size_t kICMPv6MTU = 4;
constexpr std::size_t kICMPv6Pointer = 4;
enum : std::uint8_t { kUnreachableBeyondScope = 2, kUnreachablePort = 4 };
// Destination unreachable by code, the words before the quoted destination (tcpdump's prohibited has two spaces).
constexpr const char* kUnreachable6Texts[] = {
    "unreachable route", " unreachable prohibited", "beyond scope", "unreachable address", "unreachable port",
};
constexpr const char* kParameterProblems[] = {"erroneous", "next header", "option", "incomplete header chain"};
// The type, the code and the checksum.
constexpr std::size_t kICMPv6Minimum = 4;
constexpr std::size_t kICMPv6Identifier = 4;
constexpr std::size_t kICMPv6Sequence = 6;
// Neighbour solicitation and advertisement: the target at 8. A redirect: the target at 8, the destination at 24.
constexpr std::size_t kNeighborTarget = 8;
constexpr std::size_t kNeighborFlags = 4;
// The options of neighbour discovery: after the target of a solicitation or advertisement; each its type at 0, its
// length at 1 in units of 8 bytes.
constexpr std::size_t kNeighborOptions = 24;
// A router solicitation's options at 8. A router advertisement: the hop limit at 4, the flags (the preference in
// bits 3 and 4) at 5, the router lifetime at 6, the reachable time at 8, the retransmit timer at 12, options at 16.
// A redirect's options at 40.
enum : std::uint8_t { kRouterSolicitation = 133, kRouterAdvertisement = 134 };
constexpr std::size_t kRouterSolicitationOptions = 8;
constexpr std::size_t kAdvertisementHopLimit = 4;
constexpr std::size_t kAdvertisementFlags = 5;
constexpr unsigned int kPreferenceShift = 3;
constexpr std::size_t kRouterLifetime = 6;
constexpr std::size_t kReachableTime = 8;
constexpr std::size_t kRetransmitTimer = 12;
constexpr std::size_t kRouterAdvertisementOptions = 16;
constexpr std::size_t kRedirectOptions = 40;
constexpr const char* kRouterPreferences[] = {"medium", "high", "rsv", "low"};
// A prefix information option: the prefix length at 2, flags at 3, the valid and preferred lifetimes at 4 and 8
// (all ones: for ever), the prefix at 16.
constexpr std::uint8_t kPrefixInformation = 3;
constexpr std::size_t kPrefixLength = 2;
constexpr std::size_t kPrefixFlags = 3;
constexpr std::size_t kPrefixValidTime = 4;
constexpr std::size_t kPrefixPreferredTime = 8;
constexpr std::size_t kPrefix = 16;
constexpr std::size_t kPrefixOptionSize = 32;
constexpr std::uint32_t kInfiniteLifetime = 0xFFFFFFFF;
// An MLDv2 query: the S flag and the robustness at 24, the querier's interval code at 25. A group record: its type at
// 0, the auxiliary data's length (in words) at 1, the number of sources at 2, the group at 4, the sources from 20.
constexpr std::size_t kMLDv2QueryFlags = 24;
constexpr std::uint8_t kMLDv2SuppressFlag = 0x08;
constexpr std::uint8_t kMLDv2RobustnessMask = 0x07;
constexpr std::size_t kMLDv2QueryInterval = 25;
constexpr std::size_t kGroupRecordAuxiliary = 1;
constexpr std::size_t kGroupRecordSourceCount = 2;
constexpr std::size_t kGroupRecordAddress = 4;
constexpr std::size_t kGroupRecordSources = 20;
enum : std::uint8_t {
    kSourceLinkAddress = 1, kTargetLinkAddress = 2, kRedirectedHeader = 4, kMTUOption = 5, kRecursiveDNSServers = 25,
};
// A recursive DNS server option: its lifetime at 4, the servers' addresses from 8.
constexpr std::size_t kDNSServersLifetime = 4;
constexpr std::size_t kDNSServers = 8;
constexpr std::size_t kMTUValue = 4;
constexpr std::size_t kRedirectTarget = 8;
constexpr std::size_t kRedirectDestination = 24;
// MLD: the maximum response delay at 4, the group at 8; a message of exactly this size is version 1.
constexpr std::size_t kMLDMaximumDelay = 4;
constexpr std::size_t kMLDAddress = 8;
constexpr std::size_t kMLDv1Size = 24;
// An MLDv2 query: the group at 8, the number of sources at 26, the sources from 28.
constexpr std::size_t kMLDv2QueryMinimum = 28;
constexpr std::size_t kMLDv2QuerySources = 26;
// An MLDv2 report: the number of group records at 6.
constexpr std::size_t kMLDv2ReportMinimum = 8;
constexpr std::size_t kMLDv2ReportGroups = 6;

struct Name {
    unsigned int value;
    const char* text;
};

// The EtherTypes whose names tcpdump shows with -e, as it spells them.
constexpr Name kEtherTypeNames[] = {
    {0x0800, "IPv4"},        {0x0806, "ARP"},          {0x8035, "Reverse ARP"},   {0x8100, "802.1Q"},
    {0x86DD, "IPv6"},        {0x8808, "MAC control"},  {0x8809, "Slow Protocols"}, {0x8847, "MPLS unicast"},
    {0x8848, "MPLS multicast"}, {0x8863, "PPPoE D"},   {0x8864, "PPPoE S"},       {0x888E, "EAPOL"},
    {0x88A8, "802.1Q-QinQ"}, {0x88CC, "LLDP"},         {0x88E5, "802.1AE MACsec"}, {0x88F7, "PTP"},
    {0x8902, "CFM"},         {0x9000, "Loopback"},     {0x9100, "802.1Q-9100"},
};

constexpr Name kICMPNames[] = {
    {4, "source quench"},        {9, "router advertisement"},  {10, "router solicitation"},
    {14, "time stamp reply"},    {15, "information request"},  {16, "information reply"},
    {17, "address mask request"}, {18, "address mask reply"},
};

// Destination unreachable, by code: the text around the address of the datagram that could not be delivered.
constexpr const char* kUnreachableTexts[][2] = {
    {"net ", " unreachable"},
    {"host ", " unreachable"},
    {"", ""},  // protocol: built below
    {"", ""},  // port: built below
    {"", ""},  // need to fragment: built below
    {"", " unreachable - source route failed"},
    {"net ", " unreachable - unknown"},
    {"host ", " unreachable - unknown"},
    {"", " unreachable - source host isolated"},
    {"net ", " unreachable - admin prohibited"},
    {"host ", " unreachable - admin prohibited"},
    {"net ", " unreachable - tos prohibited"},
    {"host ", " unreachable - tos prohibited"},
    {"host ", " unreachable - admin prohibited filter"},
    {"host ", " unreachable - host precedence violation"},
    {"host ", " unreachable - precedence cutoff"},
};

constexpr Name kICMPv6Names[] = {
    {1, "destination unreachable"},     {2, "packet too big"},
    {3, "time exceeded in-transit"},    {4, "parameter problem"},
    {128, "echo request"},              {129, "echo reply"},
    {130, "multicast listener query"},  {131, "multicast listener report"},
    {132, "multicast listener done"},   {133, "router solicitation"},
    {134, "router advertisement"},      {135, "neighbor solicitation"},
    {136, "neighbor advertisement"},    {137, "redirect"},
    {141, "inverse neighbor solicitation"}, {142, "inverse neighbor advertisement"},
    {143, "multicast listener report v2"},
    {kHomeAgentDiscoveryRequest, "ha discovery request"}, {145, "ha discovery reply"},
    {kMobilePrefixSolicitation, "mobile router solicitation"}, {147, "mobile router advertisement"},

};

// RPL control messages: the code says which, its high bit a secured one. A DODAG information object: the instance
// at 4, the rank at 6, the grounded flag, mode of operation and preference at 8, the DTSN at 9, the DODAG at 12. A
// destination advertisement: the instance at 4, its flags at 5, its sequence at 7, the DODAG (when flagged) at 8. Its
// acknowledgement: the instance at 4, the flags at 5, the sequence at 6, the status at 7, the DODAG at 8.
constexpr std::uint8_t kRPLControl = 155;
enum : std::uint8_t { kRPLSolicitation = 0, kRPLInformation = 1, kRPLAdvertisement = 2, kRPLAcknowledgement = 3 };
constexpr std::uint8_t kRPLSecured = 0x80;
constexpr const char* kRPLMessageNames[] = {"DODAG Information Solicitation", "DODAG Information Object",
                                            "Destination Advertisement Object",
                                            "Destination Advertisement Object Ack"};
constexpr std::size_t kRPLInstance = 4;
constexpr std::size_t kRPLBody = 4;
constexpr std::size_t kRPLInformationSize = 24;
constexpr std::size_t kRPLRank = 6;
constexpr std::size_t kRPLInformationFlags = 8;
constexpr std::uint8_t kRPLGrounded = 0x80;
constexpr unsigned int kRPLModeShift = 3;
constexpr std::uint8_t kRPLModeMask = 0x07;
constexpr std::uint8_t kRPLPreferenceMask = 0x07;
constexpr std::size_t kRPLInformationSequence = 9;
constexpr std::size_t kRPLInformationDODAG = 12;
constexpr const char* kRPLModes[] = {"nonstoring", "storing", "nonstoring-multicast", "storing-multicast"};
constexpr std::size_t kRPLAdvertisementSize = 24;
constexpr std::size_t kRPLAdvertisementFlags = 5;
constexpr std::uint8_t kRPLAcknowledgementWanted = 0x80;
constexpr std::uint8_t kRPLAdvertisementDODAGPresent = 0x40;
constexpr std::size_t kRPLAdvertisementSequence = 7;
constexpr std::uint8_t kRPLAcknowledgementDODAGPresent = 0x80;
constexpr std::size_t kRPLAcknowledgementSequence = 6;
constexpr std::size_t kRPLAcknowledgementStatus = 7;
constexpr std::size_t kRPLDODAG = 8;
// The options of a DODAG information object and of destination advertisements and their acknowledgements, which
// -vv lists: each its type at 0 and, but in the one-byte Pad1, the length of its value at 1.
constexpr std::uint8_t kRPLOptionPad1 = 0;
constexpr std::size_t kRPLOptionHeader = 2;
constexpr Name kRPLOptionNames[] = {
    {1, "padN"},       {2, "metrics"},     {3, "routinginfo"}, {4, "config"},
    {5, "rpltarget"},  {6, "transitinfo"}, {8, "destprefix"},  {9, "rpltargetdesc"},
};

// Node information queries and replies: the code (the subject's kind in a query, the answer in a reply) at 1, the
// query type at 4, its flags at 6, a nonce at 8; a query's subject or a reply's data from 16. A reply's data: a time
// to live at 0 before each answer.
enum : std::uint8_t { kNodeInformationQuery = 139, kNodeInformationReply = 140 };
constexpr std::size_t kNodeInformationType = 4;
constexpr std::size_t kNodeInformationFlags = 6;
constexpr std::size_t kNodeInformationHeader = 16;
constexpr std::size_t kNodeInformationTimeToLive = 4;
enum : std::uint16_t { kNodeQueryNoop = 0, kNodeQuerySupported = 1, kNodeQueryName = 2, kNodeQueryAddresses = 3 };
constexpr const char* kNodeQueryTypes[] = {"noop", "supported qtypes", "DNS name", "node addresses"};
enum : std::uint8_t { kNodeSubjectIPv6 = 0, kNodeSubjectName = 1, kNodeSubjectIPv4 = 2 };
enum : std::uint8_t { kNodeReplySuccess = 0, kNodeReplyRefused = 1, kNodeReplyUnknown = 2 };
constexpr std::size_t kIPv4AddressSize = 4;
// The address flags of a node addresses query, in the order tcpdump lists them.
constexpr Name kNodeAddressFlagNames[] = {{0x40, "a"}, {0x20, "G"}, {0x10, "S"}, {0x08, "L"}, {0x04, "C"}, {0x02, "A"}};

// Router renumbering: the code at 1 (a command, a result, or a reset of the sequence number), the sequence number at
// 4, the segment number at 8, flags at 9, the maximum delay at 10, the body from 16. A command's first match-prefix
// part: its operation at 0, its length in units of 8 bytes at 1, the ordinal at 2, the match length at 3, the
// minimum and maximum lengths at 4 and 5, the prefix at 8, then its use-prefix parts.
constexpr std::uint8_t kRouterRenumbering = 138;
enum : std::uint8_t { kRenumberingCommand = 0, kRenumberingResult = 1, kRenumberingReset = 255 };
constexpr std::size_t kRenumberingSequence = 4;
constexpr std::size_t kRenumberingSegment = 8;
constexpr std::size_t kRenumberingFlags = 9;
constexpr std::size_t kRenumberingMaximumDelay = 10;
constexpr std::size_t kRenumberingHeader = 16;
constexpr std::size_t kMatchOperation = 0;
constexpr std::size_t kMatchLength = 1;
constexpr std::size_t kMatchOrdinal = 2;
constexpr std::size_t kMatchPrefixLength = 3;
constexpr std::size_t kMatchMinimum = 4;
constexpr std::size_t kMatchMaximum = 5;
constexpr std::size_t kMatchPrefix = 8;
constexpr std::size_t kMatchPartSize = 24;
constexpr std::size_t kMatchUnit = 8;
// A use-prefix part: the use and keep lengths at 0 and 1, the flag mask and flags for advertisements at 2 and 3,
// the valid and preferred lifetimes at 4 and 8, its own flags at 12, the prefix at 16.
constexpr std::size_t kUsePartSize = 32;
constexpr std::size_t kUseLength = 0;
constexpr std::size_t kUseKeepLength = 1;
constexpr std::size_t kUseFlagMask = 2;
constexpr std::size_t kUseAdvertisedFlags = 3;
constexpr std::size_t kUseValidTime = 4;
constexpr std::size_t kUsePreferredTime = 8;
constexpr std::size_t kUseFlags = 12;
constexpr std::size_t kUsePrefix = 16;
constexpr Name kUseFlagNames[] = {{0x80, "V"}, {0x40, "P"}};
constexpr const char* kMatchOperations[] = {nullptr, "add", "change", "setglobal"};
constexpr Name kRenumberingFlagNames[] = {{0x80, "T"}, {0x40, "R"}, {0x20, "A"}, {0x10, "S"}, {0x08, "P"}};

// Messages tcpdump names but shows in hex, as it shows those of unknown types.
constexpr Name kUndecodedICMPv6Names[] = {{200, "mtrace response"}, {201, "mtrace message"}};

// The protocols tcpdump -v names in an IPv4 header.
constexpr Name kIPProtocolNames[] = {
    {0, "Options"},     {1, "ICMP"},      {2, "IGMP"},       {4, "IPIP"},           {6, "TCP"},
    {8, "EGP"},         {9, "IGRP"},      {17, "UDP"},       {33, "DCCP"},          {41, "IPv6"},
    {43, "Routing"},    {44, "Fragment"}, {46, "RSVP"},      {47, "GRE"},           {50, "ESP"},
    {51, "AH"},         {55, "Mobile IP"}, {58, "ICMPv6"},   {62, "Mobile IP (old)"}, {88, "EIGRP"},
    {89, "OSPF"},       {103, "PIM"},     {108, "Compressed IP"}, {112, "VRRP"},   {113, "PGM"},
    {132, "SCTP"},      {135, "Mobility"},
};

constexpr Name kIPv4OptionNames[] = {
    {kOptionEnd, "EOL"},         {kOptionNop, "NOP"},          {kOptionRecordRoute, "RR"}, {kOptionTimestamp, "timestamp"},
    {130, "security"},           {kOptionLooseRoute, "LSRR"},  {kOptionStrictRoute, "SSRR"},
    {kOptionRouterAlert, "RA"},
};

constexpr Name kAdvertisementFlagNames[] = {{0x80, "managed"}, {0x40, "other stateful"}, {0x20, "home agent"},
                                           {0x02, "ipv6 only"}};
constexpr Name kPrefixFlagNames[] = {{0x80, "onlink"}, {0x40, "auto"}, {0x20, "router"}};
constexpr Name kGroupRecordNames[] = {{1, "is_in"}, {2, "is_ex"}, {3, "to_in"}, {4, "to_ex"}, {5, "allow"}, {6, "block"}};

constexpr Name kNeighborOptionNames[] = {
    {kPrefixInformation, "prefix info"}, {kRedirectedHeader, "redirected header"}, {kRecursiveDNSServers, "rdnss"},
    {kSourceLinkAddress, "source link-address"}, {kTargetLinkAddress, "destination link-address"}, {kMTUOption, "mtu"},
};

constexpr Name kTimestampFlagNames[] = {{0, "TSONLY"}, {1, "TS+ADDR"}, {3, "PRESPEC"}};
constexpr Name kNeighborFlagNames[] = {{0x80, "router"}, {0x40, "solicited"}, {0x20, "override"}};

// The fragment flags, in the order tcpdump -v lists them.
constexpr Name kIPv4FlagNames[] = {{0x2000, "+"}, {0x4000, "DF"}, {0x8000, "rsvd"}};

// The type of service's two congestion bits, as tcpdump -v appends them.
constexpr const char* kECNTexts[] = {"", ",ECT(1)", ",ECT(0)", ",CE"};

template <std::size_t N>
const char* nameOf(const Name (&names)[N], unsigned int value) {
    for (const Name& name : names) {
        if (name.value == value) return name.text;
    }
    return nullptr;
}

// The decimal digits of value at the end of text.
void appendNumber(std::string& text, unsigned long value) {
    char digits[sizeof "18446744073709551615"];
    char* const end = digits + sizeof digits;
    char* first = end;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    text.append(first, static_cast<std::size_t>(end - first));
}

std::string number(unsigned long value) {
    std::string text;
    appendNumber(text, value);
    return text;
}

std::string hex16(unsigned int value) {
    char text[sizeof "0xffff"];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

std::string hex(unsigned long value) {
    char text[sizeof "ffffffffffffffff"];
    std::snprintf(text, sizeof text, "%lx", value);
    return text;
}

// The 16-bit words of the first size bytes added up, a last odd byte as the high half of a word.
std::uint32_t wordSum(const WireView& bytes, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < size; at += 2) sum += at + 1 < size ? bytes.u16(at) : bytes.u8(at) << 8;
    return sum;
}

std::uint16_t folded(std::uint32_t sum) {
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

// The checksum that a message whose words (its own checksum among them) add up to sum should carry instead of
// carried; equal to carried when the message is intact.
std::uint16_t checksumShouldBe(std::uint32_t sum, std::uint16_t carried) {
    if (folded(sum) == 0xFFFF) return carried;
    return static_cast<std::uint16_t>(~folded(sum + (~carried & 0xFFFF)) & 0xFFFF);
}

// The checksum an IPv4 header of that many bytes should carry: the ones' complement of the ones' complement sum
// of its 16-bit words, the checksum field counted as 0.
std::uint16_t ipv4HeaderChecksum(const WireView& header, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        if (at != kIPv4Checksum) sum += header.u16(at);
    }
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::string hex4(unsigned int value) {
    char text[sizeof "ffff"];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

std::string macText(const WireView& view, std::size_t offset) {
    char text[sizeof "00:00:00:00:00:00"];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", view.u8(offset), view.u8(offset + 1),
                  view.u8(offset + 2), view.u8(offset + 3), view.u8(offset + 4), view.u8(offset + 5));
    return text;
}

std::string ipv4Text(const WireView& view, std::size_t offset) {
    std::string text;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i != 0) text += '.';
        appendNumber(text, view.u8(offset + i));
    }
    return text;
}

std::string ipv6Text(const WireView& view, std::size_t offset) {
    unsigned char address[16] = {};
    for (std::size_t i = 0; i < sizeof address; ++i) address[i] = view.u8(offset + i);
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, address, text, sizeof text) != nullptr ? text : "?";
}

std::string hexPadded(unsigned long value, int digits) {
    char text[sizeof "ffffffffffffffff"];
    std::snprintf(text, sizeof text, "%0*lx", digits, value);
    return text;
}

// " 198.18.5.5, 198.18.5.6": each address a comma after it once the pointer has passed its slot. Only the
// addresses that lie wholly inside the option are read.
std::string routeAddresses(const WireView& option, std::size_t size) {
    std::string text;
    if ((size - kRouteAddresses) % 4 != 0) text += " [bad length " + number(size) + "]";
    const unsigned int pointer = option.u8(kRoutePointer);
    if (pointer < kRouteAddresses + 1 || pointer > size + 1 || (pointer - kRouteAddresses - 1) % 4 != 0) {
        text += " [bad ptr " + number(pointer) + "]";
    }
    // Counted from 0, as the offsets are; a pointer of 0 then lies past every slot.
    const std::size_t next = static_cast<unsigned int>(pointer - 1u);
    for (std::size_t at = kRouteAddresses; at + 4 <= size; at += 4) {
        text += " " + ipv4Text(option, at);
        if (next > at) text += ",";
    }
    return text;
}

// " TS{TS+ADDR 1234@198.18.5.5 ^ }": the entries, "^" where the pointer stands, the hosts that found no room.
std::string timestamps(const WireView& option, std::size_t size) {
    const std::uint8_t flags = option.u8(kTimestampFlags);
    const std::uint8_t flag = flags & 0x0F;
    const std::size_t entry = flag == kTimestampsOnly ? 4 : 8;
    std::string text = " TS{";
    if ((size - kTimestampEntries) % entry != 0) text += "[bad length " + number(size) + "]";
    const unsigned int place = option.u8(kTimestampPointer);
    if (place < kTimestampEntries + 1 || place > size + 1) text += "[bad ptr " + number(place) + "]";
    const char* name = nameOf(kTimestampFlagNames, flag);
    text += name != nullptr ? std::string(name) : "[bad ts type " + number(flag) + "]";
    const std::size_t pointer = static_cast<unsigned int>(place - 1u);
    // Entries of a type not known are not shown.
    std::size_t at = name != nullptr ? kTimestampEntries : size + 1;
    for (; at + entry <= size; at += entry) {
        text += pointer == at ? " ^ " : " ";
        if (entry == 4) {
            text += number(option.u32(at)) + "@";
        } else {
            text += number(option.u32(at + 4)) + "@" + ipv4Text(option, at);
        }
    }
    if (pointer == at) text += " ^ ";
    const unsigned int overflow = flags >> 4;
    text += overflow != 0 ? " [" + number(overflow) + " hops not recorded]} " : std::string("}");
    return text;
}

// The last address of a loose or strict source route among the options, where the datagram is bound; empty when
// there is none.
WireView sourceRouteEnd(const WireView& options) {
    for (std::size_t at = 0; at < options.size();) {
        const std::uint8_t type = options.u8(at);
        if (type == kOptionEnd) break;
        if (type == kOptionNop) {
            ++at;
            continue;
        }
        const std::size_t size = options.u8(at + kOptionLength);
        if (size < 2 || !options.has(at, size)) break;
        const bool sourceRoute = type == kOptionLooseRoute || type == kOptionStrictRoute;
        if (sourceRoute && size >= kRouteAddresses + 4 && (size - kRouteAddresses) % 4 == 0) {
            return options.from(at + size - 4).first(4);
        }
        at += size;
    }
    return WireView();
}

// "NOP,RR 198.18.5.5,EOL": the options as tcpdump -v lists them; an option whose length does not fit ends the list.
std::string ipv4Options(const WireView& options) {
    std::string text;
    for (std::size_t at = 0; at < options.size();) {
        if (!text.empty()) text += ",";
        const std::uint8_t type = options.u8(at);
        const char* name = nameOf(kIPv4OptionNames, type);
        text += name != nullptr ? std::string(name) : "unknown " + number(type);
        if (type == kOptionEnd) break;
        if (type == kOptionNop) {
            ++at;
            continue;
        }
        const std::size_t size = options.u8(at + kOptionLength);
        if (size < 2 || !options.has(at, size)) {
            text += " [bad length " + number(size) + "]";
            break;
        }
        const WireView option = options.from(at).first(size);
        switch (type) {
            case kOptionRecordRoute:
            case kOptionLooseRoute:
            case kOptionStrictRoute:
                text += size < kRouteSmallest ? " [bad length " + number(size) + "]" : routeAddresses(option, size);
                break;
            case kOptionTimestamp:
                text += size < kTimestampEntries ? " [bad length " + number(size) + "]" : timestamps(option, size);
                break;
            case kOptionRouterAlert:
                // Longer ones are read for their value as well.
                if (size < kRouterAlertSize) {
                    text += " [bad length " + number(size) + "]";
                } else if (option.u16(kRouterAlertValue) != 0) {
                    text += " value " + number(option.u16(kRouterAlertValue));
                }
                break;
        }
        at += size;
    }
    return text;
}

// The decoder of one frame: each layer appends its part to the line.
class Decoder {
public:
    // line: where the line goes, after what it holds already.
    Decoder(const FrameSummary::Style& style, std::string& line) : style_(style), line_(line) {}

    FrameSummary::Layout run(const WireView& frame, std::size_t length) {
        if (!frame.has(0, kEthernetHeaderSize)) {
            line_ += " [|ether]";
            return layout_;
        }
        std::uint16_t type = frame.u16(kEtherTypeOffset);
        std::size_t offset = kEthernetHeaderSize;
        if (style_.linkHeader) linkHeader(frame, type, length);
        while ((type == kEtherTypeVLAN || type == kEtherTypeQinQ) && frame.has(offset, kVLANTagSize)) {
            const std::uint16_t tag = frame.u16(offset);
            type = frame.u16(offset + 2);
            offset += kVLANTagSize;
            if (!style_.linkHeader) continue;
            line() += "vlan " + number(tag & 0x0FFF) + ", p " + number(tag >> 13) + ((tag & 0x1000) ? ", DEI" : "") +
                      ", ";
            if (type > kLargest8023Length) line() += etherTypeText(type) + ", ";
        }
        layout_.linkHeaderLength = offset;
        const WireView payload = frame.from(offset);
        const std::size_t payloadLength = length > offset ? length - offset : 0;
        switch (type) {
            case kEtherTypeIPv4: ipv4(payload); break;
            case kEtherTypeIPv6: ipv6(payload); break;
            case kEtherTypeARP: arp(payload, payloadLength); break;
            default: undecoded(frame, type, length); break;
        }
        return layout_;
    }

private:
    std::string& line() { return line_; }

    std::string etherTypeText(std::uint16_t type) const {
        const char* name = nameOf(kEtherTypeNames, type);
        if (style_.quiet) return name != nullptr ? name : "Unknown Ethertype (" + hex16(type) + ")";
        return std::string("ethertype ") + (name != nullptr ? name : "Unknown") + " (" + hex16(type) + ")";
    }

    void addresses(const WireView& frame) {
        line() += macText(frame, kMACSize) + " > " + macText(frame, 0) + ", ";
    }

    void linkHeader(const WireView& frame, std::uint16_t type, std::size_t length) {
        addresses(frame);
        line() += (type <= kLargest8023Length ? std::string("802.3") : etherTypeText(type)) + ", length " +
                  number(type <= kLargest8023Length ? type : length) + ": ";
    }

    // What tcpdump does not decode either shows its addresses and type (-e showed them already) and then its bytes.
    void undecoded(const WireView& frame, std::uint16_t type, std::size_t length) {
        layout_.undecoded = true;
        if (style_.linkHeader) return;
        addresses(frame);
        line() += (type <= kLargest8023Length ? std::string("802.3") : etherTypeText(type)) + ", length " +
                  number(type <= kLargest8023Length ? type : length) + ": ";
    }

    void prefix(const char* name) {
        if (!style_.linkHeader) line() += name;
    }

    void ipv4(const WireView& ip) {
        prefix("IP ");
        if (!ip.has(0, kIPv4MinimumHeader)) {
            line() += " [|ip]";
            return;
        }
        const std::size_t headerLength = (ip.u8(0) & 0x0F) * 4u;
        if ((ip.u8(0) >> 4) != 4) {
            line() += "IP" + number(ip.u8(0) >> 4);
            return;
        }
        if (headerLength < kIPv4MinimumHeader) {
            line() += "bad-hlen " + number(headerLength);
            return;
        }
        const std::size_t total = ip.u16(2);
        if (total < headerLength) {
            line() += "bad-len " + number(total);
            return;
        }
        // tcpdump -v checks the transport's checksum only in a datagram that is not a fragment.
        ipv4Header_ = ip;
        finalDestination_ = sourceRouteEnd(ip.from(kIPv4MinimumHeader).first(headerLength - kIPv4MinimumHeader));
        if (finalDestination_.size() == 0) finalDestination_ = ip.from(16).first(4);
        unfragmented_ = (ip.u16(kIPv4Fragment) & (kIPv4MoreFragments | kIPv4OffsetMask)) == 0;
        if (style_.verbose) ipv4Fields(ip, headerLength);
        const std::size_t length = total - headerLength;
        const std::string source = ipv4Text(ip, 12);
        const std::string destination = ipv4Text(ip, 16);
        const std::uint8_t protocol = ip.u8(9);
        const WireView data = ip.from(headerLength).first(length);
        // A later fragment carries no transport header to decode.
        if ((ip.u16(6) & 0x1FFF) != 0) {
            line() += source + " > " + destination + ": ip-proto-" + number(protocol);
            return;
        }
        transport(protocol, data, length, source, destination, false, false);
    }

    // -v: "(tos 0x0, ttl 64, id 1, offset 0, flags [DF], proto UDP (17), length 32)" and a new, indented line.
    void ipv4Fields(const WireView& ip, std::size_t headerLength) {
        const std::uint8_t typeOfService = ip.u8(kIPv4TypeOfService);
        line() += "(tos 0x" + hex(typeOfService) + kECNTexts[typeOfService & kECNMask];
        const std::uint8_t timeToLive = ip.u8(kIPv4TimeToLive);
        if (timeToLive >= 1) line() += ", ttl " + number(timeToLive);
        const std::uint16_t fragment = ip.u16(kIPv4Fragment);
        std::string flags;
        for (const Name& flag : kIPv4FlagNames) {
            if ((fragment & flag.value) == 0) continue;
            if (!flags.empty()) flags += ", ";
            flags += flag.text;
        }
        const std::uint8_t protocol = ip.u8(kIPv4Protocol);
        const char* protocolName = nameOf(kIPProtocolNames, protocol);
        line() += ", id " + number(ip.u16(kIPv4Identification)) + ", offset " +
                  number((fragment & kIPv4OffsetMask) * kIPv4OffsetUnit) + ", flags [" +
                  (flags.empty() ? std::string("none") : flags) + "], proto " +
                  (protocolName != nullptr ? protocolName : "unknown") + " (" + number(protocol) + "), length " +
                  number(ip.u16(kIPv4TotalLength));
        if (headerLength > kIPv4MinimumHeader && ip.has(0, headerLength)) {
            line() += ", options (" + ipv4Options(ip.from(kIPv4MinimumHeader).first(headerLength - kIPv4MinimumHeader)) +
                      ")";
        }
        // tcpdump checks the sum only of a header captured whole.
        if (ip.has(0, headerLength)) {
            const std::uint16_t carried = ip.u16(kIPv4Checksum);
            const std::uint16_t expected = ipv4HeaderChecksum(ip, headerLength);
            if (carried != expected) line() += ", bad cksum " + hex(carried) + " (->" + hex(expected) + ")!";
        }
        line() += ")\n    ";
    }

    // -v checks the transport's checksum (UDP's over IPv4 only with -vv) over this pseudo header: the addresses (in
    // IPv6 the final destination's), the protocol and the length.
    std::uint32_t pseudoHeaderSum(std::uint8_t protocol, std::size_t length) const {
        const std::uint32_t common = protocol + static_cast<std::uint32_t>(length & 0xFFFF) +
                                     static_cast<std::uint32_t>(length >> 16);
        if (ipv4Header_.size() != 0) {
            return wordSum(ipv4Header_.from(12), 4) + wordSum(finalDestination_, 4) + common;
        }
        return wordSum(ipv6Header_.from(kIPv6Source), kIPv6AddressSize) +
               wordSum(finalDestination_, kIPv6AddressSize) + common;
    }

    bool checksLayer4() const {
        return style_.verbose > 0 && unfragmented_ && (ipv4Header_.size() != 0 || ipv6Header_.size() != 0);
    }

    // "[udp sum ok] ", or what the checksum should be; over IPv4 a sum of 0 says the sender computed none.
    std::string udpChecksum(const WireView& datagram, std::size_t udpLength) const {
        const std::uint16_t carried = datagram.u16(kUDPChecksum);
        if (ipv4Header_.size() != 0 && carried == 0) return "[no cksum] ";
        if (!datagram.has(0, udpLength)) return "";
        const std::uint16_t expected =
            checksumShouldBe(pseudoHeaderSum(kProtocolUDP, udpLength) + wordSum(datagram, udpLength), carried);
        if (expected == carried) return "[udp sum ok] ";
        return "[bad udp cksum 0x" + hex4(carried) + " -> 0x" + hex4(expected) + "!] ";
    }

    bool checksUDP() const { return checksLayer4() && (ipv6Header_.size() != 0 || style_.verbose >= 2); }

    void ipv6(const WireView& ip) {
        ipv4Header_ = WireView();
        // tcpdump names no IPv6 datagram whose header the capture cut.
        if (!ip.has(0, kIPv6HeaderSize)) {
            line() += " [|ip6]";
            return;
        }
        prefix("IP6 ");
        ipv6Header_ = ip;
        finalDestination_ = ip.from(kIPv6Destination).first(kIPv6AddressSize);
        unfragmented_ = true;
        if (style_.verbose) ipv6Fields(ip);
        const std::size_t payloadLength = ip.u16(4);
        const std::string source = ipv6Text(ip, 8);
        const std::string destination = ipv6Text(ip, 24);
        std::uint8_t next = ip.u8(6);
        // tcpdump names the addresses first unless TCP or UDP, which name them with their ports, follow at once.
        bool addressesShown = next != kProtocolTCP && next != kProtocolUDP;
        if (addressesShown) line() += source + " > " + destination + ": ";
        WireView rest = ip.from(kIPv6HeaderSize).first(payloadLength);
        std::size_t length = payloadLength;
        for (bool first = true;; first = false) {
            std::size_t advance = 0;
            if (next == kHopByHopOptions && !first) {
                line() += "[The Hop-by-Hop Options header don't follow the IPv6 header] (invalid)";
                return;
            }
            switch (next) {
                case kHopByHopOptions: advance = optionsHeader(rest, "HBH ", " [|hbhopt]"); break;
                case kDestinationOptions: advance = optionsHeader(rest, "DSTOPT ", " [|dstopt]"); break;
                case kRoutingHeader: advance = routingHeader(rest); break;
                case kFragmentHeader: advance = fragmentHeader(rest, length); break;
                default:
                    transport(next, rest, length, source, destination, true, addressesShown);
                    return;
            }
            if (advance == 0) return;
            if (length < advance) {
                line() += " [|ip6]";
                return;
            }
            next = rest.u8(kExtensionNextHeader);
            rest = rest.from(advance);
            // tcpdump stops without a mark where the capture ends right after a header, unless nothing was to follow.
            if (rest.size() == 0) {
                if (next == kNoNextHeader) line() += "no next header";
                return;
            }
            length -= advance;
            addressesShown = true;
        }
    }

    // -v: "(flowlabel 0x12345, hlim 64, next-header UDP (17) payload length: 12) ".
    void ipv6Fields(const WireView& ip) {
        const std::uint32_t first = ip.u32(0);
        const unsigned int trafficClass = (first >> kIPv6TrafficClassShift) & 0xFF;
        const std::uint32_t flowLabel = first & kIPv6FlowLabelMask;
        line() += "(";
        if (trafficClass != 0) line() += "class 0x" + hexPadded(trafficClass, 2) + ", ";
        if (flowLabel != 0) line() += "flowlabel 0x" + hexPadded(flowLabel, 5) + ", ";
        const std::uint8_t next = ip.u8(kIPv6NextHeader);
        const char* name = nameOf(kIPProtocolNames, next);
        line() += "hlim " + number(ip.u8(kIPv6HopLimit)) + ", next-header " + (name != nullptr ? name : "unknown") +
                  " (" + number(next) + ") payload length: " + number(ip.u16(kIPv6PayloadLength)) + ") ";
    }

    // Hop-by-hop and destination options: tcpdump -n names them, and shows the options only with -v; it looks into
    // hop-by-hop options always, and stops at bad ones.
    std::size_t optionsHeader(const WireView& header, const char* name, const char* truncated) {
        const std::size_t size = (header.u8(kExtensionLength) + 1u) * kExtensionUnit;
        if (!header.has(0, size)) {
            line() += truncated;
            return 0;
        }
        line() += name;
        const bool shown = style_.verbose > 0;
        const bool hopByHop = truncated[3] == 'h';
        if ((shown || hopByHop) &&
            !ipv6Options(header.from(kIPv6OptionsStart).first(size - kIPv6OptionsStart), shown)) {
            line() += truncated;
            return 0;
        }
        return size;
    }

    // "(rtalert: 0x0000) (padn) ": each option of a hop-by-hop or destination options header when shown, else only
    // what makes one bad. False when one is bad.
    bool ipv6Options(const WireView& options, bool shown) {
        for (std::size_t at = 0; at < options.size();) {
            const std::uint8_t type = options.u8(at);
            if (type == kIPv6OptionPad1) {
                if (shown) line() += "(pad1)";
                ++at;
                continue;
            }
            const std::size_t size = 2u + options.u8(at + 1);
            if (!options.has(at, 2) || !options.has(at, size)) return false;
            switch (type) {
                case kIPv6OptionPadN:
                    if (shown) line() += "(padn)";
                    break;
                case kIPv6OptionRouterAlert:
                    if (size != kIPv6RouterAlertSize) {
                        line() += "(rtalert: invalid len " + number(size - 2) + ")";
                        return false;
                    }
                    if (shown) line() += "(rtalert: 0x" + hex4(options.u16(at + 2)) + ") ";
                    break;
                default:
                    if (shown) line() += "(opt_type 0x" + hexPadded(type, 2) + ": len=" + number(size - 2) + ")";
                    break;
            }
            at += size;
        }
        if (shown) line() += " ";
        return true;
    }

    // Each field as far as the capture holds it, then the mark.
    std::size_t routingHeader(const WireView& header) {
        if (!header.has(0, kRoutingType)) {
            line() += "[|rt6]";
            return 0;
        }
        const unsigned int units = header.u8(kExtensionLength);
        line() += "RT6 (len=" + number(units);
        if (!header.has(kRoutingType, 1)) return cutRoutingHeader();
        const std::uint8_t type = header.u8(kRoutingType);
        line() += ", type=" + number(type);
        if (type == kRoutingTypeSource) line() += " [Deprecated]";
        if (!header.has(kRoutingSegmentsLeft, 1)) return cutRoutingHeader();
        line() += ", segleft=" + number(header.u8(kRoutingSegmentsLeft));
        if (type != kRoutingTypeSource && type != kRoutingTypeMobile && type != kRoutingTypeSegments) {
            line() += " (unknown type) (invalid)";
            return 0;
        }
        if (!header.has(0, kRoutingAddresses)) return cutRoutingHeader();
        if (type == kRoutingTypeSegments) {
            line() += ", last-entry=" + number(header.u8(kSegmentsLastEntry));
            const std::uint8_t flags = header.u8(kSegmentsFlags);
            if (flags != 0 || style_.verbose) line() += ", flags=0x" + hex(flags);
            line() += ", tag=" + hex(header.u16(kSegmentsTag));
        } else {
            const std::uint32_t reserved = header.u32(kRoutingReserved);
            if (reserved != 0 || style_.verbose) line() += ", rsv=0x" + hex(reserved);
        }
        if (units % 2 == 1) {
            line() += " (invalid length " + number(units) + ") (invalid)";
            return 0;
        }
        const std::size_t addresses = units / 2;
        for (std::size_t i = 0; i < addresses; ++i) {
            const std::size_t at = kRoutingAddresses + i * kIPv6AddressSize;
            if (!header.has(at, kIPv6AddressSize)) {
                line() += " [|rt6]";
                return 0;
            }
            line() += ", [" + number(i) + "]" + ipv6Text(header, at);
        }
        // The transport's checksum is over the final destination: a segment list holds it first, the older types last.
        if (addresses > 0) {
            const std::size_t final = type == kRoutingTypeSegments ? 0 : addresses - 1;
            finalDestination_ = header.from(kRoutingAddresses + final * kIPv6AddressSize).first(kIPv6AddressSize);
        }
        line() += ") ";
        return (units + 1u) * kExtensionUnit;
    }

    std::size_t cutRoutingHeader() {
        line() += " [|rt6]";
        return 0;
    }

    // "frag (offset|bytes)"; a later fragment holds no header to decode, and ends the line. A fragment header has
    // kFragmentHeaderSize bytes, but tcpdump -n reads only its offset.
    std::size_t fragmentHeader(const WireView& header, std::size_t length) {
        if (!header.has(0, kFragmentOffset + 2)) {
            line() += " [|frag]";
            return 0;
        }
        const unsigned int offset = header.u16(kFragmentOffset) & kFragmentOffsetMask;
        unfragmented_ = false;
        line() += "frag (";
        if (style_.verbose) line() += "0x" + hexPadded(header.u32(kFragmentIdentification), 8) + ":";
        line() += number(offset) + "|" +
                  number(length > kFragmentHeaderSize ? length - kFragmentHeaderSize : 0) + ")";
        if (offset != 0) return 0;
        line() += " ";
        return kFragmentHeaderSize;
    }

    // addressesShown: an IPv6 line named them before its extension headers.
    void transport(std::uint8_t protocol, const WireView& data, std::size_t length, const std::string& source,
                   const std::string& destination, bool version6, bool addressesShown) {
        const std::string addresses = addressesShown ? std::string() : source + " > " + destination + ": ";
        switch (protocol) {
            case kProtocolTCP:
                tcp(data, length, {source, destination, addressesShown});
                return;
            case kProtocolUDP:
                udp(data, length, {source, destination, addressesShown});
                return;
            case kProtocolICMP:
                if (!version6) {
                    line() += addresses;
                    icmp(data, length);
                    return;
                }
                break;
            case kProtocolICMPv6:
                if (version6) {
                    line() += addresses;
                    icmpv6(data, length);
                    return;
                }
                break;
            case kNoNextHeader:
                if (version6) {
                    line() += addresses + "no next header";
                    return;
                }
                break;
        }
        line() += addresses + " ip-proto-" + number(protocol) + " " +
                  number(length);
    }

    // An address and port as "198.18.0.1.53", or the port alone when the line named the address already.
    static void appendEndpoint(std::string& text, const std::string& address, unsigned int port) {
        if (!address.empty()) {
            text += address;
            text += '.';
        }
        appendNumber(text, port);
    }

    // The addresses of the datagram a transport header travels in. After extension headers, which followed the
    // addresses on the line, TCP and UDP name only their ports.
    struct Endpoints {
        const std::string& source;
        const std::string& destination;
        bool portsOnly;
    };

    // "198.18.0.1.40000 > 198.18.0.2.7777: ".
    void ports(const WireView& header, const Endpoints& endpoints) {
        static const std::string none;
        appendEndpoint(line(), endpoints.portsOnly ? none : endpoints.source, header.u16(0));
        line() += " > ";
        appendEndpoint(line(), endpoints.portsOnly ? none : endpoints.destination, header.u16(2));
        line() += ": ";
    }

    // "198.18.0.1 > 198.18.0.2:".
    void addressesOf(const Endpoints& endpoints) {
        line() += endpoints.source;
        line() += " > ";
        line() += endpoints.destination;
        line() += ':';
    }

    // ", name value", as most fields show.
    void field(const char* name, unsigned long value) {
        line() += name;
        appendNumber(line(), value);
    }

    // A transport header the capture cut: its ports where they came, then the mark. Without the ports TCP names the
    // addresses even after extension headers, and UDP sets its mark a blank further off, or alone after them.
    void cutTransport(const WireView& header, const Endpoints& endpoints, bool isUDP) {
        const char* const mark = isUDP ? " [|udp]" : " [|tcp]";
        if (header.has(0, kPortsSize)) {
            ports(header, endpoints);
        } else if (!(isUDP && endpoints.portsOnly)) {
            addressesOf(endpoints);
            if (isUDP) line() += ' ';
        }
        line() += mark;
    }

    // length: what the IP header leaves for the datagram.
    void udp(const WireView& datagram, std::size_t length, const Endpoints& endpoints) {
        if (!datagram.has(0, kPortsSize) || (!datagram.has(0, kUDPHeaderSize) && length >= kUDPHeaderSize)) {
            cutTransport(datagram, endpoints, true);
            return;
        }
        ports(datagram, endpoints);
        // Ports but less than a header, in a datagram no longer than that.
        if (length < kUDPHeaderSize) {
            field("truncated-udp ", length);
            return;
        }
        const std::size_t udpLength = datagram.u16(kUDPLength);
        if (udpLength < kUDPHeaderSize) {
            line() += "UDP, bad length " + number(udpLength);
            return;
        }
        // A datagram longer than the IP datagram holding it is checked over what it holds.
        const bool tooLong = unfragmented_ && udpLength > length && length >= kUDPHeaderSize;
        if (checksUDP()) line() += udpChecksum(datagram, tooLong ? length : udpLength);
        if (tooLong) {
            line() += "UDP, bad length " + number(udpLength - kUDPHeaderSize) + " > " + number(length - kUDPHeaderSize);
            return;
        }
        field("UDP, length ", udpLength - kUDPHeaderSize);
    }

    void tcp(const WireView& segment, std::size_t length, const Endpoints& endpoints) {
        if (!segment.has(0, kTCPMinimumHeader)) {
            cutTransport(segment, endpoints, false);
            return;
        }
        ports(segment, endpoints);
        const std::size_t headerLength = (segment.u8(12) >> 4) * 4u;
        if (headerLength < kTCPMinimumHeader) {
            line() += " tcp " + number(length > headerLength ? length - headerLength : 0) + " [bad hdr length " +
                      number(headerLength) + " - too short, < " + number(kTCPMinimumHeader) + "]";
            return;
        }
        if (style_.quiet) {
            line() += "tcp " + number(length > headerLength ? length - headerLength : 0);
            return;
        }
        const std::uint8_t flags = segment.u8(13);
        line() += "Flags [";
        appendTCPFlags(line(), flags);
        line() += "]";
        if (headerLength > length) {
            line() += " [bad hdr length " + number(headerLength) + " - too long, > " + number(length) + "]";
            return;
        }
        if (checksLayer4() && segment.has(0, length)) {
            const std::uint16_t carried = segment.u16(kTCPChecksum);
            const std::uint16_t expected =
                checksumShouldBe(pseudoHeaderSum(kProtocolTCP, length) + wordSum(segment, length), carried);
            line() += ", cksum 0x" + hex4(carried) +
                      (expected == carried ? std::string(" (correct)") : " (incorrect -> 0x" + hex4(expected) + ")");
        }
        const std::size_t data = length - headerLength;
        const std::uint32_t sequence = segment.u32(4);
        // -vv shows the sequence number of every segment.
        if (data > 0 || (flags & (kSYN | kFIN | kRST)) != 0 || style_.verbose >= 2) {
            field(", seq ", sequence);
            if (data > 0) field(":", static_cast<std::uint32_t>(sequence + data));
        }
        if (flags & kACK) field(", ack ", segment.u32(8));
        field(", win ", segment.u16(14));
        if (flags & kURG) field(", urg ", segment.u16(18));
        if (headerLength > kTCPMinimumHeader) {
            line() += ", options [";
            appendTCPOptions(line(), segment.from(kTCPMinimumHeader).first(headerLength - kTCPMinimumHeader));
            line() += "]";
        }
        field(", length ", data);
    }

    static constexpr std::uint8_t kFIN = 0x01, kSYN = 0x02, kRST = 0x04, kPSH = 0x08, kACK = 0x10, kURG = 0x20,
                                  kECE = 0x40, kCWR = 0x80;

    static void appendTCPFlags(std::string& text, std::uint8_t flags) {
        static const struct {
            std::uint8_t bit;
            char letter;
        } kLetters[] = {{kFIN, 'F'}, {kSYN, 'S'}, {kRST, 'R'}, {kPSH, 'P'},
                        {kACK, '.'}, {kURG, 'U'}, {kECE, 'E'}, {kCWR, 'W'}};
        if (flags == 0) {
            text += "none";
            return;
        }
        for (const auto& letter : kLetters) {
            if (flags & letter.bit) text += letter.letter;
        }
    }

    static void appendTCPOptions(std::string& text, const WireView& options) {
        enum : std::uint8_t { kEnd = 0, kNop = 1, kMSS = 2, kWindowScale = 3, kSACKPermitted = 4, kSACK = 5,
                              kTimestamp = 8 };
        for (std::size_t at = 0; at < options.size();) {
            if (at != 0) text += ',';
            const std::uint8_t kind = options.u8(at);
            if (kind == kEnd) {
                text += "eol";
                return;
            }
            if (kind == kNop) {
                text += "nop";
                ++at;
                continue;
            }
            const std::size_t size = options.u8(at + 1);
            if (size < 2 || !options.has(at, size)) {
                text += "[bad opt]";
                return;
            }
            const WireView value = options.from(at + 2).first(size - 2);
            switch (kind) {
                case kMSS:
                    text += "mss ";
                    appendNumber(text, value.u16(0));
                    break;
                case kWindowScale:
                    text += "wscale ";
                    appendNumber(text, value.u8(0));
                    break;
                case kSACKPermitted: text += "sackOK"; break;
                case kSACK:
                    text += "sack ";
                    appendNumber(text, value.size() / 8);
                    text += ' ';
                    for (std::size_t block = 0; block + 8 <= value.size(); block += 8) {
                        text += '{';
                        appendNumber(text, value.u32(block));
                        text += ':';
                        appendNumber(text, value.u32(block + 4));
                        text += '}';
                    }
                    break;
                case kTimestamp:
                    text += "TS val ";
                    appendNumber(text, value.u32(0));
                    text += " ecr ";
                    appendNumber(text, value.u32(4));
                    break;
                default:
                    text += "unknown-";
                    appendNumber(text, kind);
                    break;
            }
            at += size;
        }
    }

    void icmp(const WireView& message, std::size_t length) {
        line() += "ICMP ";
        if (!message.has(0, kICMPHeaderSize)) {
            line() += "[|icmp]";
            return;
        }
        const std::uint8_t type = message.u8(0);
        const std::uint8_t code = message.u8(1);
        const WireView inner = message.from(kICMPHeaderSize);
        // These name what they quote: without the quoted header tcpdump gives up on the message, name and all.
        const bool quotesNeeded = type == kICMPUnreachable || type == kICMPRedirect || type == kICMPTimeExceeded;
        // A port unreachable names the quoted destination port as well.
        const std::size_t quotedPorts = (inner.u8(0) & 0x0F) * 4u;
        const bool portsNeeded = type == kICMPUnreachable && code == kICMPPortUnreachable;
        if ((quotesNeeded && !inner.has(0, kIPv4MinimumHeader)) || (portsNeeded && !inner.has(quotedPorts, kPortsSize))) {
            line().resize(line().size() - (sizeof "ICMP " - 1));
            line() += " [|icmp]";
            return;
        }
        switch (type) {
            case 0:
            case 8:
                line() += std::string(type == 8 ? "echo request" : "echo reply") + ", id " + number(message.u16(4)) +
                          ", seq " + number(message.u16(6));
                break;
            case 3: line() += unreachable(code, message, inner); break;
            case 5: {
                static const char* const kRedirects[] = {"redirect ", "redirect ", "redirect-tos ", "redirect-tos "};
                const std::string to = code < 4 ? (code % 2 == 0 ? " to net " : " to host ") : " to ";
                line() += (code < 4 ? kRedirects[code] : "redirect-#" + number(code) + " ") + ipv4Text(inner, 16) + to +
                          ipv4Text(message, 4);
                break;
            }
            case 11:
                line() += code == 0 ? "time exceeded in-transit"
                                    : code == 1 ? "ip reassembly time exceeded" : "time exceeded-#" + number(code);
                break;
            case 12:
                line() += code == 0 ? "parameter problem - octet " + number(message.u8(4))
                                    : "parameter problem - code " + number(code);
                break;
            case 13:
                line() += "time stamp query id " + number(message.u16(4)) + " seq " + number(message.u16(6));
                break;
            default: {
                const char* name = nameOf(kICMPNames, type);
                line() += name != nullptr ? std::string(name) : "type-#" + number(type);
                break;
            }
        }
        line() += ", length " + number(length);
        if (!style_.verbose) return;
        if (unfragmented_ && message.has(0, length)) {
            const std::uint16_t carried = message.u16(kICMPChecksum);
            const std::uint16_t expected = checksumShouldBe(wordSum(message, length), carried);
            if (expected != carried) line() += " (wrong icmp cksum " + hex(carried) + " (->" + hex(expected) + ")!)";
        }
        // An error quotes the datagram it is about, which -v shows on lines of its own.
        if (isICMPError(type)) {
            line() += "\n\t";
            // Below a word of the quote tcpdump gives up on it.
            if (inner.has(0, kQuotedWord)) {
                ipv4(inner);
            } else {
                line() += " [|icmp]";
            }
        }
    }

    static bool isICMPError(std::uint8_t type) {
        return type == kICMPUnreachable || type == kICMPSourceQuench || type == kICMPRedirect ||
               type == kICMPTimeExceeded || type == kICMPParameterProblem;
    }

    // The datagram inside: an IPv4 header, and the ports of its transport header.
    static std::string unreachable(std::uint8_t code, const WireView& message, const WireView& inner) {
        const std::string to = ipv4Text(inner, 16);
        const std::uint8_t protocol = inner.u8(9);
        switch (code) {
            case 2: return to + " protocol " + number(protocol) + " unreachable";
            case 3: {
                const std::size_t headerLength = (inner.u8(0) & 0x0F) * 4u;
                const std::string port = number(inner.u16(headerLength + 2));
                if (protocol == kProtocolTCP) return to + " tcp port " + port + " unreachable";
                if (protocol == kProtocolUDP) return to + " udp port " + port + " unreachable";
                return to + " protocol " + number(protocol) + " port " + port + " unreachable";
            }
            case 4: {
                const unsigned int mtu = message.u16(6);
                return to + " unreachable - need to frag" + (mtu != 0 ? " (mtu " + number(mtu) + ")" : "");
            }
        }
        if (code < sizeof kUnreachableTexts / sizeof kUnreachableTexts[0]) {
            return kUnreachableTexts[code][0] + to + kUnreachableTexts[code][1];
        }
        return to + " unreachable - #" + number(code);
    }

    void icmpv6(const WireView& message, std::size_t length) {
        // A message cut before its checksum: -v shows the mark alone.
        if (style_.verbose && !message.has(0, kICMPv6Minimum)) {
            line() += " [|icmp6]";
            return;
        }
        if (checksLayer4() && message.has(0, length)) line() += icmpv6Checksum(message, length);
        line() += "ICMP6, ";
        const std::uint8_t type = message.u8(0);
        if (message.has(0, 1) && decodesCutMessage(type)) {
            if (type == kRPLControl) rplControl(message, length);
            if (type == kRouterRenumbering) routerRenumbering(message, length);
            if (type == kNodeInformationQuery || type == kNodeInformationReply) {
                nodeInformation(message.first(length), length);
            }
            return;
        }
        if (!message.has(0, kICMPv6Minimum)) {
            line() += "[|icmp6]";
            return;
        }
        const char* name = nameOf(kICMPv6Names, type);
        if (name == nullptr) {
            // tcpdump shows what it cannot decode in hex, below -vv.
            const char* undecoded = nameOf(kUndecodedICMPv6Names, type);
            line() += (undecoded != nullptr ? std::string(undecoded) : "unknown icmp6 type (" + number(type) + ")") +
                      ", length " + number(length);
            if (style_.verbose < 2) {
                const WireView bytes = message.first(length);
                HexDump::append(line(), bytes.data(), bytes.size(), false);
            }
            return;
        }
        line() += name;
        // -v names the length of neighbour discovery at once, and of nothing else.
        const std::size_t options = neighborOptionsAt(type);
        if (style_.verbose && options != 0) line() += ", length " + number(length);
        if (!icmpv6Details(type, message, length)) {
            line() += " [|icmp6]";
            return;
        }
        if (style_.verbose && options != 0) {
            if (type == kNeighborAdvertisement) {
                line() += ", Flags [" + flagNames(kNeighborFlagNames, message.u8(kNeighborFlags)) + "]";
            }
            if (type == kRouterAdvertisement && !routerAdvertisement(message)) {
                line() += " [|icmp6]";
                return;
            }
            if (!neighborOptions(message.from(options).first(length > options ? length - options : 0))) {
                line() += " [|icmp6]";
                return;
            }
        }
        if (!style_.verbose && !lengthWithheld_) line() += ", length " + number(length);
    }

    // "router renumbering, command, seq=5 match(add,2001:db8:1::/64)"; -v adds the flags, segment and delay, and the
    // match's ordinal and lengths.
    void routerRenumbering(const WireView& message, std::size_t length) {
        line() += "router renumbering";
        if (!message.has(0, kRenumberingHeader)) {
            line() += " [|icmp6]";
            if (!style_.verbose && message.has(1, 1)) field(", length ", length);
            return;
        }
        const std::uint8_t code = message.u8(1);
        switch (code) {
            case kRenumberingCommand: line() += ", command"; break;
            case kRenumberingResult: line() += ", result"; break;
            case kRenumberingReset: line() += ", sequence number reset"; break;
            default: field(", code-#", code);
        }
        field(", seq=", message.u32(kRenumberingSequence));
        if (style_.verbose) {
            line() += '[';
            const std::uint8_t flags = message.u8(kRenumberingFlags);
            if (flags != 0) {
                for (const Name& name : kRenumberingFlagNames) {
                    if ((flags & name.value) != 0) line() += name.text;
                }
                line() += ',';
            }
            field("seg=", message.u8(kRenumberingSegment));
            field(",maxdelay=", message.u16(kRenumberingMaximumDelay));
            line() += ']';
        }
        if (code == kRenumberingCommand && !matchPrefix(message.from(kRenumberingHeader).first(length))) {
            line() += " [|icmp6]";
        }
        if (!style_.verbose) field(", length ", length);
    }

    // The command's first match-prefix part, with the use-prefix parts it holds; false where the capture or the
    // part's own length cut one.
    bool matchPrefix(const WireView& match) {
        if (!match.has(0, kMatchPartSize)) return false;
        const unsigned int operation = match.u8(kMatchOperation);
        line() += style_.verbose >= 2 ? "\n\tmatch(" : " match(";
        if (operation != 0 && operation < std::size(kMatchOperations)) {
            line() += kMatchOperations[operation];
        } else {
            field("#", operation);
        }
        if (style_.verbose) {
            field(",ord=", match.u8(kMatchOrdinal));
            field(",min=", match.u8(kMatchMinimum));
            field(",max=", match.u8(kMatchMaximum));
        }
        line() += "," + ipv6Text(match, kMatchPrefix);
        field("/", match.u8(kMatchPrefixLength));
        line() += ')';
        const WireView part = match.first(match.u8(kMatchLength) * kMatchUnit);
        for (std::size_t at = kMatchPartSize; at < part.size(); at += kUsePartSize) {
            if (!part.has(at, kUsePartSize)) return false;
            usePrefix(part.from(at));
        }
        return true;
    }

    // " use(V,2001:db8:2::/48/64)": the prefix, its use length and keep length.
    void usePrefix(const WireView& use) {
        line() += style_.verbose >= 2 ? "\n\tuse(" : " use(";
        const std::uint8_t flags = use.u8(kUseFlags);
        for (const Name& name : kUseFlagNames) {
            if ((flags & name.value) != 0) line() += name.text;
        }
        if (style_.verbose) {
            line() += ",mask=0x" + hex(use.u8(kUseFlagMask)) + ",raflags=0x" + hex(use.u8(kUseAdvertisedFlags));
            field(",vltime=", use.u32(kUseValidTime));
            field(",pltime=", use.u32(kUsePreferredTime));
        }
        line() += "," + ipv6Text(use, kUsePrefix);
        field("/", use.u8(kUseLength));
        field("/", use.u8(kUseKeepLength));
        line() += ')';
    }

    // The messages whose decoders read what a capture cut before the checksum holds.
    static bool decodesCutMessage(std::uint8_t type) {
        return type == kRPLControl || type == kRouterRenumbering || type == kNodeInformationQuery ||
               type == kNodeInformationReply;
    }

    // "who-are-you request node information query (DNS name, subject=2001:db8::5)".
    void nodeInformation(const WireView& message, std::size_t length) {
        const bool query = message.u8(0) == kNodeInformationQuery;
        const bool hasCode = message.has(1, 1);
        line() += query ? (hasCode ? "who-are-you request node information query" : "who-are-you request")
                        : "who-are-you reply";
        // A message cut in its header still shows its length, once its code came; one cut in its data does not.
        if (!message.has(0, kNodeInformationHeader)) {
            line() += " [|icmp6]";
            if (!style_.verbose && hasCode) field(", length ", length);
            return;
        }
        const bool whole = query ? nodeQuery(message, length) : nodeReply(message);
        if (!whole) {
            line() += " [|icmp6]";
            return;
        }
        if (!style_.verbose) field(", length ", length);
    }

    static const char* nodeQueryType(unsigned int type) {
        return type < std::size(kNodeQueryTypes) ? kNodeQueryTypes[type] : "unknown";
    }

    bool nodeQuery(const WireView& message, std::size_t length) {
        const unsigned int type = message.u16(kNodeInformationType);
        const WireView subject = message.from(kNodeInformationHeader);
        const std::size_t subjectLength = length - kNodeInformationHeader;
        line() += " (";
        line() += nodeQueryType(type);
        if (type == kNodeQueryAddresses && message.u16(kNodeInformationFlags) != 0) {
            line() += " [";
            const std::uint8_t flags = message.u8(kNodeInformationFlags + 1);
            for (const Name& name : kNodeAddressFlagNames) {
                if ((flags & name.value) != 0) line() += name.text;
            }
            line() += ']';
        }
        if (type == kNodeQueryNoop || type == kNodeQuerySupported) {
            if (style_.verbose && subjectLength != 0) line() += ", invalid len";
        } else if (subjectLength == 0) {
            line() += ", 03 draft";
        } else {
            nodeSubject(message.u8(1), subject, subjectLength);
        }
        line() += ')';
        return true;
    }

    void nodeSubject(std::uint8_t kind, const WireView& subject, std::size_t subjectLength) {
        switch (kind) {
            case kNodeSubjectIPv6:
            case kNodeSubjectIPv4: {
                const std::size_t size = kind == kNodeSubjectIPv6 ? kIPv6AddressSize : kIPv4AddressSize;
                if (!subject.has(0, size)) return;
                if (subjectLength != size) {
                    if (style_.verbose) line() += ", invalid subject len";
                    return;
                }
                line() += ", subject=";
                line() += kind == kNodeSubjectIPv6 ? ipv6Text(subject, 0) : ipv4Text(subject, 0);
                return;
            }
            case kNodeSubjectName:
                line() += ", subject=DNS name, ";
                nodeName(subject);
                return;
        }
        line() += ", unknown subject";
    }

    // "\"host.example.\"": the labels of a name, each its length first; a label past the end shows as "???", and a
    // name without its closing empty label as tcpdump marks it with -v.
    void nodeName(const WireView& name) {
        // Where the labels end: at the closing empty label, at the end of the bytes, or at a label past them.
        std::size_t end = 0;
        while (name.has(end, 1) && name.u8(end) != 0) {
            if (!name.has(end + 1, name.u8(end))) {
                line() += "\"???\"";
                return;
            }
            end += 1 + name.u8(end);
        }
        // tcpdump takes a name of no labels for the older form, as it takes one without its closing label.
        const bool terminated = end != 0 && name.has(end, 1);
        if (!terminated && style_.verbose) line() += "03 draft, ";
        line() += '"';
        for (std::size_t at = 0; at < end; at += 1 + name.u8(at)) {
            if (at != 0) line() += '.';
            line().append(reinterpret_cast<const char*>(name.data()) + at + 1, name.u8(at));
        }
        if (terminated) line() += '.';
        line() += '"';
    }

    bool nodeReply(const WireView& message) {
        const std::uint8_t code = message.u8(1);
        line() += " node information reply (";
        if (code == kNodeReplyRefused || code == kNodeReplyUnknown) {
            line() += code == kNodeReplyRefused ? "refused" : "unknown";
        } else if (code == kNodeReplySuccess) {
            if (style_.verbose) line() += "success, ";
            const unsigned int type = message.u16(kNodeInformationType);
            line() += nodeQueryType(type);
            const WireView data = message.from(kNodeInformationHeader);
            if (type == kNodeQueryName) {
                if (!data.has(0, kNodeInformationTimeToLive + 1)) return false;
                line() += ", ";
                nodeName(data.from(kNodeInformationTimeToLive));
            } else if (type == kNodeQueryAddresses) {
                for (std::size_t at = 0; data.has(at, kNodeInformationTimeToLive + kIPv6AddressSize);
                     at += kNodeInformationTimeToLive + kIPv6AddressSize) {
                    line() += " " + ipv6Text(data, at + kNodeInformationTimeToLive);
                    field("(", data.u32(at));
                    line() += ')';
                }
            }
        }
        line() += ')';
        return true;
    }

    // "RPL, (CLR)DODAG Information Object", and with -v the fields of the message that tcpdump reads.
    void rplControl(const WireView& message, std::size_t length) {
        if (!message.has(1, 1)) {
            line() += "RPL [|icmp6]";
            return;
        }
        const std::uint8_t code = message.u8(1);
        line() += "RPL, ";
        if ((code & kRPLSecured) != 0) {
            line() += "(SEC) [worktodo]";
        } else if (code < std::size(kRPLMessageNames)) {
            line() += "(CLR)";
            line() += kRPLMessageNames[code];
            if (style_.verbose && !rplDetails(code, message, length)) {
                line() += " [|icmp6]";
                return;
            }
        } else {
            field("(CLR)RPL message, unknown code ", code);
        }
        if (!style_.verbose) field(", length ", length);
    }

    // False when the capture cut the fields.
    bool rplDetails(std::uint8_t code, const WireView& message, std::size_t length) {
        const WireView whole = message.first(length);
        const bool listsOptions = style_.verbose >= 2;
        switch (code) {
            case kRPLInformation:
                return !rplInformation(whole, length) || !listsOptions ||
                       rplOptions(whole.from(kRPLBody + kRPLInformationSize));
            case kRPLAdvertisement: {
                const bool present = (whole.u8(kRPLAdvertisementFlags) & kRPLAdvertisementDODAGPresent) != 0;
                return rplAdvertisement(whole) && (!listsOptions || rplOptions(whole.from(rplOptionsAt(present))));
            }
            case kRPLAcknowledgement: {
                const bool present = (whole.u8(kRPLAdvertisementFlags) & kRPLAcknowledgementDODAGPresent) != 0;
                return rplAcknowledgement(whole) && (!listsOptions || rplOptions(whole.from(rplOptionsAt(present))));
            }
        }
        return true;
    }

    // Destination advertisements and their acknowledgements hold the DODAG only when their flag says so.
    static std::size_t rplOptionsAt(bool dodagPresent) {
        return dodagPresent ? kRPLDODAG + kIPv6AddressSize : kRPLDODAG;
    }

    // " opt:pad1 opt:config len:16 ", each option's length counting its type and length; false where the capture
    // cut one.
    bool rplOptions(const WireView& options) {
        std::size_t at = 0;
        while (options.has(at, 1)) {
            const std::uint8_t type = options.u8(at);
            if (type == kRPLOptionPad1) {
                line() += " opt:pad1";
                ++at;
                continue;
            }
            if (!options.has(at, kRPLOptionHeader)) return false;
            const std::size_t size = options.u8(at + 1) + kRPLOptionHeader;
            const char* name = nameOf(kRPLOptionNames, type);
            if (name != nullptr) {
                line() += " opt:";
                line() += name;
            } else {
                field(" opt:subopt:", type);
            }
            field(" len:", size);
            line() += ' ';
            if (!options.has(at, size)) return false;
            at += size;
        }
        return true;
    }

    // " [dagid:2001:db8::99,seq:3,instance:1,rank:256,grounded,mop:storing,prf:0]"; false for a message too short.
    bool rplInformation(const WireView& message, std::size_t length) {
        const std::size_t body = length - kRPLBody;
        if (body < kRPLInformationSize || !message.has(0, kRPLBody + kRPLInformationSize)) {
            field(" [length ", body);
            field(" < ", kRPLInformationSize);
            line() += "] (invalid)";
            return false;
        }
        const std::uint8_t flags = message.u8(kRPLInformationFlags);
        const unsigned int mode = (flags >> kRPLModeShift) & kRPLModeMask;
        line() += " [dagid:" + ipv6Text(message, kRPLInformationDODAG);
        field(",seq:", message.u8(kRPLInformationSequence));
        field(",instance:", message.u8(kRPLInstance));
        field(",rank:", message.u16(kRPLRank));
        if ((flags & kRPLGrounded) != 0) line() += ",grounded";
        if (mode < std::size(kRPLModes)) {
            line() += ",mop:";
            line() += kRPLModes[mode];
        } else {
            field(",mop:mop", mode);
        }
        field(",prf:", flags & kRPLPreferenceMask);
        line() += ']';
        return true;
    }

    // " [dagid:<elided>,seq:7,instance:1,acK,80]".
    bool rplAdvertisement(const WireView& message) {
        if (!message.has(0, kRPLAdvertisementSize)) return false;
        const std::uint8_t flags = message.u8(kRPLAdvertisementFlags);
        rplDODAG(message, (flags & kRPLAdvertisementDODAGPresent) != 0);
        field(",seq:", message.u8(kRPLAdvertisementSequence));
        field(",instance:", message.u8(kRPLInstance));
        if ((flags & kRPLAcknowledgementWanted) != 0) line() += ",acK";
        if ((flags & kRPLAdvertisementDODAGPresent) != 0) line() += ",Dagid";
        line() += "," + hexPadded(flags, 2) + "]";
        return true;
    }

    // " [dagid:2001:db8::99,seq:7,instance:1,status:0]".
    // An acknowledgement needs its DODAG only when it says it holds one; an advertisement reads one in any case.
    bool rplAcknowledgement(const WireView& message) {
        const bool present = (message.u8(kRPLAdvertisementFlags) & kRPLAcknowledgementDODAGPresent) != 0;
        if (!message.has(0, rplOptionsAt(present))) return false;
        rplDODAG(message, present);
        field(",seq:", message.u8(kRPLAcknowledgementSequence));
        field(",instance:", message.u8(kRPLInstance));
        field(",status:", message.u8(kRPLAcknowledgementStatus));
        line() += ']';
        return true;
    }

    void rplDODAG(const WireView& message, bool present) {
        line() += " [dagid:";
        line() += present ? ipv6Text(message, kRPLDODAG) : "<elided>";
    }

    // Where the options of a neighbour discovery message begin; 0 for other messages.
    static std::size_t neighborOptionsAt(std::uint8_t type) {
        switch (type) {
            case kRouterSolicitation: return kRouterSolicitationOptions;
            case kRouterAdvertisement: return kRouterAdvertisementOptions;
            case kNeighborSolicitation:
            case kNeighborAdvertisement: return kNeighborOptions;
            case kRedirect: return kRedirectOptions;
        }
        return 0;
    }

    // -v: "\n\thop limit 64, Flags [managed], pref medium, router lifetime 1800s, reachable time 0ms, ...".
    bool routerAdvertisement(const WireView& message) {
        if (!message.has(0, kRouterAdvertisementOptions)) return false;
        const std::uint8_t flags = message.u8(kAdvertisementFlags);
        line() += "\n\thop limit " + number(message.u8(kAdvertisementHopLimit)) + ", Flags [" +
                  flagNames(kAdvertisementFlagNames, flags) + "], pref " +
                  kRouterPreferences[(flags >> kPreferenceShift) & 0x03] + ", router lifetime " +
                  number(message.u16(kRouterLifetime)) + "s, reachable time " + number(message.u32(kReachableTime)) +
                  "ms, retrans timer " + number(message.u32(kRetransmitTimer)) + "ms";
        return true;
    }

    std::string icmpv6Checksum(const WireView& message, std::size_t length) const {
        const std::uint16_t carried = message.u16(kICMPChecksum);
        const std::uint16_t expected =
            checksumShouldBe(pseudoHeaderSum(kProtocolICMPv6, length) + wordSum(message, length), carried);
        if (expected == carried) return "[icmp6 sum ok] ";
        return "[bad icmp6 cksum 0x" + hex4(carried) + " -> 0x" + hex4(expected) + "!] ";
    }

    template <std::size_t N>
    static std::string flagNames(const Name (&names)[N], std::uint8_t flags) {
        std::string text;
        for (const Name& flag : names) {
            if ((flags & flag.value) == 0) continue;
            if (!text.empty()) text += ", ";
            text += flag.text;
        }
        return text.empty() ? "none" : text;
    }

    // -v: a line for each option, "source link-address option (1), length 8 (1): 02:00:c6:13:00:01"; -vv: and its
    // bytes. An option of a kind not known here ends the list.
    // False when an option is empty or runs past the message. An option of a kind not known here shows its bytes
    // and, below -vv, ends the list.
    bool neighborOptions(const WireView& options) {
        for (std::size_t at = 0; options.has(at, 2);) {
            const std::uint8_t type = options.u8(at);
            const std::size_t units = options.u8(at + 1);
            const std::size_t size = units * kExtensionUnit;
            if (units == 0 || !options.has(at, size)) return false;
            const char* name = nameOf(kNeighborOptionNames, type);
            const WireView option = options.from(at).first(size);
            line() += "\n\t  " + std::string(name != nullptr ? name : "unknown") + " option (" + number(type) +
                      "), length " + number(size) + " (" + number(units) + "): ";
            if (name == nullptr) {
                if (style_.verbose < 2) {
                    optionBytes(option, "  ", 2);
                    return true;
                }
            } else if (type == kRedirectedHeader) {
                // tcpdump shows the whole option in hex, its type and length among the bytes.
                optionBytes(option, "    ", 0);
            } else if (type == kRecursiveDNSServers) {
                line() += " lifetime " + number(option.u32(kDNSServersLifetime)) + "s,";
                for (std::size_t server = kDNSServers; server + kIPv6AddressSize <= size; server += kIPv6AddressSize) {
                    line() += " addr: " + ipv6Text(option, server);
                }
            } else if (type == kMTUOption) {
                line() += " " + number(option.u32(kMTUValue));
                if (units != 1) line() += "bad option length";
            } else if (type == kPrefixInformation) {
                // One that says it is shorter than its fields is read whole where the message holds them.
                if (!options.has(at, kPrefixOptionSize)) return false;
                const WireView fields = options.from(at).first(kPrefixOptionSize);
                line() += ipv6Text(fields, kPrefix) + "/" + number(fields.u8(kPrefixLength)) +
                          (size < kPrefixOptionSize ? "badlen" : "") + ", Flags [" +
                          flagNames(kPrefixFlagNames, fields.u8(kPrefixFlags)) + "], valid time " +
                          lifetime(fields.u32(kPrefixValidTime)) + ", pref. time " +
                          lifetime(fields.u32(kPrefixPreferredTime));
            } else {
                line() += linkAddress(option.from(2));
            }
            if (style_.verbose >= 2) optionBytes(option, "    ", 2);
            at += size;
        }
        return true;
    }

    // The option's bytes from the one at skipped on, indented beneath it.
    void optionBytes(const WireView& option, const char* indent, std::size_t skipped) {
        std::string bytes;
        HexDump::append(bytes, option.data() + skipped, option.size() - skipped, false);
        for (std::size_t tab = bytes.find('\t'); tab != std::string::npos; tab = bytes.find('\t', tab + 1)) {
            bytes.insert(tab + 1, indent);
        }
        line() += bytes;
    }

    static std::string lifetime(std::uint32_t seconds) {
        return seconds == kInfiniteLifetime ? std::string("infinity") : number(seconds) + "s";
    }

    // The bytes of a link address option, "02:00:c6:13:00:01", every one of them.
    static std::string linkAddress(const WireView& bytes) {
        std::string text;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i != 0) text += ":";
            text += hexPadded(bytes.u8(i), 2);
        }
        return text;
    }

    // False when the message ends before what its type shows.
    bool icmpv6Details(std::uint8_t type, const WireView& message, std::size_t length) {
        const std::uint8_t code = message.u8(1);
        const WireView quoted = message.from(kICMPHeaderSize);
        switch (type) {
            case kHomeAgentDiscoveryRequest:
            case kMobilePrefixSolicitation:
                if (!message.has(kMobileIdentifier, 2)) return false;
                line() += ", id 0x" + hex4(message.u16(kMobileIdentifier));
                return true;
            case kICMPv6Unreachable:
                if (code >= sizeof kUnreachable6Texts / sizeof kUnreachable6Texts[0]) {
                    unknownUnreachable(code, message.first(length));
                    return true;
                }
                return unreachable6(code, quoted);
            case kICMPv6TooBig:
                if (!message.has(kICMPv6MTU, 4)) return false;
                line() += ", mtu " + number(message.u32(kICMPv6MTU));
                return true;
            case kICMPv6TimeExceeded:
                if (code == 0) {
                    if (!quoted.has(kIPv6Destination, kIPv6AddressSize)) return false;
                    line() += " for " + ipv6Text(quoted, kIPv6Destination);
                } else {
                    line() += code == 1 ? " (reassembly)" : ", unknown code (" + number(code) + ")";
                }
                return true;
            case kICMPv6ParameterProblem:
                // Shown only with the quoted datagram's destination captured.
                if (!quoted.has(kIPv6Destination, kIPv6AddressSize)) return false;
                if (code >= sizeof kParameterProblems / sizeof kParameterProblems[0]) {
                    line() += ", code-#" + number(code);
                    return true;
                }
                line() += std::string(", ") + kParameterProblems[code] + " - octet " + number(message.u32(kICMPv6Pointer));
                return true;
            case kICMPv6EchoRequest:
            case kICMPv6EchoReply:
                if (!message.has(kICMPv6Identifier, 4)) return false;
                line() += ", id " + number(message.u16(kICMPv6Identifier)) + ", seq " +
                          number(message.u16(kICMPv6Sequence));
                return true;
            case kNeighborSolicitation:
            case kNeighborAdvertisement:
                if (!message.has(kNeighborTarget, kIPv6AddressSize)) return false;
                line() += (type == kNeighborSolicitation ? ", who has " : ", tgt is ") +
                          ipv6Text(message, kNeighborTarget);
                return true;
            case kRedirect:
                if (!message.has(kRedirectDestination, kIPv6AddressSize)) return false;
                line() += ", " + ipv6Text(message, kRedirectDestination) + " to " + ipv6Text(message, kRedirectTarget);
                return true;
            case kMLDQuery:
                if (length == kMLDv1Size) return listener(message);
                if (length >= kMLDv2QueryMinimum) return queryVersion2(message, length);
                line() += " unknown-version (len " + number(length) + ") ";
                return true;
            case kMLDReport:
            case kMLDDone: return listener(message);
            case kMLDv2Report:
                if (length < kMLDv2ReportMinimum) {
                    line() += " [invalid len " + number(length) + "]";
                    return true;
                }
                if (!message.has(kMLDv2ReportGroups, 2)) return false;
                line() += ", " + number(message.u16(kMLDv2ReportGroups)) + " group record(s)";
                return !style_.verbose || groupRecords(message, length, message.u16(kMLDv2ReportGroups));
        }
        return true;
    }

    // A code not known: below -vv the message's bytes, in the place of its length.
    void unknownUnreachable(std::uint8_t code, const WireView& message) {
        line() += ", unknown unreach code (" + number(code) + ")";
        lengthWithheld_ = true;
        if (style_.verbose < 2) HexDump::append(line(), message.data(), message.size(), false);
    }

    // The quoted datagram's destination, and with a port unreachable its transport and port.
    bool unreachable6(std::uint8_t code, const WireView& quoted) {
        if (!quoted.has(kIPv6Destination, kIPv6AddressSize)) {
            line() += std::string(", ") + kUnreachable6Texts[code];
            return false;
        }
        const std::string destination = ipv6Text(quoted, kIPv6Destination);
        switch (code) {
            case kUnreachablePort: {
                const std::uint8_t next = quoted.u8(kIPv6NextHeader);
                const WireView transport = quoted.from(kIPv6HeaderSize);
                line() += std::string(", ") + kUnreachable6Texts[code];
                if (!transport.has(0, kPortsSize) || (next != kProtocolTCP && next != kProtocolUDP)) return false;
                line() += ", " + destination + (next == kProtocolTCP ? " tcp" : " udp") + " port " +
                          number(transport.u16(2));
                return true;
            }
            case kUnreachableBeyondScope:
                line() += ", beyond scope " + destination + ", source address " + ipv6Text(quoted, kIPv6Source);
                return true;
            default:
                line() += std::string(", ") + kUnreachable6Texts[code] + " " + destination;
                return true;
        }
    }

    // tcpdump runs these words on from the message's name, without a separator.
    bool listener(const WireView& message) {
        // tcpdump leaves out what the capture cut, without a mark.
        if (!message.has(kMLDAddress, kIPv6AddressSize)) return true;
        line() += "max resp delay: " + number(message.u16(kMLDMaximumDelay)) + " addr: " + ipv6Text(message, kMLDAddress);
        return true;
    }

    // -v: " [gaddr ff02::fb to_ex, 0 source(s)]" for each record; -vv lists the sources: " { 2001:db8::1 }".
    bool groupRecords(const WireView& message, std::size_t length, std::size_t records) {
        std::size_t at = kMLDv2ReportMinimum;
        for (std::size_t i = 0; i < records; ++i) {
            if (at + kGroupRecordSources > length) {
                line() += " [invalid number of groups]";
                return true;
            }
            if (!message.has(at, kGroupRecordSources)) return false;
            const std::uint8_t type = message.u8(at);
            const std::size_t sources = message.u16(at + kGroupRecordSourceCount);
            const char* name = nameOf(kGroupRecordNames, type);
            line() += " [gaddr " + ipv6Text(message, at + kGroupRecordAddress) + " " +
                      (name != nullptr ? std::string(name) : " [v2-report-#" + number(type) + "]");
            // Sources the message is too short for end the line.
            if (at + kGroupRecordSources + sources * kIPv6AddressSize > length) {
                line() += " [invalid number of sources " + number(sources) + "]";
                return true;
            }
            if (!listSources(message, at + kGroupRecordSources, sources)) return false;
            line() += "]";
            at += kGroupRecordSources + sources * kIPv6AddressSize + message.u8(at + kGroupRecordAuxiliary) * 4u;
        }
        return true;
    }

    // ", 2 source(s)", or with -vv the sources themselves; false when the capture cut them.
    bool listSources(const WireView& message, std::size_t at, std::size_t sources) {
        if (style_.verbose < 2) {
            line() += ", " + number(sources) + " source(s)";
            return true;
        }
        if (!message.has(at, sources * kIPv6AddressSize)) return false;
        line() += " {";
        for (std::size_t i = 0; i < sources; ++i) line() += " " + ipv6Text(message, at + i * kIPv6AddressSize);
        line() += " }";
        return true;
    }

    bool queryVersion2(const WireView& message, std::size_t length) {
        if (!message.has(0, kMLDv2QueryMinimum)) return false;
        line() += " v2";
        if (style_.verbose) line() += " [max resp delay=" + number(decodedExponent(message.u16(kMLDMaximumDelay), 0x8000, 0x0FFF, 12)) + "]";
        line() += " [gaddr " + ipv6Text(message, kMLDAddress);
        if (style_.verbose) {
            const std::uint8_t flags = message.u8(kMLDv2QueryFlags);
            if (flags & kMLDv2SuppressFlag) line() += " sflag";
            if (flags & kMLDv2RobustnessMask) line() += " robustness=" + number(flags & kMLDv2RobustnessMask);
            line() += " qqi=" + number(decodedExponent(message.u8(kMLDv2QueryInterval), 0x80, 0x0F, 4));
        }
        const std::size_t sources = message.u16(kMLDv2QuerySources);
        if (sources > 0) {
            if (length < kMLDv2QueryMinimum + sources * kIPv6AddressSize) {
                line() += " [invalid number of sources]";
            } else if (!listSources(message, kMLDv2QueryMinimum, sources)) {
                return false;
            }
        }
        line() += "]";
        return true;
    }

    // A code of MLDv2 below the first value with the top bit is the value itself; from there on a mantissa (the
    // bits below the exponent's, with that top bit) shifted by the exponent plus 3.
    static unsigned long decodedExponent(unsigned int code, unsigned int first, unsigned int mantissa,
                                         unsigned int exponentShift) {
        if (code < first) return code;
        const unsigned int exponent = (code >> exponentShift) & 0x07;
        return static_cast<unsigned long>((code & mantissa) | (mantissa + 1)) << (exponent + 3);
    }

    void arp(const WireView& message, std::size_t length) {
        prefix("ARP, ");
        // Ethernet and IPv4: hardware type 1, protocol 0x0800, 6-byte and 4-byte addresses.
        const bool ethernetIPv4 = message.u16(0) == 1 && message.u16(2) == kEtherTypeIPv4 && message.u8(4) == 6 &&
                                  message.u8(5) == 4;
        constexpr std::size_t kARPSize = 28;
        if (!ethernetIPv4 || !message.has(0, kARPSize)) {
            line() += "[|ARP]";
            return;
        }
        if (style_.verbose) line() += "Ethernet (len 6), IPv4 (len 4), ";
        const std::string senderMAC = macText(message, 8);
        const std::string sender = ipv4Text(message, 14);
        const std::string targetMAC = macText(message, 18);
        const std::string target = ipv4Text(message, 24);
        switch (message.u16(6)) {
            case 1:
                line() += "Request who-has " + target + (targetMAC != "00:00:00:00:00:00" ? " (" + targetMAC + ")" : "") +
                          " tell " + sender;
                break;
            case 2: line() += "Reply " + sender + " is-at " + senderMAC; break;
            case 3: line() += "Reverse Request who-is " + targetMAC + " tell " + senderMAC; break;
            case 4: line() += "Reverse Reply " + targetMAC + " at " + target; break;
            default: line() += "opcode " + number(message.u16(6)); break;
        }
        line() += ", length " + number(length);
    }

    const FrameSummary::Style& style_;
    std::string& line_;
    FrameSummary::Layout layout_;
    bool unfragmented_ = true;
    WireView ipv4Header_;  // of the IPv4 datagram being decoded; empty in IPv6
    WireView ipv6Header_;  // of the IPv6 datagram being decoded
    WireView finalDestination_;  // its destination once a routing header has been passed
    bool lengthWithheld_ = false;  // the message's bytes took the place of its length
};

}  // namespace

FrameSummary::Layout FrameSummary::append(std::string& text, const std::uint8_t* frame, std::size_t captured,
                                           std::size_t length, const Style& style) {
    return Decoder(style, text).run(WireView(frame, captured), length < captured ? captured : length);
}

FrameSummary::Summary FrameSummary::describe(const std::uint8_t* frame, std::size_t captured, std::size_t length,
                                             const Style& style) {
    Summary summary;
    const Layout layout = append(summary.line, frame, captured, length, style);
    summary.linkHeaderLength = layout.linkHeaderLength;
    summary.undecoded = layout.undecoded;
    return summary;
}

}  // namespace duzaviv
