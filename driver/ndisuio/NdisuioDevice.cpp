#include "driver/ndisuio/NdisuioDevice.h"

#include "platform/internal/ServiceDatabase.h"
#include "driver/ndisuio/NdisuioFile.h"

namespace platform {
namespace ndisuio {
namespace {

// The device is part of the platform layer from the moment the library is loaded.
const bool registered = [] {
    DeviceRegistry::add(NdisuioDevice::kServiceName, std::make_shared<NdisuioDevice>());
    return true;
}();

}  // namespace

bool NdisuioDevice::available() { return ServiceIsRunning(kServiceName); }

DWORD NdisuioDevice::availability() { return ServiceDatabase::running(kServiceName); }

std::shared_ptr<DeviceFile> NdisuioDevice::open(DWORD access, DWORD flags, DWORD* error) {
    (void)access;
    (void)flags;
    *error = ERROR_SUCCESS;
    return std::make_shared<NdisuioFile>();
}

}  // namespace ndisuio
}  // namespace platform
