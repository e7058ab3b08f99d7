#include "duzAviv/HeldFrames.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>

#include "duzAviv/ByteOrder.h"
#include "duzAviv/FrameRecords.h"
#include "contract/Ethernet.h"

namespace duzAviv {
namespace {

using Clock = std::chrono::steady_clock;

bool hasEtherType(const unsigned char* bytes, const FrameRecords::Frame& frame, unsigned short etherType) {
    if (frame.length < contract::ethernet::kHeader) return false;
    std::uint8_t field[2];
    std::memcpy(field, bytes + frame.offset + contract::ethernet::kEtherTypeOffset, sizeof field);
    return loadBigEndian16(field) == etherType;
}

}  // namespace

void HeldFrames::drop() {
    Lock lock(mutex_);
    filled_ = 0;
    next_ = 0;
    ++drops_;
    if (!turnTaken_) room_.reset();
}

bool HeldFrames::awaitFrameOrTurn(Lock& lock, unsigned long timeoutMs, unsigned long* leftMs) {
    *leftMs = timeoutMs;
    const auto ready = [this] { return heldLocked() || !turnTaken_; };
    if (ready()) return true;
    if (timeoutMs == INFINITE) {
        changed_.wait(lock, ready);
        return true;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!changed_.wait_until(lock, deadline, ready)) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Nothing left still lets the reader look once at what the driver has.
    *leftMs = left > 0 ? static_cast<unsigned long>(left) : 0;
    return true;
}

bool HeldFrames::takeLocked(void* buffer, unsigned int size, unsigned int* length) {
    if (next_ >= filled_) return false;
    FrameRecords::Frame frame;
    if (!FrameRecords::at(room_.get(), filled_, next_, &frame)) {
        // Past the last whole frame nothing is held.
        next_ = filled_;
        return false;
    }
    const unsigned int copied = std::min(size, frame.length);
    if (copied != 0) std::memcpy(buffer, room_.get() + frame.offset, copied);
    *length = copied;
    passedLocked(frame);
    return true;
}

void HeldFrames::passedLocked(const FrameRecords::Frame& frame) {
    next_ = frame.next();
    lastFromHeld_ = true;
    lastArrival_ = frame.arrivalTime;
}

HeldFrames::Turn HeldFrames::goDownLocked() {
    turnTaken_ = true;
    dropsAtTurn_ = drops_;
    return Turn::GoDown;
}

HeldFrames::Turn HeldFrames::takeOne(void* buffer, unsigned int size, unsigned int* length, unsigned long timeoutMs,
                                     unsigned long* leftMs) {
    Lock lock(mutex_);
    if (!awaitFrameOrTurn(lock, timeoutMs, leftMs)) return Turn::TimedOut;
    if (takeLocked(buffer, size, length)) return Turn::Taken;
    return goDownLocked();
}

HeldFrames::Turn HeldFrames::takeSeveral(unsigned char* buffer, unsigned int size, ReceivedFrame* frames,
                                         unsigned int maxFrames, unsigned int* count, unsigned long timeoutMs,
                                         unsigned long* leftMs) {
    Lock lock(mutex_);
    if (!awaitFrameOrTurn(lock, timeoutMs, leftMs)) return Turn::TimedOut;
    unsigned int taken = 0;
    unsigned int end = 0;
    FrameRecords::Frame frame;
    while (taken < maxFrames && FrameRecords::at(room_.get(), filled_, next_, &frame)) {
        const unsigned int room = size - end;
        // A frame that does not fit stays for the next call, unless it is the first: then it is cut, as a read cuts.
        if (taken != 0 && frame.length > room) break;
        const unsigned int copied = std::min(room, frame.length);
        if (copied != 0) std::memcpy(buffer + end, room_.get() + frame.offset, copied);
        frames[taken++] = {end, copied, frame.arrivalTime};
        end += copied;
        passedLocked(frame);
    }
    if (taken != 0) {
        *count = taken;
        return Turn::Taken;
    }
    next_ = filled_;
    return goDownLocked();
}

bool HeldFrames::takeNow(void* buffer, unsigned int size, unsigned int* length) {
    std::lock_guard<std::mutex> lock(mutex_);
    return takeLocked(buffer, size, length);
}

unsigned char* HeldFrames::room() {
    Lock lock(mutex_);
    if (!room_) room_.reset(new (std::nothrow) unsigned char[kRoomBytes]);
    return room_.get();
}

bool HeldFrames::endTurnTaking(unsigned int filled, void* buffer, unsigned int size, unsigned int* length) {
    Lock lock(mutex_);
    turnTaken_ = false;
    bool taken = false;
    if (drops_ == dropsAtTurn_) {
        filled_ = std::min(filled, kRoomBytes);
        next_ = 0;
        taken = takeLocked(buffer, size, length);
    } else {
        // Dropped while the reader was at the driver: the room is given back now that nobody fills it.
        room_.reset();
    }
    lock.unlock();
    changed_.notify_all();
    return taken;
}

void HeldFrames::endTurn(bool driverTells) {
    Lock lock(mutex_);
    turnTaken_ = false;
    if (driverTells) lastFromHeld_ = false;
    lock.unlock();
    changed_.notify_all();
}

void HeldFrames::forgetLast() {
    Lock lock(mutex_);
    lastFromHeld_ = false;
}

bool HeldFrames::lastArrival(unsigned long long* time) {
    Lock lock(mutex_);
    if (lastFromHeld_) *time = lastArrival_;
    return lastFromHeld_;
}

void HeldFrames::keepOnly(unsigned short etherType) {
    Lock lock(mutex_);
    unsigned int kept = next_;
    FrameRecords::Frame frame;
    for (unsigned int at = next_; FrameRecords::at(room_.get(), filled_, at, &frame); at = frame.next()) {
        if (hasEtherType(room_.get(), frame, etherType)) kept = FrameRecords::moveTo(room_.get(), frame, kept);
    }
    filled_ = kept;
}

}  // namespace duzAviv
