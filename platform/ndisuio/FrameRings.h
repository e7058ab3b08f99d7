#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/ndisuio/ReceiveRing.h"

namespace platform {
namespace ndisuio {

// A handle's two receive rings, read as one in the order the frames came. Frames that fit a short slot lie in a ring
// of those, sixteen to a page; the rest in slots that each hold a whole frame of the MTU. A reader of a flood of short
// frames spends most of its time reaching the kernel's freshly written lines, and dense slots need an eighth of the
// lines and pages that MTU-sized ones do. Each ring is filled in arrival order; between the two, arrival times decide,
// so a step back of the real-time clock may swap a short and a long frame that were both waiting across it.
// One reader at a time, as for each ring.
class FrameRings {
public:
    ReceiveRing& shortFrames() { return short_; }
    ReceiveRing& longFrames() { return long_; }

    // The oldest frame of either ring that the reader has not released.
    bool peek(ReceiveRing::Frame* frame);
    bool ready() const { return short_.ready() || long_.ready(); }
    // Hands back the slot that the last peek() showed.
    void release() { peeked_->release(); }
    std::size_t drain() { return short_.drain() + long_.drain(); }

    std::uint32_t slotCount() const { return short_.slotCount() + long_.slotCount(); }
    // The slots a flood may fill before its reader comes back: the smaller ring's, whichever one it fills.
    std::uint32_t pacingSlots() const { return std::min(short_.slotCount(), long_.slotCount()); }
    // The longest frame (as the kernel counts its length) that goes to the short ring, and the longest (Ethernet
    // header on) that a long slot holds.
    std::uint32_t longestShortFrame() const { return short_.geometry().largestPacketOnAnyLink(); }
    std::uint32_t largestFrame() const { return long_.geometry().largestFrame(); }

private:
    ReceiveRing short_;
    ReceiveRing long_;
    ReceiveRing* peeked_ = &short_;
};

// The kernel delivers one CPU's frames one after another, a slot's status last. So a short frame seen first means any
// long frame that came before it is visible already; a long frame seen while the short ring looked empty needs a
// second look there, since a short one that came before it may have landed between the two looks.
inline bool FrameRings::peek(ReceiveRing::Frame* frame) {
    ReceiveRing::Frame other;
    if (short_.peek(frame)) {
        if (long_.peek(&other) && other.arrivalNs < frame->arrivalNs) {
            *frame = other;
            peeked_ = &long_;
            return true;
        }
        peeked_ = &short_;
        return true;
    }
    if (!long_.peek(frame)) return false;
    if (short_.peek(&other) && other.arrivalNs <= frame->arrivalNs) {
        *frame = other;
        peeked_ = &short_;
        return true;
    }
    peeked_ = &long_;
    return true;
}

}  // namespace ndisuio
}  // namespace platform
