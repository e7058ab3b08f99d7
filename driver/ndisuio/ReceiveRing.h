#pragma once

#include <cstddef>
#include <cstdint>

#include <linux/if_packet.h>

namespace platform {
namespace ndisuio {

// A packet socket's receive ring, mapped into the process, in one of the kernel's two ways of handing frames over:
// immediate (TPACKET_V2: a slot per frame, readable as soon as the kernel has filled it) or batched (TPACKET_V3:
// blocks of frames, readable when a block is full or its time-out after its first frame has passed). One reader at a
// time; the kernel is the only writer.
class ReceiveRing {
public:
    struct Geometry {
        std::uint32_t frameSize = 0;   // bytes per slot (V2) or the most one frame may take (V3), header included
        std::uint32_t blockSize = 0;   // bytes per kernel allocation, a multiple of the page
        std::uint32_t blockCount = 0;
        std::uint32_t blockTimeoutMs = 0;  // 0: immediate delivery (V2); otherwise batched (V3)

        // A ring of at most kRingBytes that holds whole frames of an adapter with this MTU.
        static Geometry forMtu(std::uint32_t mtu, std::uint32_t blockTimeoutMs);
        bool batched() const { return blockTimeoutMs != 0; }
        std::uint32_t frameCount() const { return blockSize / frameSize * blockCount; }
        std::size_t bytes() const { return static_cast<std::size_t>(blockSize) * blockCount; }
    };

    // One received frame as it lies in the ring; valid until release().
    struct Frame {
        const std::uint8_t* data = nullptr;  // from the destination address on
        std::uint32_t length = 0;            // bytes present
        std::uint8_t packetType = 0;         // PACKET_HOST, PACKET_OUTGOING...
        bool hasVlanTag = false;             // the kernel took a VLAN tag out of the frame; it belongs after the MACs
        std::uint16_t vlanTci = 0;
        std::uint16_t vlanTpid = 0;
        std::uint64_t arrivalNs = 0;         // when the kernel took the frame in, on the real-time clock
    };

    static constexpr std::size_t kRingBytes = 3u << 20;

    ReceiveRing() = default;
    ~ReceiveRing();
    ReceiveRing(const ReceiveRing&) = delete;
    ReceiveRing& operator=(const ReceiveRing&) = delete;

    // PACKET_VERSION, PACKET_RX_RING and the mapping, on a socket without a ring; the errno, or 0.
    int setUp(int socket, const Geometry& geometry);
    // Unmaps the ring and gives it back to the kernel, so that another can be set up on the socket.
    void tearDown(int socket);
    // Unmaps the ring and leaves it to the socket's close, which frees it in the same wait for the kernel's readers
    // that the close makes anyway.
    void unmap();
    // Unmaps the ring off the calling thread, once the socket's descriptor is closed: the socket and its ring are
    // then freed there, and the caller does not wait for the kernel's readers.
    void unmapInBackground();

    // The oldest frame the reader has not released, when the kernel has handed it over.
    bool peek(Frame* frame);
    // Hands the frame that peek() showed back to the kernel (in batched delivery, its block once it is read through).
    void release();
    // The most frames the ring can hold, to bound a loop over them.
    std::size_t capacity() const { return capacity_; }

private:
    unsigned char* slot(std::uint32_t index) const;
    bool peekSlot(Frame* frame);
    bool peekBlock(Frame* frame);
    void releaseBlock();

    unsigned char* base_ = nullptr;
    Geometry geometry_;
    std::size_t capacity_ = 0;
    std::uint32_t next_ = 0;  // the slot (V2) or block (V3) the reader is at
    // Batched delivery: the frame of the current block that peek() shows, and how many of the block are left.
    unsigned char* packet_ = nullptr;
    std::uint32_t leftInBlock_ = 0;
};

}  // namespace ndisuio
}  // namespace platform
