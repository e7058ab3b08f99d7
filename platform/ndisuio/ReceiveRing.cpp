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

}  // namespace

ReceiveRing::Geometry ReceiveRing::Geometry::forMtu(std::uint32_t mtu) {
    Geometry geometry;
    // Room for a tag the kernel left in (it takes most out before the ring sees them).
    geometry.frameSize = TPACKET_ALIGN(kSlotHeader + mtu + kVlanTag);
    geometry.blockSize = std::max(kBlockPages * kPage, roundUp(geometry.frameSize, kPage));
    geometry.blockCount = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kRingBytes / geometry.blockSize));
    return geometry;
}

ReceiveRing::Geometry ReceiveRing::Geometry::forShortFrames() {
    Geometry geometry;
    geometry.frameSize = kShortSlot;
    geometry.blockSize = kBlockPages * kPage;
    geometry.blockCount = static_cast<std::uint32_t>(kShortRingBytes / geometry.blockSize);
    return geometry;
}

std::uint32_t ReceiveRing::Geometry::largestFrame() const { return frameSize - kMacOffset; }

std::uint32_t ReceiveRing::Geometry::largestPacketOnAnyLink() const { return frameSize - kSlotHeader; }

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
