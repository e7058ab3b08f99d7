#include "platform/internal/HandleTable.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// A handle is a slot of the table and that slot's generation at insertion, times 4 as on Windows: never 0 or -1,
// and never the value of an earlier handle, since a slot's generation grows at every reuse. Like Windows, the table
// holds some 16 million handles at most.
constexpr int kTagBits = 2;
constexpr int kSlotBits = 24;
constexpr std::uintptr_t kSlotMask = (std::uintptr_t{1} << kSlotBits) - 1;
constexpr std::size_t kMaxSlots = std::size_t{1} << kSlotBits;

struct Slot {
    std::shared_ptr<KernelObject> object;
    std::uintptr_t generation = 0;
};

struct Table {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::vector<std::size_t> unused;

    // The slot that holds handle, or null for a handle that is not in the table.
    Slot* slotOf(HANDLE handle) {
        const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
        const std::size_t index = (value >> kTagBits) & kSlotMask;
        if (value == 0 || (value & ((std::uintptr_t{1} << kTagBits) - 1)) != 0 || index >= slots.size()) return nullptr;
        Slot& slot = slots[index];
        return slot.object && slot.generation == value >> (kTagBits + kSlotBits) ? &slot : nullptr;
    }
};

Table& table() {
    // Never destroyed, so a handle closed from a static destructor still finds the table.
    static Table* instance = new Table;
    return *instance;
}

}  // namespace

HANDLE HandleTable::insert(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    std::size_t index = 0;
    if (!t.unused.empty()) {
        index = t.unused.back();
        t.unused.pop_back();
    } else if (t.slots.size() < kMaxSlots) {
        index = t.slots.size();
        t.slots.emplace_back();
    } else {
        return nullptr;
    }
    Slot& slot = t.slots[index];
    ++slot.generation;
    slot.object = std::move(object);
    return reinterpret_cast<HANDLE>((slot.generation << (kTagBits + kSlotBits)) | (index << kTagBits));
}

std::shared_ptr<KernelObject> HandleTable::find(HANDLE handle) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    Slot* slot = t.slotOf(handle);
    return slot ? slot->object : nullptr;
}

bool HandleTable::close(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.mutex);
        Slot* slot = t.slotOf(handle);
        if (!slot) return false;
        object = std::move(slot->object);
        slot->object.reset();
        t.unused.push_back(static_cast<std::size_t>(slot - t.slots.data()));
    }
    // Outside the table's lock: closing an object may take other locks or block on a driver.
    object->closing();
    return true;
}

}  // namespace platform
