#include "driver/ndisuio/BindingAnswer.h"

#include <cstdint>
#include <cstring>

#include "platform/Types.h"
// After the types it uses.
#include "contract/NdisuioIoctl.h"

namespace platform {
namespace ndisuio {
namespace {

constexpr std::size_t kUnitBytes = 2;

// Interface names are ASCII on every system that makes them for Ethernet adapters; a byte beyond it is carried as
// the unit of the same number, so that the name still binds the interface it came from.
void writeUtf16(const std::string& text, std::uint8_t* out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[i * kUnitBytes] = static_cast<std::uint8_t>(text[i]);
        out[i * kUnitBytes + 1] = 0;
    }
}

void storeDword(std::uint8_t* at, DWORD value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

std::size_t BindingAnswer::size(const std::string& interfaceName) {
    const std::size_t deviceName = std::strlen(kDevicePrefix) + interfaceName.size();
    return sizeof(NDISUIO_QUERY_BINDING) + (deviceName + interfaceName.size()) * kUnitBytes;
}

void BindingAnswer::write(unsigned int index, const std::string& interfaceName, void* output) {
    auto* out = static_cast<std::uint8_t*>(output);
    const std::string deviceName = kDevicePrefix + interfaceName;
    const DWORD nameOffset = sizeof(NDISUIO_QUERY_BINDING);
    const DWORD nameLength = static_cast<DWORD>(deviceName.size() * kUnitBytes);
    const DWORD descriptionOffset = nameOffset + nameLength;
    const DWORD descriptionLength = static_cast<DWORD>(interfaceName.size() * kUnitBytes);
    storeDword(out + offsetof(NDISUIO_QUERY_BINDING, BindingIndex), index);
    storeDword(out + offsetof(NDISUIO_QUERY_BINDING, DeviceNameOffset), nameOffset);
    storeDword(out + offsetof(NDISUIO_QUERY_BINDING, DeviceNameLength), nameLength);
    storeDword(out + offsetof(NDISUIO_QUERY_BINDING, DeviceDescrOffset), descriptionOffset);
    storeDword(out + offsetof(NDISUIO_QUERY_BINDING, DeviceDescrLength), descriptionLength);
    writeUtf16(deviceName, out + nameOffset);
    writeUtf16(interfaceName, out + descriptionOffset);
}

}  // namespace ndisuio
}  // namespace platform
