#include "AdapterList.h"

#include <algorithm>
#include <cctype>

#include "ToolError.h"

namespace duzaviv {
namespace {

constexpr bool kUseExternalInstaller = false;
constexpr bool kAcceptRebootOnVista64 = false;
constexpr bool kUseTimeouts = true;
const char kDevicePrefix[] = "\\device\\";
constexpr std::size_t kDevicePrefixLength = sizeof kDevicePrefix - 1;

// tcpdump's order: an adapter that is down, then one not running, then one without a link, goes after those that are.
int rankOf(const duzAviv::AdapterBinding& adapter) {
    if (!adapter.stateKnown) return 0;
    return (adapter.up ? 0 : 4) | (adapter.running ? 0 : 2) | (adapter.connected ? 0 : 1);
}

std::string stateOf(const duzAviv::AdapterBinding& adapter) {
    std::string words;
    if (adapter.stateKnown && adapter.up) words += "Up, ";
    if (adapter.stateKnown && adapter.running) words += "Running, ";
    if (words.empty()) words = "none, ";
    if (!adapter.stateKnown) return words + "Connection status unknown";
    return words + (adapter.connected ? "Connected" : "Disconnected");
}

bool startsWithNoCase(const std::string& text, const char* prefix, std::size_t length) {
    if (text.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<duzAviv::AdapterBinding> AdapterList::query() {
    duzAviv::NdisDriver driver(kUseExternalInstaller, kAcceptRebootOnVista64, kUseTimeouts);
    std::vector<duzAviv::AdapterBinding> adapters;
    if (!driver.IsInstalled() || !driver.QueryAdapters(&adapters)) {
        throw ToolError(kExitFailure, "cannot list the adapters (Win32 error " + std::to_string(GetLastError()) + ")");
    }
    driver.Close();
    return adapters;
}

std::string AdapterList::nameOf(const duzAviv::AdapterBinding& adapter) {
    const std::string name = adapter.deviceName.getUTF8String().c_str();
    return startsWithNoCase(name, kDevicePrefix, kDevicePrefixLength) ? name.substr(kDevicePrefixLength) : name;
}

std::string AdapterList::lines(std::vector<duzAviv::AdapterBinding> adapters) {
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const duzAviv::AdapterBinding& a, const duzAviv::AdapterBinding& b) {
                         return rankOf(a) < rankOf(b);
                     });
    std::string text;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const std::string name = nameOf(adapters[i]);
        const std::string description = adapters[i].description.getUTF8String().c_str();
        text += std::to_string(i + 1) + "." + name;
        if (!description.empty() && description != name) text += " (" + description + ")";
        text += " [" + stateOf(adapters[i]) + "]\n";
    }
    return text;
}

}  // namespace duzaviv
