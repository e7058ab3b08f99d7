#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <linux/if_ether.h>
#include <linux/if_packet.h>

namespace platform {
namespace ndisuio {

// A packet socket's TPACKET_V2 receive ring, mapped into the process. V2 hands each frame to the reader as soon as
// it is in (V3 would hold it until a block fills). One reader at a time; the kernel is the only writer.
class ReceiveRing {
public:
    struct Geometry {
        std::uint32_t frameSize = 0;   // bytes per slot, header included; a multiple of 16
        std::uint32_t blockSize = 0;   // bytes per kernel allocation, a multiple of the page; slots never straddle two
        std::uint32_t blockCount = 0;

        // A ring of at most kRingBytes whose slots hold a whole frame of an adapter with this MTU, packed so that
        // a 1500-byte MTU gets about 1900 slots.
        static Geometry forMtu(std::uint32_t mtu);
        // A ring of kShortRingBytes in slots of kShortSlot bytes, sixteen to a page, for frames that fit them.
        static Geometry forShortFrames();
        std::uint32_t frameCount() const { return blockSize / frameSize * blockCount; }
        std::size_t bytes() const { return static_cast<std::size_t>(blockSize) * blockCount; }
        // The longest frame (Ethernet header on) that a slot holds whole.
        std::uint32_t largestFrame() const;
        // The longest packet that a slot holds whole on a link of any kind: the kernel puts the packet furthest into
        // the slot on a link without a header of its own (a tunnel), where it counts no header in the length.
        std::uint32_t largestPacketOnAnyLink() const;
    };

    // One received frame as it lies in its slot; valid until release().
    struct Frame {
        const std::uint8_t* data = nullptr;  // from the destination address on
        std::uint32_t length = 0;            // bytes present in the slot
        std::uint32_t wireLength = 0;        // the frame's length before the slot cut it, VLAN tag not counted
        std::uint8_t packetType = 0;         // PACKET_HOST, PACKET_OUTGOING...
        bool hasVlanTag = false;             // the kernel took a VLAN tag out of the frame; it belongs after the MACs
        std::uint16_t vlanTci = 0;
        std::uint16_t vlanTpid = 0;
        std::uint64_t arrivalNs = 0;         // when the kernel took the frame in, on the real-time clock
    };

    static constexpr std::size_t kRingBytes = 3u << 20;
    static constexpr std::size_t kShortRingBytes = 512u << 10;
    static constexpr std::uint32_t kShortSlot = 256;

    ReceiveRing() = default;
    ~ReceiveRing();
    ReceiveRing(const ReceiveRing&) = delete;
    ReceiveRing& operator=(const ReceiveRing&) = delete;

    // PACKET_RX_RING and the mapping, on a socket already set to TPACKET_V2; the errno, or 0.
    int setUp(int socket, const Geometry& geometry);

    // The oldest frame the reader has not released, when the kernel has filled one.
    bool peek(Frame* frame) const;
    // Whether peek() would show a frame; safe from any thread while the reader works.
    bool ready() const;
    // Hands the slot that peek() showed back to the kernel.
    void release();
    // Releases every filled slot; how many there were.
    std::size_t drain();

    const Geometry& geometry() const { return geometry_; }
    std::uint32_t slotCount() const { return slotCount_; }

private:
    static constexpr std::uint32_t kPrefetchSlots = 2;
    static constexpr std::size_t kCacheLine = 64;
    static constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;

    static tpacket2_hdr* header(unsigned char* slot) { return reinterpret_cast<tpacket2_hdr*>(slot); }
    static void prefetchForWrite(const void* address);
    void advance();

    unsigned char* base_ = nullptr;
    Geometry geometry_;
    std::uint32_t slotsPerBlock_ = 0;
    std::uint32_t slotCount_ = 0;
    // The slot peek() shows, where it lies in its block, and its block: the reader steps through them without dividing.
    std::atomic<unsigned char*> current_{nullptr};
    std::uint32_t slotInBlock_ = 0;
    std::uint32_t block_ = 0;
};

// The kernel wrote the slot's header on another CPU, so the load above left the line shared with it. Asking for it
// exclusively now lets the exchange overlap this frame's copy: otherwise release()'s store waits for it, and so
// does the next locked instruction (every lock and reference count) behind that store.
inline void ReceiveRing::prefetchForWrite(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address, 1);
#endif
}

inline bool ReceiveRing::peek(Frame* frame) const {
    unsigned char* const current = current_.load(std::memory_order_relaxed);
    const tpacket2_hdr* const slotHeader = header(current);
    const std::uint32_t status = __atomic_load_n(&slotHeader->tp_status, __ATOMIC_ACQUIRE);
    if ((status & TP_STATUS_USER) == 0) return false;
    prefetchForWrite(slotHeader);
    // The kernel fills the slots on another CPU; while a batch waits, fetching the header and first data line of a
    // slot a little ahead overlaps their cache misses with this frame's copy.
    const unsigned char* const ahead = current + kPrefetchSlots * geometry_.frameSize;
    __builtin_prefetch(ahead);
    __builtin_prefetch(ahead + kCacheLine);
    const sockaddr_ll* const address =
        reinterpret_cast<const sockaddr_ll*>(current + TPACKET_ALIGN(sizeof(tpacket2_hdr)));
    frame->data = current + slotHeader->tp_mac;
    frame->length = slotHeader->tp_snaplen;
    frame->wireLength = slotHeader->tp_len;
    frame->packetType = address->sll_pkttype;
    frame->hasVlanTag = (status & TP_STATUS_VLAN_VALID) != 0;
    frame->vlanTci = slotHeader->tp_vlan_tci;
    frame->vlanTpid = (status & TP_STATUS_VLAN_TPID_VALID) != 0 ? slotHeader->tp_vlan_tpid : ETH_P_8021Q;
    frame->arrivalNs = static_cast<std::uint64_t>(slotHeader->tp_sec) * kNanosecondsPerSecond + slotHeader->tp_nsec;
    return true;
}

inline bool ReceiveRing::ready() const {
    const tpacket2_hdr* const slotHeader = header(current_.load(std::memory_order_relaxed));
    return (__atomic_load_n(&slotHeader->tp_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) != 0;
}

inline void ReceiveRing::release() {
    __atomic_store_n(&header(current_.load(std::memory_order_relaxed))->tp_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    advance();
}

inline void ReceiveRing::advance() {
    unsigned char* const current = current_.load(std::memory_order_relaxed);
    if (++slotInBlock_ < slotsPerBlock_) {
        current_.store(current + geometry_.frameSize, std::memory_order_relaxed);
        return;
    }
    slotInBlock_ = 0;
    block_ = block_ + 1 < geometry_.blockCount ? block_ + 1 : 0;
    current_.store(base_ + static_cast<std::size_t>(block_) * geometry_.blockSize, std::memory_order_relaxed);
}

}  // namespace ndisuio
}  // namespace platform
