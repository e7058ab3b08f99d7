#include "platform/internal/HandleTable.h"

#include "platform/internal/Event.h"
#include "platform/internal/IoObject.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// A handle value is (generation << 26) | (slot << 2): a multiple of 4 as on Windows, never 0 or -1, and never the
// value of an earlier handle, since a slot's generation grows at every reuse. Like Windows, the table holds some 16
// million handles at most.
constexpr int kTagBits = 2;
constexpr int kSlotBits = 24;
constexpr std::uintptr_t kTagMask = (std::uintptr_t{1} << kTagBits) - 1;
constexpr std::uintptr_t kSlotMask = (std::uintptr_t{1} << kSlotBits) - 1;
// The slots are dealt out over stripes, each behind a lock of its own, slot s in stripe s % kStripes: a thread puts
// the handles it makes in its own stripe, so threads that each read on their own connection (a handle and an event
// per read) do not wait for one another's locks.
constexpr std::size_t kStripes = 64;
constexpr std::size_t kSlotsPerStripe = (std::size_t{1} << kSlotBits) / kStripes;
// A thread that makes an event per call needs one spare; a few more serve threads that share the stripe.
constexpr std::size_t kSpareEventsPerStripe = 8;

// A slot keeps a spare event after its handle's close (not live, so the old handle finds nothing), and hands it out
// again with its next generation.
struct Slot {
    std::shared_ptr<KernelObject> object;
    std::uintptr_t generation = 0;
    bool live = false;
};

class Stripe {
public:
    // A handle for object in slot (index * kStripes + stripe); null when the stripe is full.
    HANDLE insert(std::size_t stripe, std::shared_ptr<KernelObject> object) {
        std::lock_guard<std::mutex> guard(mutex_);
        return insertLocked(stripe, std::move(object));
    }

    // A new handle for one of the stripe's spare events, made as CreateEventW makes a new one; null when the stripe
    // has no spare.
    HANDLE insertSpareEvent(std::size_t stripe, bool manualReset, bool signalled) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (spareEvents_.empty()) return nullptr;
        const std::size_t index = spareEvents_.back();
        spareEvents_.pop_back();
        Slot& slot = slots_[index];
        static_cast<Event*>(slot.object.get())->renew(manualReset, signalled);
        return liven(stripe, index, slot);
    }

    std::shared_ptr<KernelObject> find(std::size_t index, std::uintptr_t generation) {
        std::lock_guard<std::mutex> guard(mutex_);
        Slot* const slot = liveLocked(index, generation);
        return slot != nullptr ? slot->object : nullptr;
    }

    // The object in a live slot as the kind that as() gives, sharing the slot's ownership; null for another kind.
    template <typename T>
    std::shared_ptr<T> findKind(std::size_t index, std::uintptr_t generation, T* (KernelObject::*as)()) {
        std::lock_guard<std::mutex> guard(mutex_);
        Slot* const slot = liveLocked(index, generation);
        T* const kind = slot != nullptr ? (slot->object.get()->*as)() : nullptr;
        return kind != nullptr ? std::shared_ptr<T>(slot->object, kind) : nullptr;
    }

    IoCall call(std::size_t index, std::uintptr_t generation) {
        std::lock_guard<std::mutex> guard(mutex_);
        Slot* const slot = liveLocked(index, generation);
        IoObject* const object = slot != nullptr ? slot->object->asIoObject() : nullptr;
        if (object == nullptr) return IoCall();
        // Counted in under the lock that a close takes the object out of the slot under.
        if (object->countsCalls()) {
            object->callStarted();
            return IoCall(object);
        }
        return IoCall(std::shared_ptr<IoObject>(slot->object, object));
    }

    // The object of a live slot, forgotten by the table; false for a handle that names nothing. An event that no
    // one else holds (no wait, no request on it) has nothing to do at its close and stays in its slot as a spare.
    bool take(std::size_t index, std::uintptr_t generation, std::shared_ptr<KernelObject>* taken) {
        std::lock_guard<std::mutex> guard(mutex_);
        Slot* const slot = liveLocked(index, generation);
        if (slot == nullptr) return false;
        slot->live = false;
        if (spareEvents_.size() < kSpareEventsPerStripe && slot->object->asEvent() != nullptr && soleOwner(slot->object)) {
            spareEvents_.push_back(index);
        } else {
            *taken = std::move(slot->object);
            unused_.push_back(index);
        }
        return true;
    }

private:
    HANDLE insertLocked(std::size_t stripe, std::shared_ptr<KernelObject> object) {
        std::size_t index = 0;
        if (!unused_.empty()) {
            index = unused_.back();
            unused_.pop_back();
        } else if (slots_.size() < kSlotsPerStripe) {
            index = slots_.size();
            slots_.emplace_back();
        } else {
            return nullptr;
        }
        Slot& slot = slots_[index];
        slot.object = std::move(object);
        return liven(stripe, index, slot);
    }

    // The slot's next handle.
    static HANDLE liven(std::size_t stripe, std::size_t index, Slot& slot) {
        ++slot.generation;
        slot.live = true;
        const std::uintptr_t number = index * kStripes + stripe;
        return reinterpret_cast<HANDLE>((slot.generation << (kTagBits + kSlotBits)) | (number << kTagBits));
    }

    // Whether the table's reference is the only one. Every other reference was copied from the slot under this
    // lock, so none can appear meanwhile; the fence orders the last holder's release of its reference (and so its
    // last use of the object) before the object's reuse.
    static bool soleOwner(const std::shared_ptr<KernelObject>& object) {
        if (object.use_count() != 1) return false;
        std::atomic_thread_fence(std::memory_order_acquire);
        return true;
    }

    Slot* liveLocked(std::size_t index, std::uintptr_t generation) {
        if (index >= slots_.size()) return nullptr;
        Slot& slot = slots_[index];
        return slot.live && slot.generation == generation ? &slot : nullptr;
    }

    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<std::size_t> unused_;
    // The slots of closed events kept for the next CreateEventW of a thread whose home is this stripe: the time-out
    // form of a read or write creates and closes one per call.
    std::vector<std::size_t> spareEvents_;
};

struct Parts {
    std::size_t stripe;
    std::size_t index;
    std::uintptr_t generation;
};

// The stripe, place and generation a handle value names; false for a value that no handle ever has.
bool partsOf(HANDLE handle, Parts* parts) {
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    if (value == 0 || (value & kTagMask) != 0) return false;
    const std::uintptr_t number = (value >> kTagBits) & kSlotMask;
    parts->stripe = number % kStripes;
    parts->index = number / kStripes;
    parts->generation = value >> (kTagBits + kSlotBits);
    return parts->generation != 0;
}

Stripe* stripes() {
    // Never destroyed, so a handle closed from a static destructor still finds the table.
    static Stripe* const table = new Stripe[kStripes];
    return table;
}

// The stripe where the calling thread puts the handles it makes: its thread identifier, spread by a multiplicative
// hash (identifiers are aligned addresses, whose low bits are all alike), as the top bits of the product.
std::size_t homeStripe() {
    constexpr std::uint64_t kGoldenRatio = 0x9E3779B97F4A7C15ull;
    constexpr int kStripeBits = 6;
    static_assert(std::size_t{1} << kStripeBits == kStripes, "one stripe for each value of the top bits");
    const auto thread = static_cast<std::uint64_t>(pthread_self());
    return static_cast<std::size_t>((thread * kGoldenRatio) >> (64 - kStripeBits));
}

}  // namespace

HANDLE HandleTable::insert(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    const std::size_t home = homeStripe();
    // A full stripe hands the object on to the next.
    for (std::size_t step = 0; step < kStripes; ++step) {
        const std::size_t stripe = (home + step) % kStripes;
        if (HANDLE handle = stripes()[stripe].insert(stripe, object)) return handle;
    }
    return nullptr;
}

std::shared_ptr<KernelObject> HandleTable::find(HANDLE handle) {
    Parts parts;
    if (!partsOf(handle, &parts)) return nullptr;
    return stripes()[parts.stripe].find(parts.index, parts.generation);
}

std::shared_ptr<IoObject> HandleTable::findIoObject(HANDLE handle) {
    Parts parts;
    if (!partsOf(handle, &parts)) return nullptr;
    return stripes()[parts.stripe].findKind(parts.index, parts.generation, &KernelObject::asIoObject);
}

IoCall HandleTable::callIoObject(HANDLE handle) {
    Parts parts;
    if (!partsOf(handle, &parts)) return IoCall();
    return stripes()[parts.stripe].call(parts.index, parts.generation);
}

std::shared_ptr<Event> HandleTable::findEvent(HANDLE handle) {
    Parts parts;
    if (!partsOf(handle, &parts)) return nullptr;
    return stripes()[parts.stripe].findKind(parts.index, parts.generation, &KernelObject::asEvent);
}

HANDLE HandleTable::insertEvent(bool manualReset, bool signalled) {
    const std::size_t home = homeStripe();
    if (HANDLE handle = stripes()[home].insertSpareEvent(home, manualReset, signalled)) return handle;
    return insert(std::make_shared<Event>(manualReset, signalled));
}

bool HandleTable::close(HANDLE handle) {
    Parts parts;
    if (!partsOf(handle, &parts)) return false;
    std::shared_ptr<KernelObject> object;
    if (!stripes()[parts.stripe].take(parts.index, parts.generation, &object)) return false;
    // Outside the table's lock: closing an object may take other locks or block on a driver.
    if (object) object->closing();
    return true;
}

}  // namespace platform
