#include "driver/ndisuio/ReceiveRing.h"

#include <linux/if_ether.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "driver/ndisuio/BackgroundUnmap.h"
#include "driver/ndisuio/Ethernet.h"

namespace platform {
namespace ndisuio {
namespace {

constexpr std::uint32_t kPage = 4096;
constexpr std::uint32_t kVlanTag = ethernet::kVlanTag;
constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;
// Where tpacket_rcv puts the MAC header of an Ethernet frame: the aligned header and sockaddr_ll, with at least 16
// bytes of MAC room, aligned again; the larger V3 header decides for both versions.
constexpr std::uint32_t kSlotHeader = TPACKET_ALIGN(TPACKET3_HDRLEN + 16);
// Blocks of 16 pages waste little on slots of a 1500-byte MTU; a larger slot gets a block of its own.
constexpr std::uint32_t kBlockPages = 16;
// Batched blocks as large as libpcap's buffered mode uses, so that a block time-out means the same in both.
constexpr std::uint32_t kBatchBlockBytes = 256u << 10;
// The smallest room a frame takes in a V3 block: its aligned header and the shortest Ethernet frame.
constexpr std::uint32_t kSmallestBatchedFrame = TPACKET_ALIGN(sizeof(tpacket3_hdr) + sizeof(sockaddr_ll) + ETH_ZLEN);

std::uint32_t roundUp(std::uint32_t value, std::uint32_t unit) { return (value + unit - 1) / unit * unit; }

// The frame behind a V2 or a V3 header, which differ only in where they keep the VLAN tag.
template <typename Header>
void frameBehind(const unsigned char* packet, const Header& header, std::uint32_t status, std::uint16_t tci,
                 std::uint16_t tpid, ReceiveRing::Frame* frame) {
    const auto* address = reinterpret_cast<const sockaddr_ll*>(packet + TPACKET_ALIGN(sizeof(Header)));
    frame->data = packet + header.tp_mac;
    frame->length = header.tp_snaplen;
    frame->packetType = address->sll_pkttype;
    frame->hasVlanTag = (status & TP_STATUS_VLAN_VALID) != 0;
    frame->vlanTci = tci;
    frame->vlanTpid = (status & TP_STATUS_VLAN_TPID_VALID) != 0 ? tpid : ETH_P_8021Q;
    frame->arrivalNs = static_cast<std::uint64_t>(header.tp_sec) * kNanosecondsPerSecond + header.tp_nsec;
}

}  // namespace

ReceiveRing::Geometry ReceiveRing::Geometry::forMtu(std::uint32_t mtu, std::uint32_t blockTimeoutMs) {
    Geometry geometry;
    // Room for a tag the kernel left in (it takes most out before the ring sees them).
    geometry.frameSize = TPACKET_ALIGN(kSlotHeader + mtu + kVlanTag);
    geometry.blockTimeoutMs = blockTimeoutMs;
    if (geometry.batched()) {
        geometry.blockSize = std::max(kBatchBlockBytes, roundUp(geometry.frameSize, kPage));
    } else {
        geometry.blockSize = std::max(kBlockPages * kPage, roundUp(geometry.frameSize, kPage));
    }
    geometry.blockCount = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kRingBytes / geometry.blockSize));
    return geometry;
}

ReceiveRing::~ReceiveRing() { unmap(); }

int ReceiveRing::setUp(int socket, const Geometry& geometry) {
    const int version = geometry.batched() ? TPACKET_V3 : TPACKET_V2;
    if (setsockopt(socket, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) return errno;
    // A V2 ring reads only the leading fields of the V3 request, which are those of its own.
    tpacket_req3 request = {};
    request.tp_block_size = geometry.blockSize;
    request.tp_block_nr = geometry.blockCount;
    request.tp_frame_size = geometry.frameSize;
    request.tp_frame_nr = geometry.frameCount();
    request.tp_retire_blk_tov = geometry.blockTimeoutMs;
    if (setsockopt(socket, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0) return errno;
    void* mapped = mmap(nullptr, geometry.bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, socket, 0);
    if (mapped == MAP_FAILED) return errno;
    base_ = static_cast<unsigned char*>(mapped);
    geometry_ = geometry;
    capacity_ = geometry.batched() ? geometry.bytes() / kSmallestBatchedFrame : geometry.frameCount();
    next_ = 0;
    packet_ = nullptr;
    leftInBlock_ = 0;
    return 0;
}

void ReceiveRing::unmap() {
    if (base_ == nullptr) return;
    munmap(base_, geometry_.bytes());
    base_ = nullptr;
}

void ReceiveRing::unmapInBackground() {
    if (base_ == nullptr) return;
    BackgroundUnmap::start(base_, geometry_.bytes());
    base_ = nullptr;
}

void ReceiveRing::tearDown(int socket) {
    if (base_ == nullptr) return;
    unmap();
    // A request of no blocks frees the kernel's ring; the version of the next one may then differ.
    tpacket_req3 none = {};
    setsockopt(socket, SOL_PACKET, PACKET_RX_RING, &none, sizeof none);
    geometry_ = Geometry();
    capacity_ = 0;
}

unsigned char* ReceiveRing::slot(std::uint32_t index) const {
    const std::uint32_t perBlock = geometry_.blockSize / geometry_.frameSize;
    return base_ + static_cast<std::size_t>(index / perBlock) * geometry_.blockSize +
           static_cast<std::size_t>(index % perBlock) * geometry_.frameSize;
}

bool ReceiveRing::peek(Frame* frame) {
    if (base_ == nullptr) return false;
    return geometry_.batched() ? peekBlock(frame) : peekSlot(frame);
}

bool ReceiveRing::peekSlot(Frame* frame) {
    unsigned char* const current = slot(next_);
    const auto* header = reinterpret_cast<const tpacket2_hdr*>(current);
    const std::uint32_t status = __atomic_load_n(&header->tp_status, __ATOMIC_ACQUIRE);
    if ((status & TP_STATUS_USER) == 0) return false;
    frameBehind(current, *header, status, header->tp_vlan_tci, header->tp_vlan_tpid, frame);
    return true;
}

bool ReceiveRing::peekBlock(Frame* frame) {
    // An empty block (a time-out with nothing in it) goes straight back; bounded by the ring's blocks.
    for (std::uint32_t looked = 0; packet_ == nullptr && looked < geometry_.blockCount; ++looked) {
        auto* block = reinterpret_cast<tpacket_block_desc*>(base_ + static_cast<std::size_t>(next_) * geometry_.blockSize);
        if ((__atomic_load_n(&block->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0) return false;
        leftInBlock_ = block->hdr.bh1.num_pkts;
        if (leftInBlock_ == 0) {
            releaseBlock();
            continue;
        }
        packet_ = reinterpret_cast<unsigned char*>(block) + block->hdr.bh1.offset_to_first_pkt;
    }
    if (packet_ == nullptr) return false;
    const auto* header = reinterpret_cast<const tpacket3_hdr*>(packet_);
    frameBehind(packet_, *header, header->tp_status, static_cast<std::uint16_t>(header->hv1.tp_vlan_tci),
                static_cast<std::uint16_t>(header->hv1.tp_vlan_tpid), frame);
    return true;
}

void ReceiveRing::release() {
    if (!geometry_.batched()) {
        auto* header = reinterpret_cast<tpacket2_hdr*>(slot(next_));
        __atomic_store_n(&header->tp_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        next_ = next_ + 1 < geometry_.frameCount() ? next_ + 1 : 0;
        return;
    }
    if (packet_ == nullptr) return;
    if (--leftInBlock_ > 0) {
        packet_ += reinterpret_cast<const tpacket3_hdr*>(packet_)->tp_next_offset;
        return;
    }
    releaseBlock();
}

void ReceiveRing::releaseBlock() {
    auto* block = reinterpret_cast<tpacket_block_desc*>(base_ + static_cast<std::size_t>(next_) * geometry_.blockSize);
    __atomic_store_n(&block->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    next_ = next_ + 1 < geometry_.blockCount ? next_ + 1 : 0;
    packet_ = nullptr;
    leftInBlock_ = 0;
}

}  // namespace ndisuio
}  // namespace platform
