#include "platform/Host.h"

#include "platform/internal/DamagedState.h"
#include "platform/internal/MachineRoot.h"
#include "platform/internal/ServiceDatabase.h"
#include "platform/internal/WindowsPath.h"
#include "platform/netcfg/ComponentStore.h"

namespace platform {

bool hostPathOfFile(const char16_t* windowsPath, std::string* host, DWORD* error) {
    return WindowsPath::resolveFile(reinterpret_cast<LPCWSTR>(windowsPath), host, error);
}

std::string machineRootPath() { return MachineRoot::path(); }

std::string machineRootProblem() { return MachineRoot::why(); }

std::string corruptServiceRecord(const char16_t* serviceName) {
    return serviceName ? ServiceDatabase::corruptRecord(serviceName) : "";
}

bool discardCorruptServiceRecord(const char16_t* serviceName) {
    return serviceName && ServiceDatabase::discardCorrupt(serviceName);
}

std::string corruptComponentRecord(const char16_t* componentId) {
    return componentId ? ComponentStore::corruptRecord(componentId) : "";
}

bool discardCorruptComponentRecord(const char16_t* componentId) {
    return componentId && !ComponentStore::corruptRecord(componentId).empty() && ComponentStore::remove(componentId);
}

std::vector<DamagedStateEntry> damagedStateEntries() {
    std::vector<DamagedStateEntry> entries;
    for (const DamagedState::Entry& entry : DamagedState::find()) entries.push_back({entry.path, entry.problem});
    return entries;
}

bool clearDamagedStateEntry(const std::string& path) { return DamagedState::clear(path); }

}  // namespace platform
