#pragma once

#include <string>
#include <vector>

#include "platform/Ole32.h"

namespace platform {

// An installed network component, as the machine root records it.
struct ComponentRecord {
    std::u16string id;
    GUID classGuid{};
    std::u16string infPath;         // Windows path of the INF it was installed from (its OEM copy)
    std::u16string installSection;  // the model's install section in that INF
};

// The installed components, one small file each under the machine root's netcfg/components/.
class ComponentStore {
public:
    enum class Loaded { Found, Missing, Corrupt };
    // Corrupt when the file is there but is not a whole record of that component (empty, cut short, overwritten);
    // then a message naming the file goes to stderr.
    static Loaded load(const std::u16string& id, ComponentRecord& record);
    // false when the component is not installed or its record is corrupt.
    static bool find(const std::u16string& id, ComponentRecord& record);
    static bool save(const ComponentRecord& record);
    static bool remove(const std::u16string& id);
    static std::vector<std::u16string> ids();
    // The record file of a component when it is there but cannot be read as a record, else "".
    static std::string corruptRecord(const std::u16string& id);
};

// What a test asks the network configuration to answer, one word a line in the machine root's netcfg/behaviour,
// read afresh at every call:
//   install=cancelled   INetCfgClassSetup::Install answers HRESULT_FROM_WIN32(ERROR_CANCELLED) and does nothing
//   apply=reboot        INetCfg::Apply commits and answers NETCFG_S_REBOOT
class NetCfgBehaviour {
public:
    static bool installCancelled();
    static bool applyNeedsReboot();

private:
    static bool has(const std::string& line);
};

std::u16string guidText(const GUID& guid);
bool guidFromText(const std::u16string& text, GUID& guid);

}  // namespace platform
