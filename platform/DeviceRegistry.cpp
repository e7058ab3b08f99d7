/*
 * Keeps one process-wide map from device names to shared devices, behind a single mutex. Names
 * pass through Text::upper when stored, removed and looked up, so all three agree on one spelling,
 * and a found device stays alive for its caller even after a removal.
 */
#include <map>

#include "platform/internal/Device.h"
#include "platform/internal/Text.h"

namespace platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::u16string, std::shared_ptr<Device>> devices;
};

Registry& registry() {
    // Never deleted, so calls made during static destruction still find a live map.
    static Registry* instance = new Registry;
    return *instance;
}

}  // namespace

void DeviceRegistry::add(const std::u16string& name, std::shared_ptr<Device> device) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.devices[Text::upper(name)] = std::move(device);
}

void DeviceRegistry::remove(const std::u16string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.devices.erase(Text::upper(name));
}

std::shared_ptr<Device> DeviceRegistry::find(const std::u16string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.devices.find(Text::upper(name));
    return it == r.devices.end() ? nullptr : it->second;
}

}  // namespace platform
