// The least a program can do for one layer-2 echo exchange through a packet socket with a receive ring: make the
// socket, the ring (the protocol driver's kind: TPACKET_V2, 3 MiB, slots for a 1500-byte MTU) and the bind, send one
// ICMP echo request, read the reply off the ring and close. Its wall time is the floor of `duzaviv ping -c 1`.
// Arguments: interface, own MAC, peer MAC, own IPv4, peer IPv4. Exit 0 when the reply came.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint32_t kMtu = 1500;
constexpr std::uint32_t kRingBytes = 3u << 20;
constexpr std::uint32_t kBlockBytes = 16 * 4096;
constexpr std::uint32_t kVlanTag = 4;
// The slot begins with the TPACKET3 header length and 16 bytes for the link header, aligned: 68 +
// 16 = 84 becomes 96. Adding 1500 and 4 gives 1600, already a multiple of 16.
constexpr std::uint32_t kFrameSize = TPACKET_ALIGN(TPACKET_ALIGN(TPACKET3_HDRLEN + 16) + kMtu + kVlanTag);
constexpr int kReplyWaitMs = 2000;
constexpr int kMostFramesLookedAt = 1000;
constexpr std::size_t kMacBytes = 6;
constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kIpv4Header = 20;
constexpr std::size_t kIcmpHeader = 8;
constexpr std::size_t kPayload = 56;
constexpr std::uint16_t kIdentifier = 0x5a5a;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kIcmpProtocol = 1;
constexpr std::uint8_t kTimeToLive = 64;

bool parseMac(const char* text, std::uint8_t* mac) {
    unsigned int bytes[kMacBytes] = {};
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5]) != 6) {
        return false;
    }
    for (std::size_t i = 0; i < kMacBytes; ++i) mac[i] = static_cast<std::uint8_t>(bytes[i]);
    return true;
}

// Internet checksum: the one's complement of the sum of big-endian 16-bit words, with carries
// folded back in. For ff ff 00 02 the sum 0x10001 folds to 2 and gives 0xfffd. A checksum field
// inside the range must be zero while this runs.
std::uint16_t checksum(const std::uint8_t* bytes, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (length % 2 != 0) sum += static_cast<std::uint32_t>(bytes[length - 1] << 8);
    while (sum >> 16 != 0) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void store16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// The frame must come in zeroed: bytes not written here, such as the ICMP code, are relied on to
// be 0, and so are both checksum fields until they are filled. Returns 14 + 20 + 8 + 56 = 98.
std::size_t echoRequest(const std::uint8_t* source, const std::uint8_t* destination, in_addr from, in_addr to,
                        std::uint8_t* frame) {
    std::memcpy(frame, destination, kMacBytes);
    std::memcpy(frame + kMacBytes, source, kMacBytes);
    store16(frame + 12, ETH_P_IP);
    std::uint8_t* ip = frame + kEthernetHeader;
    ip[0] = 0x45;
    store16(ip + 2, kIpv4Header + kIcmpHeader + kPayload);
    ip[8] = kTimeToLive;
    ip[9] = kIcmpProtocol;
    std::memcpy(ip + 12, &from, 4);
    std::memcpy(ip + 16, &to, 4);
    // Comes after the other header fields, because it covers them.
    store16(ip + 10, checksum(ip, kIpv4Header));
    std::uint8_t* icmp = ip + kIpv4Header;
    icmp[0] = kEchoRequest;
    store16(icmp + 4, kIdentifier);
    store16(icmp + 6, 1);
    for (std::size_t i = 0; i < kPayload; ++i) icmp[kIcmpHeader + i] = static_cast<std::uint8_t>(i);
    // Covers the payload too, so the payload is filled in first.
    store16(icmp + 2, checksum(icmp, kIcmpHeader + kPayload));
    return kEthernetHeader + kIpv4Header + kIcmpHeader + kPayload;
}

// The length is tested twice: for 42 bytes before the fixed fields are read, then again with the
// packet's own IP header length, which options can raise from 20 to 60.
bool isOurReply(const std::uint8_t* frame, std::size_t length) {
    if (length < kEthernetHeader + kIpv4Header + kIcmpHeader) return false;
    if (frame[12] != (ETH_P_IP >> 8) || frame[13] != (ETH_P_IP & 0xff)) return false;
    const std::uint8_t* ip = frame + kEthernetHeader;
    const std::size_t ipHeader = static_cast<std::size_t>(ip[0] & 0x0f) * 4;
    if (ip[9] != kIcmpProtocol || length < kEthernetHeader + ipHeader + kIcmpHeader) return false;
    const std::uint8_t* icmp = ip + ipHeader;
    // The identifier alone would also match an echo request, hence the type test.
    return icmp[0] == kEchoReply && (icmp[4] << 8 | icmp[5]) == kIdentifier;
}

}  // namespace

int main(int argc, char** argv) {
    std::array<std::uint8_t, kMacBytes> own{};
    std::array<std::uint8_t, kMacBytes> peer{};
    in_addr from{};
    in_addr to{};
    if (argc != 6 || !parseMac(argv[2], own.data()) || !parseMac(argv[3], peer.data()) ||
        inet_pton(AF_INET, argv[4], &from) != 1 || inet_pton(AF_INET, argv[5], &to) != 1) {
        std::fprintf(stderr, "usage: ping_floor INTERFACE OWN-MAC PEER-MAC OWN-IPV4 PEER-IPV4\n");
        return 2;
    }
    const int index = static_cast<int>(if_nametoindex(argv[1]));
    // Protocol 0 keeps the socket from receiving until bind names one, so no frame arrives before
    // the ring is ready.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (index == 0 || fd < 0) return 3;
    const int version = TPACKET_V2;
    tpacket_req request = {};
    request.tp_block_size = kBlockBytes;
    request.tp_block_nr = kRingBytes / kBlockBytes;
    request.tp_frame_size = kFrameSize;
    // The kernel refuses a count that does not fit the blocks: 65536 / 1600 gives 40 slots in each
    // of 48 blocks, so 1920.
    request.tp_frame_nr = request.tp_block_nr * (kBlockBytes / kFrameSize);
    // The version must be set before the ring, whose slot layout depends on it.
    if (setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0) {
        return 4;
    }
    void* ring = mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (ring == MAP_FAILED) return 4;
    sockaddr_ll address = {};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = index;
    // Bound before sending, so the socket is already listening when the reply comes; send also
    // takes its interface from this.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 5;
    std::uint8_t frame[ETH_FRAME_LEN] = {};
    const std::size_t size = echoRequest(own.data(), peer.data(), from, to, frame);
    if (send(fd, frame, size, 0) != static_cast<ssize_t>(size)) return 6;
    bool replied = false;
    const std::uint32_t perBlock = kBlockBytes / kFrameSize;
    // next moves on only after a filled slot; after a successful poll the same slot is looked at
    // again.
    for (std::uint32_t next = 0, looked = 0; !replied && looked < kMostFramesLookedAt; ++looked) {
        // A block's last 1536 bytes hold no slot, so offsets go by block: slot 41 is at 65536 +
        // 1600 = 67136.
        auto* slot = static_cast<std::uint8_t*>(ring) + (next / perBlock) * kBlockBytes + (next % perBlock) * kFrameSize;
        auto* header = reinterpret_cast<tpacket2_hdr*>(slot);
        // The acquire load makes the frame's bytes visible once the kernel has handed the slot
        // over.
        if ((__atomic_load_n(&header->tp_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0) {
            pollfd wait = {fd, POLLIN, 0};
            if (poll(&wait, 1, kReplyWaitMs) <= 0) break;
            continue;
        }
        replied = isOurReply(slot + header->tp_mac, header->tp_snaplen);
        // Gives the slot back to the kernel, so it must follow the last read of the frame.
        __atomic_store_n(&header->tp_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        next = (next + 1) % request.tp_frame_nr;
    }
    munmap(ring, kRingBytes);
    close(fd);
    return replied ? 0 : 1;
}
