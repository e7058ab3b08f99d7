#include "duzAviv/DriverMaintenance.h"

#include <cctype>
#include <cerrno>

#include "duzAviv/NdisDriver.h"
#include "duzAviv/NetworkDriverInstaller.h"
#include "duzAviv/internal/DriverPackage.h"
#include "duzAviv/internal/InstallCount.h"
#include "duzAviv/internal/LifecycleMarker.h"
#include "duzAviv/internal/NetCfgAccess.h"
#include "platform/Host.h"

namespace duzAviv {

namespace {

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

NetworkDriverInstaller makeInstaller() { return NetworkDriverInstaller(false, false, "Setup_qbek.exe", "", "-u"); }

DriverMaintenance::DamagedFile damagedFile(const platform::DamagedStateEntry& entry) {
    return {entry.path, entry.problem};
}

DriverMaintenance::PlacedFile placedFile(bool known, const WCHAR* path) {
    DriverMaintenance::PlacedFile file;
    file.known = known;
    if (!known) return file;
    file.path = hostPath(zol::String(path));
    file.present = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    return file;
}

bool fileLeft(bool known, const WCHAR* path) { return known && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

template <typename Interface>
void** asObject(Interface** pointer) {
    return reinterpret_cast<void**>(pointer);
}

// A removal cut short after it deleted the INF leaves a component that the library can no longer name from it; it
// still goes by the id the library installs it under, and its own INF copy knows the service to delete.
void removeComponentById(NetworkDriverInstaller& installer) {
    INetCfg* netCfg = nullptr;
    WCHAR* holder = nullptr;
    if (installer.getINetCfg(true, NetCfgAccess::kClientDescription.getUCS2Buffer(), &netCfg, &holder) != S_OK) {
        if (holder != nullptr) CoTaskMemFree(holder);
        return;
    }
    INetCfgComponent* component = nullptr;
    INetCfgClass* netClass = nullptr;
    INetCfgClassSetup* setup = nullptr;
    GUID classGuid{};
    if (netCfg->FindComponent(NetCfgAccess::kComponentId.getUCS2Buffer(), &component) == S_OK &&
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
    SC_HANDLE service = OpenServiceW(manager, ServiceName.getUCS2Buffer(), SERVICE_ALL_ACCESS);
    if (service != nullptr) {
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

// No service, no component and none of the files an install places.
bool nothingLeft(NetworkDriverInstaller& installer) {
    WCHAR path[NetworkDriverInstaller::kPathLength] = {};
    if (DriverMaintenance::service().state != DriverMaintenance::ServiceState::NotInstalled ||
        DriverMaintenance::component().state != DriverMaintenance::ComponentState::NotRegistered)
        return false;
    if (fileLeft(installer.getFullSysFilePath(path), path) || fileLeft(installer.getFullInfFilePath(path), path) ||
        fileLeft(installer.getFullPnfFilePath(path), path))
        return false;
    return true;
}

DriverMaintenance::ServiceState stateOf(DWORD currentState) {
    switch (currentState) {
        case SERVICE_RUNNING: return DriverMaintenance::ServiceState::Running;
        case SERVICE_STOPPED: return DriverMaintenance::ServiceState::Stopped;
        case SERVICE_START_PENDING: return DriverMaintenance::ServiceState::Starting;
        case SERVICE_STOP_PENDING: return DriverMaintenance::ServiceState::Stopping;
        default: return DriverMaintenance::ServiceState::Other;
    }
}

}  // namespace

std::string DriverMaintenance::serviceName() { return narrow(ServiceName); }

std::string DriverMaintenance::componentId() { return narrow(NetCfgAccess::kComponentId); }

std::string DriverMaintenance::machineRoot() { return platform::machineRootPath(); }

std::string DriverMaintenance::machineRootProblem() { return platform::machineRootProblem(); }

std::string DriverMaintenance::corruptServiceRecord() {
    return platform::corruptServiceRecord(ServiceName.getUCS2Buffer());
}

std::string DriverMaintenance::corruptComponentRecord() {
    return platform::corruptComponentRecord(NetCfgAccess::kComponentId.getUCS2Buffer());
}

std::vector<DriverMaintenance::DamagedFile> DriverMaintenance::damagedFiles() {
    std::vector<DamagedFile> files;
    for (const platform::DamagedStateEntry& entry : platform::damagedStateEntries()) files.push_back(damagedFile(entry));
    return files;
}

DriverMaintenance::InstallCount DriverMaintenance::installCount() {
    InstallCount count;
    count.living = static_cast<long>(InstallPlaces::living());
    if (count.living >= 0) return count;
    // The damaged entries that keep the count from being read: the shared section's, or its folder's.
    const std::string root = platform::machineRootPath();
    for (const platform::DamagedStateEntry& entry : platform::damagedStateEntries()) {
        if (entry.path.rfind(root + "/shared", 0) == 0) count.damage.push_back(damagedFile(entry));
    }
    count.error = GetLastError();
    return count;
}

DriverMaintenance::Service DriverMaintenance::service() {
    Service result;
    result.corruptRecord = platform::corruptServiceRecord(ServiceName.getUCS2Buffer());
    if (!result.corruptRecord.empty()) {
        result.state = ServiceState::Corrupt;
        return result;
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        result.managerUnreachable = true;
        result.error = GetLastError();
        return result;
    }
    SC_HANDLE service = OpenServiceW(manager, ServiceName.getUCS2Buffer(), SERVICE_QUERY_STATUS);
    if (service == nullptr) {
        result.error = GetLastError();
        if (result.error == ERROR_SERVICE_DOES_NOT_EXIST) result.state = ServiceState::NotInstalled;
    } else {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                  &needed)) {
            result.error = GetLastError();
        } else {
            result.state = stateOf(status.dwCurrentState);
            result.currentState = status.dwCurrentState;
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return result;
}

DriverMaintenance::Component DriverMaintenance::component() {
    Component result;
    result.corruptRecord = platform::corruptComponentRecord(NetCfgAccess::kComponentId.getUCS2Buffer());
    if (!result.corruptRecord.empty()) {
        result.state = ComponentState::Corrupt;
        return result;
    }
    NetworkDriverInstaller installer = makeInstaller();
    INetCfg* netCfg = nullptr;
    const HRESULT opened =
        installer.getINetCfg(false, NetCfgAccess::kClientDescription.getUCS2Buffer(), &netCfg, nullptr);
    if (opened != S_OK) {
        result.answer = opened;
        return result;
    }
    INetCfgComponent* component = nullptr;
    const HRESULT found = netCfg->FindComponent(NetCfgAccess::kComponentId.getUCS2Buffer(), &component);
    installer.releaseInterface(component);
    installer.releaseINetCfg(netCfg, false);
    result.state = found == S_OK ? ComponentState::Registered : ComponentState::NotRegistered;
    return result;
}

DriverMaintenance::Package DriverMaintenance::package() {
    NetworkDriverInstaller installer = makeInstaller();
    WCHAR directory[NetworkDriverInstaller::kPathLength] = {};
    const bool hasDirectory = installer.getModuleDirectory(directory);
    zol::String folder;
    zol::String searched;
    Package result;
    result.found = DriverPackage::find(hasDirectory ? directory : nullptr, &folder, &searched);
    result.architectureFolder = narrow(DriverPackage::architectureFolder());
    result.folderVariable = DriverPackage::kFolderVariable;
    result.searchedText = narrow(searched);
    // The library lists the folders it looked at in vain joined by "; ".
    const std::string& list = result.searchedText;
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find("; ", start);
        if (end == std::string::npos) end = list.size();
        result.searched.push_back(hostPath(zol::String(list.substr(start, end - start).c_str())));
        start = end + 2;
    }
    if (result.found) result.folder = hostPath(folder);
    return result;
}

DriverMaintenance::Status DriverMaintenance::status() {
    Status status;
    status.machineRoot = platform::machineRootPath();
    if (status.machineRoot.empty()) return status;
    NetworkDriverInstaller installer = makeInstaller();
    WCHAR path[NetworkDriverInstaller::kPathLength] = {};
    status.count = installCount();
    status.service = service();
    status.driverImage = placedFile(installer.getFullSysFilePath(path), path);
    status.inf = placedFile(installer.getFullInfFilePath(path), path);
    status.pnf = placedFile(installer.getFullPnfFilePath(path), path);
    status.component = component();
    status.package = package();
    status.damaged = damagedFiles();
    return status;
}

DriverMaintenance::InstallOutcome DriverMaintenance::install() {
    // Held as an open holds them, so that no last close removes what this installs while it installs.
    const LifecycleMarker::BothHeld markers;
    if (service().state == ServiceState::Running) return InstallOutcome::AlreadyRunning;
    NetworkDriverInstaller installer = makeInstaller();
    // Marked, so that an open meanwhile waits for this install instead of starting its own.
    const bool marked = InstallPlaces::beginInstall();
    const bool installed = installer.installAndStartDriver();
    if (marked) InstallPlaces::endInstall();
    return installed ? InstallOutcome::Installed : InstallOutcome::Failed;
}

DriverMaintenance::Removal DriverMaintenance::remove() {
    // Held as an open holds them: no open takes a place, or a driver found running, between this count and the
    // removal.
    const LifecycleMarker::BothHeld markers;
    Removal removal;
    removal.count = installCount();
    if (removal.count.living != 0) {
        removal.outcome = RemovalOutcome::Held;
        return removal;
    }
    // Entries that no state file may be go first, so that the records and files below them can be read and removed.
    for (const platform::DamagedStateEntry& entry : platform::damagedStateEntries()) {
        if (!platform::clearDamagedStateEntry(entry.path)) {
            removal.clearErrno = errno;
            removal.notCleared = damagedFile(entry);
            removal.outcome = RemovalOutcome::DamageNotCleared;
            return removal;
        }
        removal.cleared.push_back(damagedFile(entry));
    }
    NetworkDriverInstaller installer = makeInstaller();
    // A record that cannot be read is what is left of a service: it goes first, so that the rest can be removed.
    removal.corruptServiceRecord = platform::corruptServiceRecord(ServiceName.getUCS2Buffer());
    if (!removal.corruptServiceRecord.empty() && !platform::discardCorruptServiceRecord(ServiceName.getUCS2Buffer())) {
        removal.error = GetLastError();
        removal.outcome = RemovalOutcome::CorruptServiceRecordKept;
        return removal;
    }
    // A component record that cannot be read names no INF to remove it by: it goes too, and the files after it.
    platform::discardCorruptComponentRecord(NetCfgAccess::kComponentId.getUCS2Buffer());
    if (nothingLeft(installer)) {
        removal.outcome = RemovalOutcome::NothingInstalled;
        return removal;
    }
    // What is left decides, not the removal's own report: a removal cut short before leaves parts that fail to stop
    // or to be found, and a removal that reports success may still leave files behind.
    installer.stopAndUninstallDriver();
    if (component().state == ComponentState::Registered) removeComponentById(installer);
    if (component().state == ComponentState::NotRegistered && service().state != ServiceState::NotInstalled)
        deleteServiceLeft();
    removal.outcome = nothingLeft(installer) ? RemovalOutcome::Removed : RemovalOutcome::Failed;
    return removal;
}

}  // namespace duzAviv
