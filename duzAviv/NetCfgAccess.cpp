#include "duzAviv/internal/NetCfgAccess.h"

#include "duzAviv/internal/DriverPackage.h"
#include "duzAviv/NdisDriver.h"
#include "duzAviv/NetworkDriverInstaller.h"
#include "zol/Zolaux.h"

namespace duzAviv {

namespace NetCfgAccess {

const zol::String kComponentId("ZOLR_ZOLRNDISUIO");
const zol::String kAnswerSections(
    "Version,Manufacturer,MSFT,Install,Inst_Ndi,Install.Services,ZolrNdisuio_Service_Inst,Install.Remove.Services,"
    "DestinationDirs,CpyFiles_Sys,Strings");
const zol::String kClientDescription("BindView");

namespace {

constexpr DWORD kFacilityShift = 16;
constexpr DWORD kFacilityMask = 0x1FFF;
constexpr DWORD kCodeMask = 0xFFFF;
constexpr DWORD kFacilityWin32 = 7;

}  // namespace

zol::String hresultText(HRESULT result) {
    return zol::SprintfFormat(" HRESULT: 0x%08X", static_cast<unsigned int>(result));
}

DWORD lastErrorOf(HRESULT result) {
    const DWORD bits = static_cast<DWORD>(result);
    if (((bits >> kFacilityShift) & kFacilityMask) == kFacilityWin32) return bits & kCodeMask;
    return bits;
}

}  // namespace NetCfgAccess

namespace {

using NetCfgAccess::hresultText;
using NetCfgAccess::kStoppedBeforeComponent;

// Source paths are formatted by wsprintfW, which writes up to this many units; a longer module directory then gives
// a path that the copies refuse instead of one that runs past its buffer.
constexpr unsigned int kFormattedPathLength = 1024;
// The package folder ends in a backslash; the architecture folder follows it.
const zol::String kSourceFolderFormat("%ws%ws\\");
const zol::String kSourceDriverFormat("%ws%ws.sys");
const zol::String kSourceInfFormat("%ws%ws.inf");

OBO_TOKEN userToken() {
    OBO_TOKEN token{};
    token.Type = OBO_USER;
    return token;
}

template <typename Interface>
void** asObject(Interface** pointer) {
    return reinterpret_cast<void**>(pointer);
}

}  // namespace

void NetworkDriverInstaller::releaseInterface(IUnknown* object) {
    if (object != nullptr) object->Release();
}

HRESULT NetworkDriverInstaller::getINetCfg(bool takeWriteLock, const WCHAR* clientDescription, INetCfg** netCfg,
                                           WCHAR** lockHolder) {
    *netCfg = nullptr;
    if (lockHolder != nullptr) *lockHolder = nullptr;
    HRESULT result = CoInitialize(nullptr);
    if (result != S_OK && result != S_FALSE) return result;

    INetCfg* created = nullptr;
    result = CoCreateInstance(CLSID_CNetCfg, nullptr, CLSCTX_INPROC_SERVER, IID_INetCfg, asObject(&created));
    if (result != S_OK) {
        CoUninitialize();
        return result;
    }
    INetCfgLock* lock = nullptr;
    if (takeWriteLock) {
        result = created->QueryInterface(IID_INetCfgLock, asObject(&lock));
        if (result == S_OK) {
            result = lock->AcquireWriteLock(NetCfgAccess::kWriteLockWait, clientDescription, lockHolder);
            if (result == S_FALSE) result = NETCFG_E_NO_WRITE_LOCK;
        }
    }
    if (result == S_OK) {
        result = created->Initialize(nullptr);
        if (result == S_OK) {
            created->AddRef();
            *netCfg = created;
        } else if (lock != nullptr) {
            lock->ReleaseWriteLock();
        }
    }
    releaseInterface(lock);
    releaseInterface(created);
    if (result != S_OK) CoUninitialize();
    return result;
}

HRESULT NetworkDriverInstaller::releaseINetCfg(INetCfg* netCfg, bool writeLockHeld) {
    HRESULT result = netCfg->Uninitialize();
    if (SUCCEEDED(result) && writeLockHeld) {
        INetCfgLock* lock = nullptr;
        result = netCfg->QueryInterface(IID_INetCfgLock, asObject(&lock));
        if (result == S_OK) result = lock->ReleaseWriteLock();
        releaseInterface(lock);
    }
    releaseInterface(netCfg);
    CoUninitialize();
    return result;
}

HRESULT NetworkDriverInstaller::installDriver(const GUID* classGuid, const WCHAR* moduleDirectory) {
    const zol::String packageFolder = DriverPackage::besideProgram(moduleDirectory);
    return installDriverFromPackage(classGuid, reinterpret_cast<const WCHAR*>(packageFolder.getUCS2Buffer()));
}

HRESULT NetworkDriverInstaller::installDriverFromPackage(const GUID* classGuid, const WCHAR* packageFolder) {
    ZOL_TRACE(installerLog, "installDriver");
    INetCfg* netCfg = nullptr;
    WCHAR* lockHolder = nullptr;
    HRESULT result = getINetCfg(true, NetCfgAccess::kClientDescription.getUCS2Buffer(), &netCfg, &lockHolder);
    if (result != S_OK) {
        if (result == NETCFG_E_NO_WRITE_LOCK && lockHolder != nullptr)
            ZOL_LOG(installerLog, 3, zol::String(lockHolder) << " currently holds the lock, try later. Error#: "
                                                             << GetLastError() << hresultText(result));
        else
            ZOL_LOG(installerLog, 3, "Couldn't get the notify object interface. Error#: "
                                     << GetLastError() << hresultText(result));
        if (lockHolder != nullptr) CoTaskMemFree(lockHolder);
        return applyRebootRule(result);
    }

    INetCfgClass* netClass = nullptr;
    result = netCfg->QueryNetCfgClass(classGuid, IID_INetCfgClass, asObject(&netClass));
    if (result != S_OK) {
        ZOL_LOG(installerLog, 3, "Couldn't get a pointer to class interface. Error#: "
                                 << GetLastError() << hresultText(result));
        releaseINetCfg(netCfg, true);
        return applyRebootRule(result);
    }
    INetCfgClassSetup* setup = nullptr;
    result = netClass->QueryInterface(IID_INetCfgClassSetup, asObject(&setup));
    if (result != S_OK) {
        ZOL_LOG(installerLog, 3, "Couldn't get an interface to setup class. Error#: "
                                 << GetLastError() << hresultText(result));
        releaseInterface(netClass);
        releaseINetCfg(netCfg, true);
        return applyRebootRule(result);
    }
    OBO_TOKEN token = userToken();

    WCHAR installedDriver[kPathLength];
    if (!getFullSysFilePath(installedDriver)) {
        releaseInterface(setup);
        releaseInterface(netClass);
        releaseINetCfg(netCfg, true);
        return kStoppedBeforeComponent;
    }
    WCHAR sourceFolder[kFormattedPathLength];
    WCHAR sourceDriver[kFormattedPathLength];
    wsprintfW(sourceFolder, kSourceFolderFormat.getUCS2Buffer(), packageFolder,
              DriverPackage::architectureFolder().getUCS2Buffer());
    wsprintfW(sourceDriver, kSourceDriverFormat.getUCS2Buffer(), sourceFolder, ServiceName.getUCS2Buffer());
    if (!CopyFileW(sourceDriver, installedDriver, FALSE))
        ZOL_LOG(installerLog, 1, "Driver file copy error: " << GetLastError());
    if (isXP64OrLater()) {
        const zol::String& wow64Driver = getWOW64DriverFilePath();
        ZOL_LOG(installerLog, 1, "installDriver::Copying Driver file to: " << wow64Driver);
        if (!CopyFileW(sourceDriver, wow64Driver.getUCS2Buffer(), FALSE))
            ZOL_LOG(installerLog, 1, "Driver file copy error: " << GetLastError());
    }
    WCHAR sourceInf[kFormattedPathLength];
    wsprintfW(sourceInf, kSourceInfFormat.getUCS2Buffer(), sourceFolder, ServiceName.getUCS2Buffer());
    WCHAR oemInf[kPathLength];
    if (!SetupCopyOEMInfW(sourceInf, nullptr, SPOST_PATH, 0, oemInf, kPathLength, nullptr, nullptr)) {
        ZOL_LOG(installerLog, 3, "Error copying and install of inf file. Error#: " << GetLastError());
        releaseInterface(setup);
        releaseInterface(netClass);
        releaseINetCfg(netCfg, true);
        return kStoppedBeforeComponent;
    }
    ZOL_LOG(installerLog, 1, "Driver copy success");

    INetCfgComponent* component = nullptr;
    result = setup->Install(NetCfgAccess::kComponentId.getUCS2Buffer(), &token, NSF_PRIMARYINSTALL, 0, sourceInf,
                            NetCfgAccess::kAnswerSections.getUCS2Buffer(), &component);
    if (result == S_OK || result == NETCFG_S_REBOOT) {
        result = netCfg->Apply();
    } else if (result != HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        ZOL_LOG(installerLog, 3, "Couldn't install the network component. Error#: "
                                 << GetLastError() << hresultText(result));
    }
    // Giving the session back and asking the system's version touch the last error: the install's reason stays.
    const DWORD error = GetLastError();
    releaseInterface(component);
    releaseInterface(setup);
    releaseInterface(netClass);
    releaseINetCfg(netCfg, true);
    const HRESULT outcome = applyRebootRule(result);
    SetLastError(error);
    return outcome;
}

HRESULT NetworkDriverInstaller::unInstallDriver() {
    ZOL_TRACE(installerLog, "unInstallDriver");
    WCHAR infPath[kPathLength];
    const bool haveInfPath = getFullInfFilePath(infPath);
    INetCfg* netCfg = nullptr;
    WCHAR* lockHolder = nullptr;
    HRESULT result = getINetCfg(true, NetCfgAccess::kClientDescription.getUCS2Buffer(), &netCfg, &lockHolder);
    if (result != S_OK) {
        ZOL_LOG(installerLog, 3, "Could not get INetCfg. Error#: " << GetLastError() << hresultText(result));
        if (lockHolder != nullptr) CoTaskMemFree(lockHolder);
    } else {
        result = removeComponent(netCfg, haveInfPath ? infPath : nullptr);
        releaseINetCfg(netCfg, true);
    }
    deleteDriverFiles();
    return applyRebootRule(result);
}

HRESULT NetworkDriverInstaller::removeComponent(INetCfg* netCfg, const WCHAR* infPath) {
    WCHAR* pnpId = nullptr;
    HRESULT result = infPath != nullptr ? getPnpId(infPath, &pnpId) : HRESULT_FROM_WIN32(GetLastError());
    if (result != S_OK) {
        // A path builder that failed without a last error still may not pass for success.
        if (SUCCEEDED(result)) result = E_FAIL;
        ZOL_LOG(installerLog, 3, "Could not get PnpId. Error#: " << GetLastError() << hresultText(result));
        if (pnpId != nullptr) CoTaskMemFree(pnpId);
        return result;
    }
    INetCfgComponent* component = nullptr;
    result = netCfg->FindComponent(pnpId, &component);
    CoTaskMemFree(pnpId);
    if (result != S_OK) {
        ZOL_LOG(installerLog, 3, "Could not find component. Error#: " << GetLastError() << hresultText(result));
        releaseInterface(component);
        return result;
    }
    GUID classGuid{};
    result = component->GetClassGuid(&classGuid);
    if (result != S_OK) {
        ZOL_LOG(installerLog, 3, "Couldn't get the class guid. Error#: " << GetLastError() << hresultText(result));
        releaseInterface(component);
        return result;
    }
    INetCfgClass* netClass = nullptr;
    result = netCfg->QueryNetCfgClass(&classGuid, IID_INetCfgClass, asObject(&netClass));
    if (result != S_OK) {
        ZOL_LOG(installerLog, 3, "Couldn't get a pointer to class interface. Error#: "
                                 << GetLastError() << hresultText(result));
        releaseInterface(component);
        return result;
    }
    INetCfgClassSetup* setup = nullptr;
    result = netClass->QueryInterface(IID_INetCfgClassSetup, asObject(&setup));
    if (result != S_OK) {
        ZOL_LOG(installerLog, 3, "Couldn't get an interface to setup class. Error#: "
                                 << GetLastError() << hresultText(result));
        releaseInterface(netClass);
        releaseInterface(component);
        return result;
    }
    OBO_TOKEN token = userToken();
    result = setup->DeInstall(component, &token, nullptr);
    if (result == S_OK || result == NETCFG_S_REBOOT) {
        result = netCfg->Apply();
        if (result != S_OK && result != NETCFG_S_REBOOT)
            ZOL_LOG(installerLog, 3, "Couldn't apply the changes after uninstalling. Error#: "
                                     << GetLastError() << hresultText(result));
    } else {
        ZOL_LOG(installerLog, 3, "Failed to uninstall. Error#: " << GetLastError() << hresultText(result));
    }
    releaseInterface(component);
    releaseInterface(setup);
    releaseInterface(netClass);
    return result;
}

void NetworkDriverInstaller::deleteDriverFiles() {
    ZOL_LOG(installerLog, 1, "unInstallDriver::Before getFullSysFilePath");
    WCHAR path[kPathLength];
    if (getFullSysFilePath(path)) {
        ZOL_LOG(installerLog, 1, "unInstallDriver:: befroe DeleteFileW");
        DeleteFileW(path);
        deleteWOW64Driver();
    }
    if (getFullInfFilePath(path)) DeleteFileW(path);
    if (getFullPnfFilePath(path)) DeleteFileW(path);
}

HRESULT NetworkDriverInstaller::applyRebootRule(HRESULT result) {
    const zol::String version = zol::OperatingSystem::getCurrentOperatingSystem().getMajor().toString();
    if (version != "Vista") return result;
    if (IsThisWow64Process() == 0) return result;
    if (result != NETCFG_S_REBOOT) return result;
    if (!acceptRebootOnVista64) return result;
    ZOL_LOG(installerLog, 1, " Operating System " << version);
    return 0;
}

}  // namespace duzAviv
