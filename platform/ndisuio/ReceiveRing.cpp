#include "platform/ndisuio/ReceiveRing.h"

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace ndisuio {
namespace {

constexpr std::uint32_t kPage = 4096;
constexpr std::uint32_t kEthernetHeader = 14;
constexpr std::uint32_t kVlanTag = 4;
// Where tpacket_rcv puts the MAC header of an Ethernet frame: the aligned V2 header and sockaddr_ll, with at least
// 16 bytes of MAC room, aligned again.
constexpr std::uint32_t kSlotHeader = TPACKET_ALIGN(TPACKET2_HDRLEN + 16);
constexpr std::uint32_t kMacOffset = kSlotHeader - kEthernetHeader;

// Blocks of 16 pages waste under 3% on slots of a 1500-byte MTU; a larger slot gets a block of its own.
constexpr std::uint32_t kBlockPages = 16;

std::uint32_t roundUp(std::uint32_t value, std::uint32_t unit) { return (value + unit - 1) / unit * unit; }

tpacket2_hdr* header(unsigned char* slot) { return reinterpret_cast<tpacket2_hdr*>(slot); }

}  // namespace

ReceiveRing::Geometry ReceiveRing::Geometry::forMtu(std::uint32_t mtu) {
    Geometry geometry;
    // Room for a tag the kernel left in (it takes most out before the ring sees them).
    geometry.frameSize = TPACKET_ALIGN(kSlotHeader + mtu + kVlanTag);
    geometry.blockSize = std::max(kBlockPages * kPage, roundUp(geometry.frameSize, kPage));
    geometry.blockCount = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kRingBytes / geometry.blockSize));
    return geometry;
}

std::uint32_t ReceiveRing::Geometry::largestFrame() const { return frameSize - kMacOffset; }

bool slotFilled(const unsigned char* slot) {
    return (__atomic_load_n(&reinterpret_cast<const tpacket2_hdr*>(slot)->tp_status, __ATOMIC_ACQUIRE) &
            TP_STATUS_USER) != 0;
}

ReceiveRing::~ReceiveRing() {
    if (base_ != nullptr) munmap(base_, geometry_.bytes());
}

int ReceiveRing::setUp(int socket, const Geometry& geometry) {
    tpacket_req request = {geometry.blockSize, geometry.blockCount, geometry.frameSize, geometry.frameCount()};
    if (setsockopt(socket, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0) return errno;
    void* mapped = mmap(nullptr, geometry.bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, socket, 0);
    if (mapped == MAP_FAILED) return errno;
    base_ = static_cast<unsigned char*>(mapped);
    geometry_ = geometry;
    slotsPerBlock_ = geometry.blockSize / geometry.frameSize;
    slotCount_ = geometry.frameCount();
    slotInBlock_ = 0;
    block_ = 0;
    current_.store(base_, std::memory_order_relaxed);
    return 0;
}

bool ReceiveRing::peek(Frame* frame) const {
    unsigned char* const current = current_.load(std::memory_order_relaxed);
    const tpacket2_hdr* const slotHeader = header(current);
    const std::uint32_t status = __atomic_load_n(&slotHeader->tp_status, __ATOMIC_ACQUIRE);
    if ((status & TP_STATUS_USER) == 0) return false;
    const sockaddr_ll* const address =
        reinterpret_cast<const sockaddr_ll*>(current + TPACKET_ALIGN(sizeof(tpacket2_hdr)));
    frame->data = current + slotHeader->tp_mac;
    frame->length = slotHeader->tp_snaplen;
    frame->wireLength = slotHeader->tp_len;
    frame->packetType = address->sll_pkttype;
    frame->hasVlanTag = (status & TP_STATUS_VLAN_VALID) != 0;
    frame->vlanTci = slotHeader->tp_vlan_tci;
    frame->vlanTpid = (status & TP_STATUS_VLAN_TPID_VALID) != 0 ? slotHeader->tp_vlan_tpid : ETH_P_8021Q;
    return true;
}

bool ReceiveRing::ready() const { return slotFilled(current_.load(std::memory_order_relaxed)); }

void ReceiveRing::release() {
    __atomic_store_n(&header(current_.load(std::memory_order_relaxed))->tp_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    advance();
}

void ReceiveRing::advance() {
    unsigned char* const current = current_.load(std::memory_order_relaxed);
    if (++slotInBlock_ < slotsPerBlock_) {
        current_.store(current + geometry_.frameSize, std::memory_order_relaxed);
        return;
    }
    slotInBlock_ = 0;
    block_ = block_ + 1 < geometry_.blockCount ? block_ + 1 : 0;
    current_.store(base_ + static_cast<std::size_t>(block_) * geometry_.blockSize, std::memory_order_relaxed);
}

std::size_t ReceiveRing::drain() {
    std::size_t released = 0;
    Frame frame;
    while (released < slotCount_ && peek(&frame)) {
        release();
        ++released;
    }
    return released;
}

}  // namespace ndisuio
}  // namespace platform
