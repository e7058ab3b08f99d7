#include "duzAviv/NetworkDriverInstaller.h"

#include "duzAviv/internal/DriverPackage.h"
#include "duzAviv/internal/NetCfgAccess.h"
#include "duzAviv/NdisDriver.h"

namespace duzAviv {

zol::LogCategory installerLog{"duzAviv.NetworkDriverInstaller", nullptr};

namespace {

// stopAndUninstallDriver's patience with a stopping service, in milliseconds.
constexpr unsigned int kStopTimeout = 300000;
// startService polls at a tenth of the wait hint, within these bounds, in milliseconds.
constexpr DWORD kStartPollMin = 1000;
constexpr DWORD kStartPollMax = 10000;
constexpr DWORD kStartPollDivisor = 10;
// deleteWOW64Driver: the pause before the first attempt, the attempts and the pause after a miss, in milliseconds.
constexpr DWORD kWow64DeleteDelay = 5000;
constexpr int kWow64DeleteAttempts = 10;
constexpr DWORD kWow64RetryPause = 1000;
// getWOW64DriverFilePath reads the Windows directory into a buffer of this many units.
constexpr UINT kWow64WindowsDirectoryLength = 128;
constexpr DWORD kServiceStopAccess = SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS;

const zol::String kIsPePrefix("NetworkDriverInstaller::isPE::");
const zol::String kDistributionPrefix("OperatingSystem::getCurrentOperatingSystem().getDistribution() returned ");

zol::OperatingSystem currentSystem() { return zol::OperatingSystem::getCurrentOperatingSystem(); }

DWORD startPollInterval(DWORD waitHint) {
    const DWORD interval = waitHint / kStartPollDivisor;
    if (interval < kStartPollMin) return kStartPollMin;
    if (interval > kStartPollMax) return kStartPollMax;
    return interval;
}

unsigned int textLength(const WCHAR* text) {
    unsigned int length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// Appends the text to the NUL-terminated path in a buffer of kPathLength units; false (path unchanged) when it
// would not fit.
bool appendToPath(WCHAR* path, const zol::String& text) {
    const unsigned int length = textLength(path);
    if (length + text.size() >= NetworkDriverInstaller::kPathLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    for (unsigned int i = 0; i < text.size(); ++i) path[length + i] = text[i];
    path[length + text.size()] = 0;
    return true;
}

bool queryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    SERVICE_STATUS_PROCESS fresh{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&fresh), sizeof fresh,
                              &needed))
        return false;
    status = fresh;
    return true;
}

}  // namespace

NetworkDriverInstaller::NetworkDriverInstaller(bool useExternalInstaller, bool acceptRebootOnVista64,
                                               const zol::String& installerExecutable,
                                               const zol::String& installArguments,
                                               const zol::String& uninstallArguments)
    : acceptRebootOnVista64(acceptRebootOnVista64),
      installerExecutable(installerExecutable),
      installArguments(installArguments),
      uninstallArguments(uninstallArguments),
      useExternalInstaller(useExternalInstaller) {
    ZOL_TRACE(installerLog, "NetworkDriverInstaller::NetworkDriverInstaller");
}

NetworkDriverInstaller::~NetworkDriverInstaller() {
    ZOL_TRACE(installerLog, "NetworkDriverInstaller::~NetworkDriverInstaller");
    runExternalInstaller(ExternalStep::Uninstall);
}

void NetworkDriverInstaller::runExternalInstaller(ExternalStep step) {
    if (!useExternalInstaller || isPE()) return;
    const bool install = step == ExternalStep::Install;
    if (!zol::FileSystem::exists(installerExecutable)) {
        ZOL_LOG(installerLog, 1, "Executable " << installerExecutable
                                               << (install ? " does not exist. Skipping driver installation"
                                                           : " does not exist. Skipping driver uninstallation"));
        return;
    }
    const zol::String& arguments = install ? installArguments : uninstallArguments;
    ZOL_LOG(installerLog, 1, "Executable for network driver installer "
                                 << installerExecutable
                                 << (install ? " exists. Executing.( " : " exists. Executing uninstall option ( ")
                                 << installerExecutable << " " << arguments << ").");
    {
        zol::Process process(installerExecutable, arguments);
        process.exec(zol::Process::EXECUTE_AND_WAIT, nullptr, nullptr);
    }
    ZOL_LOG(installerLog, 1, (install ? "Done with installation execution" : "Done with uninstallation execution"));
}

bool NetworkDriverInstaller::installAndStartDriver() {
    ZOL_TRACE(installerLog, "installAndStartDriver");
    runExternalInstaller(ExternalStep::Install);
    WCHAR directory[kPathLength];
    const bool knowsProgramFolder = getModuleDirectory(directory);
    zol::String package;
    zol::String searched;
    if (!DriverPackage::find(knowsProgramFolder ? directory : nullptr, &package, &searched)) {
        // Naming the architecture asks the machine's identity, which may touch the last error.
        const DWORD error = GetLastError();
        ZOL_LOG(installerLog, 4, "No driver package with a " << DriverPackage::architectureFolder()
                                     << " folder in " << searched << "; " << DriverPackage::kFolderVariable
                                     << " may name one");
        SetLastError(error);
        ZOL_LOG(installerLog, 4, "Error in getting Driver File Path.  Error#: " << GetLastError());
        SetLastError(error);
        return false;
    }
    ZOL_LOG(installerLog, 1, "Driver source directory: " << package);
    const HRESULT installed =
        installDriverFromPackage(&GUID_DEVCLASS_NETTRANS, reinterpret_cast<const WCHAR*>(package.getUCS2Buffer()));
    if (installed != 0) {
        ZOL_LOG(installerLog, 4, "Driver Install Failed. Error#: " << GetLastError()
                                                                   << NetCfgAccess::hresultText(installed));
        // A stop before the component left its own system error; a COM call's failure is the reason otherwise.
        if (FAILED(installed) && installed != NetCfgAccess::kStoppedBeforeComponent)
            SetLastError(NetCfgAccess::lastErrorOf(installed));
        return false;
    }
    if (startService()) return true;
    ZOL_LOG(installerLog, 4, "Could not start the service. Error #: " << GetLastError());
    return false;
}

bool NetworkDriverInstaller::stopAndUninstallDriver() {
    ZOL_TRACE(installerLog, "stopAndUninstallDriver");
    if (!stopService(kStopTimeout))
        ZOL_LOG(installerLog, 3, "After stopService::Could not stop service. Error #:" << GetLastError());
    const HRESULT removed = unInstallDriver();
    if (removed == 0) return true;
    ZOL_LOG(installerLog, 3, "After unInstallDriver::Could UnInstall Driver.  Error#: "
                                 << GetLastError() << NetCfgAccess::hresultText(removed));
    if (FAILED(removed)) SetLastError(NetCfgAccess::lastErrorOf(removed));
    return false;
}

bool NetworkDriverInstaller::startService() {
    ZOL_TRACE(installerLog, "startService");
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        ZOL_LOG(installerLog, 3, "OpenSCManager failed. Error#: " << GetLastError());
        return false;
    }
    SC_HANDLE service = OpenServiceA(manager, ServiceName.getLowerByteString(), SERVICE_ALL_ACCESS);
    if (service == nullptr) {
        ZOL_LOG(installerLog, 3, "OpenService Failed. Error#: " << GetLastError());
        CloseServiceHandle(manager);
        return false;
    }
    // A service that already runs refuses to start; the status below decides.
    if (StartServiceW(service, 0, nullptr)) ZOL_LOG(installerLog, 1, "Service start pending");

    SERVICE_STATUS_PROCESS status{};
    if (!queryStatus(service, status)) {
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return false;
    }
    DWORD start = GetTickCount();
    DWORD checkpoint = status.dwCheckPoint;
    while (status.dwCurrentState == SERVICE_START_PENDING) {
        Sleep(startPollInterval(status.dwWaitHint));
        if (!queryStatus(service, status)) break;
        if (status.dwCheckPoint > checkpoint) {
            start = GetTickCount();
            checkpoint = status.dwCheckPoint;
        } else if (GetTickCount() - start > status.dwWaitHint) {
            break;
        }
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (status.dwCurrentState == SERVICE_RUNNING) {
        ZOL_LOG(installerLog, 1, "Success: Service started");
        return true;
    }
    ZOL_LOG(installerLog, 3, "Service not started");
    return false;
}

bool NetworkDriverInstaller::stopService(unsigned int timeoutMs) {
    ZOL_TRACE(installerLog, "stopService");
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        ZOL_LOG(installerLog, 3, "Could not open service manager failed. Error#: " << GetLastError());
        return false;
    }
    SC_HANDLE service = OpenServiceA(manager, ServiceName.getLowerByteString(), kServiceStopAccess);
    if (service == nullptr) {
        ZOL_LOG(installerLog, 3, "Could not open service. Error#: " << GetLastError());
        CloseServiceHandle(manager);
        return false;
    }
    const DWORD start = GetTickCount();
    // ControlService fills a SERVICE_STATUS, the first seven fields of the record read below.
    SERVICE_STATUS stopped{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &stopped)) {
        ZOL_LOG(installerLog, 3, "Could not stop service. Error#: " << GetLastError());
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return false;
    }
    SERVICE_STATUS_PROCESS status{};
    status.dwCurrentState = stopped.dwCurrentState;
    status.dwCheckPoint = stopped.dwCheckPoint;
    status.dwWaitHint = stopped.dwWaitHint;

    bool result = true;
    while (status.dwCurrentState != SERVICE_STOPPED) {
        Sleep(status.dwWaitHint);
        if (!queryStatus(service, status)) {
            ZOL_LOG(installerLog, 3, "Could not retrieve service status. Error#: " << GetLastError());
            result = false;
            break;
        }
        if (status.dwCurrentState == SERVICE_STOPPED) break;
        if (GetTickCount() - start > timeoutMs) {
            ZOL_LOG(installerLog, 3, "Timeout in stopping service");
            result = false;
            break;
        }
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (result) ZOL_LOG(installerLog, 1, "StopService SUCCESS");
    return result;
}

bool NetworkDriverInstaller::getFullInfFilePath(WCHAR* path) {
    const UINT length = GetWindowsDirectoryW(path, kPathLength);
    if (length == 0) {
        ZOL_LOG(installerLog, 3, "Error getting windows directory. Error#: " << GetLastError());
        return false;
    }
    return length < kPathLength && appendToPath(path, "\\inf\\") && appendToPath(path, ServiceName) &&
           appendToPath(path, ".inf");
}

bool NetworkDriverInstaller::getFullSysFilePath(WCHAR* path) {
    const UINT length = GetSystemDirectoryW(path, kPathLength);
    if (length == 0) {
        ZOL_LOG(installerLog, 3, "Error getting windows directory. Error#: " << GetLastError());
        return false;
    }
    return length < kPathLength && appendToPath(path, "\\drivers\\") && appendToPath(path, ServiceName) &&
           appendToPath(path, ".sys");
}

bool NetworkDriverInstaller::getFullPnfFilePath(WCHAR* path) {
    const UINT length = GetWindowsDirectoryW(path, kPathLength);
    if (length == 0) {
        ZOL_LOG(installerLog, 3, "Error getting windows directory. Error#: " << GetLastError());
        return false;
    }
    return length < kPathLength && appendToPath(path, "\\inf\\") && appendToPath(path, ServiceName) &&
           appendToPath(path, ".pnf");
}

bool NetworkDriverInstaller::getModuleDirectory(WCHAR* directory) {
    const DWORD length = GetModuleFileNameW(nullptr, directory, kPathLength);
    // A path that filled the buffer was cut short, and may lack its terminator.
    if (length == 0 || length >= kPathLength) {
        ZOL_LOG(installerLog, 3, "GetModuleFileName failed. Error#:" << GetLastError());
        return false;
    }
    for (DWORD i = length; i > 0; --i) {
        if (directory[i - 1] == '\\') {
            directory[i] = 0;
            break;
        }
    }
    return true;
}

const zol::String& NetworkDriverInstaller::getWOW64DriverFilePath() {
    static zol::String path;
    WCHAR windows[kWow64WindowsDirectoryLength];
    windows[0] = 0;
    const UINT length = GetWindowsDirectoryW(windows, kWow64WindowsDirectoryLength);
    if (length == 0 || length >= kWow64WindowsDirectoryLength) windows[0] = 0;
    path = zol::String(windows);
    path.append("\\").append("SysWOW64\\").append("drivers\\").append(ServiceName).append(".sys");
    return path;
}

bool NetworkDriverInstaller::isXP64OrLater() {
    ZOL_LOG(installerLog, 1, "isXP64OrLater");
    const bool xpOrLater = currentSystem().getMajor() == zol::OperatingSystemMajorVersion::WIN_VISTA() ||
                           currentSystem().getMajor() == zol::OperatingSystemMajorVersion::WIN_XP() ||
                           currentSystem().getMajor() == zol::OperatingSystemMajorVersion::WIN_7();
    if (!xpOrLater) return false;
    ZOL_LOG(installerLog, 1, "isXP64OrLater::XPOrLater");
    if (currentSystem().getArchitecture() == zol::OperatingSystemArchitecture::X86_32()) {
        ZOL_LOG(installerLog, 1, "isXP64OrLater::XPOrLater 32");
        return false;
    }
    if (currentSystem().getArchitecture() == zol::OperatingSystemArchitecture::X86_64()) {
        ZOL_LOG(installerLog, 1, "isXP64OrLater::XPOrLater 64");
        return true;
    }
    ZOL_LOG(installerLog, 1, "getVistaArchitecture::XPOrLater unknown");
    return false;
}

bool NetworkDriverInstaller::isPE() {
    const bool xp = currentSystem().getMajor() == zol::OperatingSystemMajorVersion::WIN_XP();
    if (xp) ZOL_LOG(installerLog, 1, kIsPePrefix << "zol::OperatingSystemMajorVersion::WIN_XP() returned WindowsXP");
    const bool server2003 = currentSystem().getMajor() == zol::OperatingSystemMajorVersion::WIN_SERVER_2003();
    if (server2003)
        ZOL_LOG(installerLog, 1,
                kIsPePrefix << "zol::OperatingSystemMajorVersion::WIN_SERVER_2003() returned Windows2003");
    const bool vista = currentSystem().getMajor() == zol::OperatingSystemMajorVersion::WIN_VISTA();
    if (vista)
        ZOL_LOG(installerLog, 1, kIsPePrefix << "zol::OperatingSystemMajorVersion::WIN_VISTA() returned WindowsVista");
    const bool pe = currentSystem().getDistribution() == zol::OperatingSystemDistribution::WIN_PE();
    ZOL_LOG(installerLog, 1, kIsPePrefix << kDistributionPrefix << (pe ? "WindowsPE" : "isnot WindowsPE"));
    const bool pe16 = (xp || server2003) && pe;
    ZOL_LOG(installerLog, 1, kIsPePrefix << kDistributionPrefix << (pe16 ? "WindowsPE16" : "isnot WindowsPE16"));
    const bool pe20 = vista && pe;
    ZOL_LOG(installerLog, 1, kIsPePrefix << kDistributionPrefix << (pe20 ? "WindowsPE20" : "isnot WindowsPE20"));
    return pe16 || pe20;
}

void NetworkDriverInstaller::deleteWOW64Driver() {
    if (!isXP64OrLater()) return;
    ZOL_LOG(installerLog, 1, "deleteWOW64Driver:: inside isXP64OrLater");
    const zol::String path = getWOW64DriverFilePath();
    ZOL_LOG(installerLog, 1, "deleteWOW64Driver:: got wow64 driver " << path);
    Sleep(kWow64DeleteDelay);
    for (int attempt = 0; attempt < kWow64DeleteAttempts; ++attempt) {
        if (zol::System::exists(path)) {
            ZOL_LOG(installerLog, 1, "deleteWOW64Driver:: file " << path << " found");
            if (DeleteFileW(path.getUCS2Buffer())) {
                ZOL_LOG(installerLog, 1, "deleteWOW64Driver:: file " << path << " DELETED!");
                return;
            }
        } else {
            ZOL_LOG(installerLog, 1, "deleteWOW64Driver:: file " << path << " could not be found");
            Sleep(kWow64RetryPause);
        }
    }
}

HRESULT NetworkDriverInstaller::getInfKeyValue(HINF inf, const WCHAR* section, const WCHAR* key, unsigned int index,
                                               WCHAR** value) {
    *value = nullptr;
    INFCONTEXT context;
    if (!SetupFindFirstLineW(inf, section, key, &context)) return HRESULT_FROM_WIN32(GetLastError());
    DWORD needed = 0;
    SetupGetStringFieldW(&context, index, nullptr, 0, &needed);
    auto* buffer = static_cast<WCHAR*>(CoTaskMemAlloc(needed * sizeof(WCHAR)));
    if (buffer == nullptr) return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    if (!SetupGetStringFieldW(&context, index, buffer, needed, nullptr)) {
        const HRESULT result = HRESULT_FROM_WIN32(GetLastError());
        CoTaskMemFree(buffer);
        return result;
    }
    *value = buffer;
    return S_OK;
}

HRESULT NetworkDriverInstaller::getPnpId(const WCHAR* infFile, WCHAR** pnpId) {
    static const zol::String kManufacturer("Manufacturer");
    *pnpId = nullptr;
    HINF inf = SetupOpenInfFileW(infFile, nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    WCHAR* modelSection = nullptr;
    HRESULT result = getInfKeyValue(inf, kManufacturer.getUCS2Buffer(), nullptr, 1, &modelSection);
    if (result == S_OK) {
        result = getInfKeyValue(inf, modelSection, nullptr, 2, pnpId);
        CoTaskMemFree(modelSection);
    }
    SetupCloseInfFile(inf);
    return result;
}

}  // namespace duzAviv
