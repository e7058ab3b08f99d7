#include "platform/internal/HandleTable.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

// Windows handles are multiples of 4 and never 0 or -1; values are never reused, so a stale handle stays invalid.
constexpr std::uintptr_t kFirstHandle = 0x100;
constexpr std::uintptr_t kHandleStep = 4;

struct Table {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    std::uintptr_t next = kFirstHandle;
};

Table& table() {
    // Never destroyed, so a handle closed from a static destructor still finds the table.
    static Table* instance = new Table;
    return *instance;
}

std::uintptr_t key(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

HANDLE HandleTable::insert(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    const std::uintptr_t value = t.next;
    t.next += kHandleStep;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> HandleTable::find(HANDLE handle) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.objects.find(key(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool HandleTable::close(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.mutex);
        auto it = t.objects.find(key(handle));
        if (it == t.objects.end()) return false;
        object = std::move(it->second);
        t.objects.erase(it);
    }
    // Outside the table's lock: closing an object may take other locks or block on a driver.
    object->closing();
    return true;
}

}  // namespace platform
