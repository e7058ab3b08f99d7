#include "platform/internal/HandleTable.h"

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
constexpr std::size_t kMaxSlots = std::size_t{1} << kSlotBits;

struct Slot {
    std::shared_ptr<KernelObject> object;
    std::uintptr_t generation = 0;
};

class Table {
public:
    HANDLE insert(std::shared_ptr<KernelObject> object) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::size_t index = 0;
        if (!unused_.empty()) {
            index = unused_.back();
            unused_.pop_back();
        } else if (slots_.size() < kMaxSlots) {
            index = slots_.size();
            slots_.emplace_back();
        } else {
            return nullptr;
        }
        Slot& slot = slots_[index];
        ++slot.generation;
        slot.object = std::move(object);
        return reinterpret_cast<HANDLE>((slot.generation << (kTagBits + kSlotBits)) | (index << kTagBits));
    }

    std::shared_ptr<KernelObject> find(HANDLE handle) {
        std::lock_guard<std::mutex> guard(mutex_);
        Slot* const slot = liveSlotLocked(handle);
        return slot != nullptr ? slot->object : nullptr;
    }

    std::shared_ptr<KernelObject> take(HANDLE handle) {
        std::lock_guard<std::mutex> guard(mutex_);
        Slot* const slot = liveSlotLocked(handle);
        if (slot == nullptr) return nullptr;
        std::shared_ptr<KernelObject> object = std::move(slot->object);
        slot->object.reset();
        unused_.push_back(static_cast<std::size_t>(slot - slots_.data()));
        return object;
    }

private:
    // The slot that holds handle now, or null.
    Slot* liveSlotLocked(HANDLE handle) {
        const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
        if (value == 0 || (value & kTagMask) != 0) return nullptr;
        const std::size_t index = (value >> kTagBits) & kSlotMask;
        const std::uintptr_t generation = value >> (kTagBits + kSlotBits);
        if (index >= slots_.size()) return nullptr;
        Slot& slot = slots_[index];
        return slot.object && slot.generation == generation ? &slot : nullptr;
    }

    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<std::size_t> unused_;
};

Table& table() {
    // Never destroyed, so a handle closed from a static destructor still finds the table.
    static Table* instance = new Table;
    return *instance;
}

}  // namespace

HANDLE HandleTable::insert(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    return table().insert(std::move(object));
}

std::shared_ptr<KernelObject> HandleTable::find(HANDLE handle) { return table().find(handle); }

bool HandleTable::close(HANDLE handle) {
    const std::shared_ptr<KernelObject> object = table().take(handle);
    if (!object) return false;
    // Outside the table's lock: closing an object may take other locks or block on a driver.
    object->closing();
    return true;
}

}  // namespace platform
