#include "platform/Host.h"

#include "platform/internal/MachineRoot.h"
#include "platform/internal/ServiceDatabase.h"
#include "platform/internal/WindowsPath.h"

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

}  // namespace platform
