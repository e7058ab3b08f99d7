#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "duzAviv/FrameRecords.h"
#include "duzAviv/NdisDriver.h"

namespace duzAviv {

// The frames that a connection in batched delivery took from the driver in one request, handed out in the order they
// came, one a read: many frames cost one request, as libpcap's walk of its block costs one system call. The readers of
// a connection take turns at the driver: while one waits there the others wait for what it brings, so that no read
// overtakes the frames held. The room they go into is made at the first turn and given back when the frames are
// dropped at a close or a change of delivery.
class HeldFrames {
public:
    // Room for a request's frames: many frames a request, and small enough to stay in the processor's nearest cache
    // between the driver's copy into it and the reads' copies out of it.
    static constexpr unsigned int kRoomBytes = 32u << 10;

    // What a reader found.
    enum class Turn {
        Taken,     // held frames went to the reader
        GoDown,    // none is held and no other reader is at the driver: the reader asks it, then ends its turn
        TimedOut,  // none came within the reader's time-out
    };

    // Whether the connection delivers in batches, so that its reads go through the frames held.
    bool active() const { return active_.load(std::memory_order_relaxed); }
    void setActive(bool batched) { active_.store(batched, std::memory_order_relaxed); }
    // Drops the frames held and gives back the room when no reader is at the driver.
    void drop();

    // The next held frame into buffer, cut to size, its length in *length. With none held it waits up to timeoutMs
    // (INFINITE: no limit) for another reader to bring some or to end its turn; GoDown leaves in *leftMs what is left
    // of timeoutMs.
    Turn takeOne(void* buffer, unsigned int size, unsigned int* length, unsigned long timeoutMs,
                 unsigned long* leftMs);
    // As takeOne, for ReadPackets: as many held frames as buffer holds whole (the first cut to it when alone it does
    // not fit), at most maxFrames, each described in frames; their count in *count.
    Turn takeSeveral(unsigned char* buffer, unsigned int size, ReceivedFrame* frames, unsigned int maxFrames,
                     unsigned int* count, unsigned long timeoutMs, unsigned long* leftMs);
    // The next held frame without waiting; false when none is held.
    bool takeNow(void* buffer, unsigned int size, unsigned int* length);

    // For the reader whose turn it is: the room that the driver fills, null when it cannot be had.
    unsigned char* room();
    // Ends the turn of a reader that asked the driver for the frames waiting into room(): the first filled bytes hold
    // them from now on, and the first goes into buffer as takeOne puts it. False when there was none, or the frames
    // were dropped while the reader was at the driver.
    bool endTurnTaking(unsigned int filled, void* buffer, unsigned int size, unsigned int* length);
    // Ends the turn of a reader that went to the driver some other way; driverTells when it took frames there, whose
    // times the driver then tells.
    void endTurn(bool driverTells);
    // A read went to the driver past the frames held (none being held), or the handle is new: the driver tells the
    // last frame's time.
    void forgetLast();

    // The arrival time of the frame handed out last, when the last read took a held frame.
    bool lastArrival(unsigned long long* time);
    // Drops the frames held that are not of this EtherType, as the driver drops those waiting when it changes.
    void keepOnly(unsigned short etherType);

private:
    using Lock = std::unique_lock<std::mutex>;

    // Waits, with the lock, until a frame is held or the turn is free; false when timeoutMs ran out first.
    bool awaitFrameOrTurn(Lock& lock, unsigned long timeoutMs, unsigned long* leftMs);
    bool heldLocked() const { return next_ < filled_; }
    // The next held frame into buffer, with the lock; false when there is none.
    bool takeLocked(void* buffer, unsigned int size, unsigned int* length);
    // With the lock: frame was handed out, so the next one starts after it and its time is the last read's.
    void passedLocked(const FrameRecords::Frame& frame);
    // With the lock: none is held and the reader goes to the driver; a drop from now on voids what it brings.
    Turn goDownLocked();
    void dropLocked();

    std::atomic<bool> active_{false};
    std::mutex mutex_;
    std::condition_variable changed_;  // a frame came to be held, or a turn ended
    std::unique_ptr<unsigned char[]> room_;
    unsigned int filled_ = 0;  // the bytes of room_ that the driver filled
    unsigned int next_ = 0;    // where the next frame's record starts
    bool turnTaken_ = false;   // a reader is at the driver
    // Counts the drops, so that a turn that began before one holds nothing of what it brings.
    unsigned long drops_ = 0;
    unsigned long dropsAtTurn_ = 0;
    bool lastFromHeld_ = false;
    unsigned long long lastArrival_ = 0;
};

}  // namespace duzAviv
