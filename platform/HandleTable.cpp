#include "platform/internal/HandleTable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

// The thread's lookups, behind a plain pointer so that every lookup pays one thread-local access and no guard:
// made at the thread's first lookup, destroyed at its exit, after which (for a handle used by a later
// thread-local destructor) lookups go to the table.
struct ThreadLookups {
    RecentLookups* lookups;
    bool gone;
};
thread_local ThreadLookups threadLookups = {nullptr, false};

class ThreadLookupsOwner {
public:
    ThreadLookupsOwner() { threadLookups.lookups = &lookups_; }
    ~ThreadLookupsOwner() { threadLookups = {nullptr, true}; }
    ThreadLookupsOwner(const ThreadLookupsOwner&) = delete;
    ThreadLookupsOwner& operator=(const ThreadLookupsOwner&) = delete;

private:
    RecentLookups lookups_;
};

// Null once the thread's lookups are destroyed.
RecentLookups* recentLookups() {
    ThreadLookups& current = threadLookups;
    if (current.lookups != nullptr || current.gone) return current.lookups;
    thread_local ThreadLookupsOwner owner;
    return current.lookups;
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
    RecentLookups* const recent = recentLookups();
    if (recent != nullptr) {
        std::shared_ptr<KernelObject> known = recent->find(handle);
        if (known) return known;
    }
    std::shared_ptr<KernelObject> object;
    {
        std::lock_guard<std::mutex> guard(t.mutex);
        Slot* const slot = t.liveSlotOf(handle);
        if (slot == nullptr) return nullptr;
        object = slot->object;
    }
    if (recent != nullptr) recent->remember(handle, object);
    return object;
}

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
