#include "DriverCommand.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DriverOptions.h"
#include "DriverPackageCheck.h"
#include "ToolError.h"
#include "ToolVersion.h"
#include "duzAviv/DriverPackage.h"
#include "duzAviv/InstallCount.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/NetCfgAccess.h"
#include "duzAviv/NetworkDriverInstaller.h"
#include "platform/Host.h"

namespace duzaviv {

namespace {

const char kLogHint[] = "DUZAVIV_LOG_PRIORITY=failure shows the library's reasons";
const char kNotInstalled[] = "not installed";
const char kRunning[] = "running";
const char kRegistered[] = "registered";
const char kNotRegistered[] = "not registered";

std::string narrow(const zol::String& text) { return text.getUTF8String().c_str(); }

// A path of the Win32 layer in the host's words: drive C: is the machine root's drive_c, drive Z: the host's /.
std::string hostPath(const zol::String& windowsPath) {
    std::string host;
    DWORD error = 0;
    if (platform::hostPathOfFile(windowsPath.getUCS2Buffer(), &host, &error)) return host;
    std::string text = narrow(windowsPath);
    std::string prefix;
    if (text.size() >= 3 && text[1] == ':' && text[2] == '\\') {
        const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        if (drive == 'Z') prefix = "/";
        if (drive == 'C') prefix = platform::machineRootPath() + "/drive_c/";
        if (!prefix.empty()) text = text.substr(3);
    }
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return prefix + text;
}

duzAviv::NetworkDriverInstaller makeInstaller() {
    return duzAviv::NetworkDriverInstaller(false, false, "Setup_qbek.exe", "", "-u");
}

const char kRemoveClears[] = "'duzaviv driver remove' clears it";

std::string damageLine(const platform::DamagedStateEntry& entry) { return entry.path + " " + entry.problem; }

// The damaged entries that keep the install count from being read: the shared section's, or its folder's.
std::string sectionDamage(const std::string& root) {
    std::string told;
    for (const platform::DamagedStateEntry& entry : platform::damagedStateEntries()) {
        if (entry.path.rfind(root + "/shared", 0) != 0) continue;
        told += (told.empty() ? "" : "; ") + damageLine(entry);
    }
    return told;
}

std::string serviceState() {
    const std::string corrupt = platform::corruptServiceRecord(duzAviv::ServiceName.getUCS2Buffer());
    if (!corrupt.empty()) return "corrupt (" + corrupt + " cannot be read; " + kRemoveClears + ")";
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return "unknown (the service manager answered error " + std::to_string(GetLastError()) + ")";
    SC_HANDLE service = OpenServiceW(manager, duzAviv::ServiceName.getUCS2Buffer(), SERVICE_QUERY_STATUS);
    std::string state;
    if (service == nullptr) {
        const DWORD error = GetLastError();
        state = error == ERROR_SERVICE_DOES_NOT_EXIST ? kNotInstalled : "unknown (error " + std::to_string(error) + ")";
    } else {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                  &needed)) {
            state = "unknown (error " + std::to_string(GetLastError()) + ")";
        } else if (status.dwCurrentState == SERVICE_RUNNING) {
            state = kRunning;
        } else if (status.dwCurrentState == SERVICE_STOPPED) {
            state = "stopped";
        } else if (status.dwCurrentState == SERVICE_START_PENDING) {
            state = "starting";
        } else if (status.dwCurrentState == SERVICE_STOP_PENDING) {
            state = "stopping";
        } else {
            state = "state " + std::to_string(status.dwCurrentState);
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
}

std::string fileLine(const char* what, bool found, const WCHAR* path) {
    if (!found) return std::string(what) + ": unknown path";
    const bool present = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    return std::string(what) + ": " + hostPath(zol::String(path)) + (present ? "" : " (absent)");
}

bool fileLeft(bool found, const WCHAR* path) { return found && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

std::string componentState(duzAviv::NetworkDriverInstaller& installer);

template <typename Interface>
void** asObject(Interface** pointer) {
    return reinterpret_cast<void**>(pointer);
}

// A removal cut short after it deleted the INF leaves a component that the library can no longer name from it; it
// still goes by the id the library installs it under, and its own INF copy knows the service to delete.
void removeComponentById(duzAviv::NetworkDriverInstaller& installer) {
    INetCfg* netCfg = nullptr;
    WCHAR* holder = nullptr;
    if (installer.getINetCfg(true, duzAviv::NetCfgAccess::kClientDescription.getUCS2Buffer(), &netCfg, &holder) !=
        S_OK) {
        if (holder != nullptr) CoTaskMemFree(holder);
        return;
    }
    INetCfgComponent* component = nullptr;
    INetCfgClass* netClass = nullptr;
    INetCfgClassSetup* setup = nullptr;
    GUID classGuid{};
    if (netCfg->FindComponent(duzAviv::NetCfgAccess::kComponentId.getUCS2Buffer(), &component) == S_OK &&
        component->GetClassGuid(&classGuid) == S_OK &&
        netCfg->QueryNetCfgClass(&classGuid, IID_INetCfgClass, asObject(&netClass)) == S_OK &&
        netClass->QueryInterface(IID_INetCfgClassSetup, asObject(&setup)) == S_OK) {
        OBO_TOKEN token{};
        token.Type = OBO_USER;
        if (SUCCEEDED(setup->DeInstall(component, &token, nullptr))) netCfg->Apply();
    }
    installer.releaseInterface(setup);
    installer.releaseInterface(netClass);
    installer.releaseInterface(component);
    installer.releaseINetCfg(netCfg, true);
}

// A service whose component record is gone has nobody left to delete it but us.
void deleteServiceLeft() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return;
    SC_HANDLE service = OpenServiceW(manager, duzAviv::ServiceName.getUCS2Buffer(), SERVICE_ALL_ACCESS);
    if (service != nullptr) {
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

// No service, no component and none of the files an install places.
bool nothingLeft(duzAviv::NetworkDriverInstaller& installer) {
    WCHAR path[duzAviv::NetworkDriverInstaller::kPathLength] = {};
    if (serviceState() != kNotInstalled || componentState(installer) != kNotRegistered) return false;
    if (fileLeft(installer.getFullSysFilePath(path), path) || fileLeft(installer.getFullInfFilePath(path), path) ||
        fileLeft(installer.getFullPnfFilePath(path), path))
        return false;
    return true;
}

std::string componentState(duzAviv::NetworkDriverInstaller& installer) {
    const std::string corrupt = platform::corruptComponentRecord(duzAviv::NetCfgAccess::kComponentId.getUCS2Buffer());
    if (!corrupt.empty()) return "corrupt (" + corrupt + " cannot be read; " + kRemoveClears + ")";
    INetCfg* netCfg = nullptr;
    const HRESULT opened =
        installer.getINetCfg(false, duzAviv::NetCfgAccess::kClientDescription.getUCS2Buffer(), &netCfg, nullptr);
    if (opened != S_OK) return "unknown (the network configuration answered " + std::to_string(opened) + ")";
    INetCfgComponent* component = nullptr;
    const HRESULT found = netCfg->FindComponent(duzAviv::NetCfgAccess::kComponentId.getUCS2Buffer(), &component);
    installer.releaseInterface(component);
    installer.releaseINetCfg(netCfg, false);
    return found == S_OK ? kRegistered : kNotRegistered;
}

// The folders an install looks at for the driver package, in their order up to the one it takes, as host paths.
std::string packageFolders() {
    duzAviv::NetworkDriverInstaller installer = makeInstaller();
    WCHAR directory[duzAviv::NetworkDriverInstaller::kPathLength] = {};
    const bool hasDirectory = installer.getModuleDirectory(directory);
    zol::String package;
    zol::String searched;
    const bool found = duzAviv::DriverPackage::find(hasDirectory ? directory : nullptr, &package, &searched);
    // The library lists the folders it looked at in vain joined by "; ".
    const std::string list = narrow(searched);
    std::string folders;
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find("; ", start);
        if (end == std::string::npos) end = list.size();
        folders += (folders.empty() ? "" : ", ") + hostPath(zol::String(list.substr(start, end - start).c_str()));
        start = end + 2;
    }
    if (found) folders += (folders.empty() ? "" : ", ") + hostPath(package);
    return folders;
}

int status() {
    duzAviv::NetworkDriverInstaller installer = makeInstaller();
    const std::string root = platform::machineRootPath();
    if (root.empty()) throw ToolError(kExitFailure, "no usable machine root: " + platform::machineRootProblem());
    WCHAR path[duzAviv::NetworkDriverInstaller::kPathLength] = {};
    std::printf("machine root: %s\n", root.c_str());
    const LONG count = duzAviv::InstallPlaces::living();
    const std::string unreadable = count < 0 ? sectionDamage(root) : "";
    if (count < 0 && !unreadable.empty()) {
        std::printf("install count: unknown (%s)\n", unreadable.c_str());
    } else if (count < 0) {
        std::printf("install count: unknown (the shared section answered error %lu)\n",
                    static_cast<unsigned long>(GetLastError()));
    } else {
        std::printf("install count: %ld\n", static_cast<long>(count));
    }
    const std::string service = serviceState();
    std::printf("service %s: %s\n", narrow(duzAviv::ServiceName).c_str(), service.c_str());
    if (count == 0 && service != kNotInstalled && service.rfind("corrupt", 0) != 0) {
        std::printf("  installed with no connection open: left by 'duzaviv driver install', or by a process that died "
                    "holding it; the next connection to close, or 'duzaviv driver remove', removes it\n");
    }
    std::printf("%s\n", fileLine("driver image", installer.getFullSysFilePath(path), path).c_str());
    std::printf("%s\n", fileLine("INF", installer.getFullInfFilePath(path), path).c_str());
    std::printf("%s\n", fileLine("PNF", installer.getFullPnfFilePath(path), path).c_str());
    std::printf("network component %s: %s\n", narrow(duzAviv::NetCfgAccess::kComponentId).c_str(),
                componentState(installer).c_str());
    const bool hasDirectory = installer.getModuleDirectory(path);
    zol::String package;
    zol::String searched;
    if (duzAviv::DriverPackage::find(hasDirectory ? path : nullptr, &package, &searched)) {
        std::printf("driver package: %s\n", hostPath(package).c_str());
    } else {
        std::printf("driver package: none with a %s folder in %s (%s may name one)\n",
                    narrow(duzAviv::DriverPackage::architectureFolder()).c_str(), packageFolders().c_str(),
                    duzAviv::DriverPackage::kFolderVariable);
    }
    for (const platform::DamagedStateEntry& entry : platform::damagedStateEntries())
        std::printf("damaged: %s; %s\n", damageLine(entry).c_str(), kRemoveClears);
    return kExitSuccess;
}

// Counted from the living holders: a connection of a process that died holds nothing.
void refuseWhileInUse(const char* action) {
    const long count = static_cast<long>(duzAviv::InstallPlaces::living());
    const std::string unreadable = count < 0 ? sectionDamage(platform::machineRootPath()) : "";
    if (!unreadable.empty()) {
        // Whoever still holds the driver counts in the file that was there before: removing anything could pull
        // the driver from under them.
        throw ToolError(kExitFailure, "cannot count the connections that hold the driver: " + unreadable +
                                          "; move it away once no program uses the driver");
    }
    if (count < 0) {
        throw ToolError(kExitFailure, "cannot count the connections that hold the driver (error " +
                                          std::to_string(GetLastError()) + "); 'duzaviv driver status' shows why");
    }
    if (count > 0) {
        throw ToolError(kExitFailure, "cannot " + std::string(action) + " the driver while " + std::to_string(count) +
                                          " connection(s) hold it; the last one to close removes it");
    }
}

int install() {
    refuseWhileInUse("install");
    duzAviv::NetworkDriverInstaller installer = makeInstaller();
    if (serviceState() == kRunning) {
        std::printf("%s is already installed and running\n", narrow(duzAviv::ServiceName).c_str());
        return kExitSuccess;
    }
    const std::string noPackage = DriverPackageCheck::missing();
    if (!noPackage.empty()) throw ToolError(kExitFailure, noPackage);
    // Marked, so that an open meanwhile waits for this install instead of starting its own.
    const bool marked = duzAviv::InstallPlaces::beginInstall();
    const bool installed = installer.installAndStartDriver();
    if (marked) duzAviv::InstallPlaces::endInstall();
    if (!installed) throw ToolError(kExitFailure, std::string("installing the driver failed; ") + kLogHint);
    std::printf("installed and started %s\n", narrow(duzAviv::ServiceName).c_str());
    return kExitSuccess;
}

// Entries that no state file may be go first, so that the records and files below them can be read and removed.
std::vector<std::string> clearDamage() {
    std::vector<std::string> cleared;
    for (const platform::DamagedStateEntry& entry : platform::damagedStateEntries()) {
        if (!platform::clearDamagedStateEntry(entry.path)) {
            throw ToolError(kExitFailure, "cannot repair " + damageLine(entry) + ": " + std::strerror(errno) +
                                              "; move it away by hand");
        }
        cleared.push_back("removed " + damageLine(entry));
    }
    return cleared;
}

int remove() {
    refuseWhileInUse("remove");
    const std::vector<std::string> cleared = clearDamage();
    for (const std::string& line : cleared) std::printf("%s\n", line.c_str());
    duzAviv::NetworkDriverInstaller installer = makeInstaller();
    // A record that cannot be read is what is left of a service: it goes first, so that the rest can be removed.
    const std::string corrupt = platform::corruptServiceRecord(duzAviv::ServiceName.getUCS2Buffer());
    if (!corrupt.empty() && !platform::discardCorruptServiceRecord(duzAviv::ServiceName.getUCS2Buffer())) {
        throw ToolError(kExitFailure, "cannot remove the corrupt service record " + corrupt + " (error " +
                                          std::to_string(GetLastError()) + ")");
    }
    // A component record that cannot be read names no INF to remove it by: it goes too, and the files after it.
    platform::discardCorruptComponentRecord(duzAviv::NetCfgAccess::kComponentId.getUCS2Buffer());
    if (nothingLeft(installer)) {
        if (!corrupt.empty()) {
            std::printf("removed the corrupt service record %s\n", corrupt.c_str());
        } else if (!cleared.empty()) {
            std::printf("%s is not installed; nothing else to remove\n", narrow(duzAviv::ServiceName).c_str());
        } else {
            std::printf("%s is not installed; nothing to remove\n", narrow(duzAviv::ServiceName).c_str());
        }
        return kExitSuccess;
    }
    // What is left decides, not the removal's own report: a removal cut short before leaves parts that fail to stop
    // or to be found, and a removal that reports success may still leave files behind.
    installer.stopAndUninstallDriver();
    if (componentState(installer) == kRegistered) removeComponentById(installer);
    if (componentState(installer) == kNotRegistered && serviceState() != kNotInstalled) deleteServiceLeft();
    if (!nothingLeft(installer)) {
        throw ToolError(kExitFailure, std::string("removing the driver failed; 'duzaviv driver status' shows what is "
                                                  "left, ") + kLogHint);
    }
    std::printf("stopped and removed %s\n", narrow(duzAviv::ServiceName).c_str());
    return kExitSuccess;
}

}  // namespace

int DriverCommand::run(const std::vector<std::string>& arguments) {
    const DriverOptions options = DriverOptions::parse(arguments);
    if (options.help) {
        std::fputs(DriverOptions::usage().c_str(), stdout);
        std::printf("The driver package is the first folder with a %s folder of: the program's drivers/zolrndisuio,\n"
                    "the folder %s names, the one installed with the library. Here: %s\n",
                    narrow(duzAviv::DriverPackage::architectureFolder()).c_str(),
                    duzAviv::DriverPackage::kFolderVariable, packageFolders().c_str());
        return kExitSuccess;
    }
    if (options.version) {
        std::fputs(ToolVersion::line(), stdout);
        return kExitSuccess;
    }
    // Every action works on the machine root: one that is refused is said so before anything else.
    if (platform::machineRootPath().empty()) {
        throw ToolError(kExitFailure, "no usable machine root: " + platform::machineRootProblem());
    }
    switch (options.action) {
        case DriverOptions::Action::Install: return install();
        case DriverOptions::Action::Remove: return remove();
        case DriverOptions::Action::Status: break;
    }
    return status();
}

}  // namespace duzaviv
