#include "platform/internal/HandleTable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/internal/CallDepth.h"
#include "platform/internal/ThreadLocal.h"

namespace platform {
namespace {

// A handle is a slot of the table and that slot's generation at insertion, times 4 as on Windows: never 0 or -1,
// and never the value of an earlier handle, since a slot's generation grows at every reuse. Like Windows, the table
// holds some 16 million handles at most.
constexpr int kTagBits = 2;
constexpr int kSlotBits = 24;
constexpr std::uintptr_t kTagMask = (std::uintptr_t{1} << kTagBits) - 1;
constexpr std::uintptr_t kSlotMask = (std::uintptr_t{1} << kSlotBits) - 1;
constexpr std::size_t kMaxSlots = std::size_t{1} << kSlotBits;
// Slots come in chunks that never move or go away, so a thread may look at a slot without the table's lock.
constexpr std::size_t kChunkSlots = 4096;
constexpr std::size_t kChunks = kMaxSlots / kChunkSlots;

struct Slot {
    std::shared_ptr<KernelObject> object;  // under the table's mutex
    std::uintptr_t generation = 0;         // under the table's mutex
    // The generation while the slot holds an object, 0 while it is free: read without the lock.
    std::atomic<std::uintptr_t> live{0};
};

struct HandleParts {
    std::size_t index;
    std::uintptr_t generation;
};

// The slot and generation a handle value names; false for a value that no handle ever has.
bool partsOf(HANDLE handle, HandleParts* parts) {
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    if (value == 0 || (value & kTagMask) != 0) return false;
    parts->index = (value >> kTagBits) & kSlotMask;
    parts->generation = value >> (kTagBits + kSlotBits);
    return parts->generation != 0;
}

class Table {
public:
    std::mutex mutex;

    // With the mutex held: a free slot (a new one when none is free), or null when the table is full.
    Slot* freeSlot(std::size_t* index) {
        if (!unused_.empty()) {
            *index = unused_.back();
            unused_.pop_back();
            return slotAt(*index);
        }
        if (slotCount_ == kMaxSlots) return nullptr;
        *index = slotCount_;
        std::atomic<Slot*>& chunk = chunks_[*index / kChunkSlots];
        if (chunk.load(std::memory_order_relaxed) == nullptr) {
            chunk.store(new Slot[kChunkSlots], std::memory_order_release);
        }
        ++slotCount_;
        return slotAt(*index);
    }
    void release(std::size_t index) { unused_.push_back(index); }

    // The slot of that index, or null for a slot never handed out; safe without the mutex.
    Slot* slotAt(std::size_t index) const {
        Slot* const chunk = chunks_[index / kChunkSlots].load(std::memory_order_acquire);
        return chunk != nullptr ? chunk + index % kChunkSlots : nullptr;
    }

    // The slot that holds handle, or null for a handle that is not in the table. Without the mutex the answer is
    // only a moment's: the handle may be closed right after.
    Slot* liveSlotOf(HANDLE handle) const {
        HandleParts parts;
        if (!partsOf(handle, &parts)) return nullptr;
        Slot* const slot = slotAt(parts.index);
        return slot != nullptr && slot->live.load(std::memory_order_acquire) == parts.generation ? slot : nullptr;
    }

private:
    std::atomic<Slot*> chunks_[kChunks] = {};
    std::size_t slotCount_ = 0;  // under the mutex
    std::vector<std::size_t> unused_;
};

Table& table() {
    // Never destroyed, so a handle closed from a static destructor still finds the table.
    static Table* instance = new Table;
    return *instance;
}

// The last lookups of one thread, so that a thread reading and writing on a handle finds it without the table's
// lock. An entry holds its object weakly, so it never keeps a closed object alive, and it counts only while the
// handle's slot still holds that handle's generation.
class RecentLookups {
public:
    std::shared_ptr<KernelObject> find(HANDLE handle) {
        Entry& entry = entryOf(handle);
        if (entry.handle != handle) return nullptr;
        return entry.object.lock();
    }
    void remember(HANDLE handle, const std::shared_ptr<KernelObject>& object) {
        Entry& entry = entryOf(handle);
        entry.handle = handle;
        entry.object = object;
    }

private:
    static constexpr std::size_t kEntries = 4;  // a device and an event or two: what one thread's I/O uses at once
    struct Entry {
        HANDLE handle = nullptr;
        std::weak_ptr<KernelObject> object;
    };
    Entry& entryOf(HANDLE handle) {
        return entries_[(reinterpret_cast<std::uintptr_t>(handle) >> kTagBits) % kEntries];
    }
    Entry entries_[kEntries];
};

// The objects of inert kinds (see KernelObject::inertAfterClose) that one thread looked up last, held strongly, so
// that its reads and writes find them with no reference count change: an entry counts only while the handle's slot
// still holds that handle's generation. An entry lent to a call in progress is never replaced; one whose handle has
// closed is let go at the thread's next lookup through the table.
class LoanCache {
public:
    using Found = HandleTable::Found;

    // A loan of the thread's entry for handle, or false when the thread has none or the handle has closed.
    bool lend(HANDLE handle, Found* found) {
        Entry& entry = entryOf(handle);
        if (entry.handle != handle || entry.slot->live.load(std::memory_order_acquire) != entry.generation) {
            return false;
        }
        ++entry.loans;
        found->lent = &entry.object;
        found->loans = &entry.loans;
        return true;
    }
    // Keeps object (of an inert kind, in slot) for handle and lends it, unless the entry it goes to is on loan.
    bool keep(HANDLE handle, const Slot* slot, std::shared_ptr<KernelObject> object, Found* found) {
        Entry& entry = entryOf(handle);
        if (entry.loans != 0) return false;
        HandleParts parts;
        partsOf(handle, &parts);
        entry.handle = handle;
        entry.slot = slot;
        entry.generation = parts.generation;
        entry.object = std::move(object);
        return lend(handle, found);
    }
    // Lets go of the entries whose handles have closed and that no call has on loan.
    void dropClosed() {
        for (Entry& entry : entries_) {
            if (entry.handle != nullptr && entry.loans == 0 &&
                entry.slot->live.load(std::memory_order_acquire) != entry.generation) {
                entry = Entry();
            }
        }
    }

private:
    static constexpr std::size_t kEntries = 4;  // a device and an event or two: what one thread's I/O uses at once
    // An empty entry names a slot that is never live with a generation that no slot has, so that a null handle
    // finds no loan without a test of its own.
    static const Slot kNoSlot;
    static constexpr std::uintptr_t kNoGeneration = ~std::uintptr_t{0};
    struct Entry {
        HANDLE handle = nullptr;
        const Slot* slot = &kNoSlot;  // slots never move, so the entry checks its handle's generation there directly
        std::uintptr_t generation = kNoGeneration;
        std::shared_ptr<KernelObject> object;
        int loans = 0;
    };
    Entry& entryOf(HANDLE handle) {
        return entries_[(reinterpret_cast<std::uintptr_t>(handle) >> kTagBits) % kEntries];
    }
    Entry entries_[kEntries];
};

const Slot LoanCache::kNoSlot;

struct ThreadCaches {
    RecentLookups recent;
    LoanCache loans;
};

// The thread's caches, behind a plain pointer in initial-exec thread-local storage, so that every lookup pays one
// thread-local access and no guard: made at the thread's first lookup, destroyed at its exit, after which (for a
// handle used by a later thread-local destructor) lookups go to the table.
struct ThreadLookups {
    ThreadCaches* caches;
    bool gone;
};
PLATFORM_INITIAL_EXEC_TLS thread_local ThreadLookups threadLookups = {nullptr, false};

class ThreadLookupsOwner {
public:
    ThreadLookupsOwner() { threadLookups.caches = &caches_; }
    ~ThreadLookupsOwner() { threadLookups = {nullptr, true}; }
    ThreadLookupsOwner(const ThreadLookupsOwner&) = delete;
    ThreadLookupsOwner& operator=(const ThreadLookupsOwner&) = delete;

private:
    ThreadCaches caches_;
};

// Out of line, so that a lookup's usual path carries no thread-local guard.
__attribute__((noinline)) ThreadCaches* firstThreadCaches() {
    thread_local ThreadLookupsOwner owner;
    return threadLookups.caches;
}

// Null once the thread's caches are destroyed.
ThreadCaches* threadCaches() {
    ThreadLookups& current = threadLookups;
    if (current.caches != nullptr || current.gone) return current.caches;
    return firstThreadCaches();
}

// The object in the handle's slot and the slot, taken under the table's lock; null for a handle closed meanwhile.
std::shared_ptr<KernelObject> objectInTable(Table& t, HANDLE handle, const Slot** found = nullptr) {
    std::lock_guard<std::mutex> guard(t.mutex);
    Slot* const slot = t.liveSlotOf(handle);
    if (found != nullptr) *found = slot;
    return slot != nullptr ? slot->object : nullptr;
}

// lookUp's path past the thread's loans; caches is null once the thread's caches are gone.
PLATFORM_OUT_OF_LINE void lookUpInTable(HANDLE handle, ThreadCaches* caches, HandleTable::Found* found) {
    Table& t = table();
    if (t.liveSlotOf(handle) == nullptr) return;
    if (caches == nullptr) {
        found->owned = objectInTable(t, handle);
        return;
    }
    found->owned = caches->recent.find(handle);
    if (found->owned) return;
    caches->loans.dropClosed();
    const Slot* slot = nullptr;
    std::shared_ptr<KernelObject> object = objectInTable(t, handle, &slot);
    if (!object) return;
    if (object->inertAfterClose() && caches->loans.keep(handle, slot, object, found)) return;
    caches->recent.remember(handle, object);
    found->owned = std::move(object);
}

}  // namespace

HANDLE HandleTable::insert(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    std::size_t index = 0;
    Slot* const slot = t.freeSlot(&index);
    if (slot == nullptr) return nullptr;
    ++slot->generation;
    slot->object = std::move(object);
    slot->live.store(slot->generation, std::memory_order_release);
    return reinterpret_cast<HANDLE>((slot->generation << (kTagBits + kSlotBits)) | (index << kTagBits));
}

std::shared_ptr<KernelObject> HandleTable::find(HANDLE handle) {
    Table& t = table();
    // The slot is checked first: once the handle is closed its generation is gone, and so is the thread's entry.
    if (t.liveSlotOf(handle) == nullptr) return nullptr;
    ThreadCaches* const caches = threadCaches();
    if (caches != nullptr) {
        std::shared_ptr<KernelObject> known = caches->recent.find(handle);
        if (known) return known;
    }
    std::shared_ptr<KernelObject> object = objectInTable(t, handle);
    if (object && caches != nullptr) caches->recent.remember(handle, object);
    return object;
}

// Inlined into the other units' calls when the library is optimised at link time (each overlapped read and write
// makes two lookups); GCC warns that it cannot promise that for a function defined in one unit.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
__attribute__((always_inline)) void HandleTable::lookUp(HANDLE handle, Found* found) {
    ThreadCaches* const caches = threadCaches();
    if (caches != nullptr && caches->loans.lend(handle, found)) return;
    lookUpInTable(handle, caches, found);
}
#pragma GCC diagnostic pop

bool HandleTable::close(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.mutex);
        Slot* const slot = t.liveSlotOf(handle);
        if (slot == nullptr) return false;
        slot->live.store(0, std::memory_order_release);
        object = std::move(slot->object);
        slot->object.reset();
        HandleParts parts;
        partsOf(handle, &parts);
        t.release(parts.index);
    }
    // Outside the table's lock: closing an object may take other locks or block on a driver.
    object->closing();
    return true;
}

}  // namespace platform
