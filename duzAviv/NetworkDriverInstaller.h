#pragma once

#include "duzAviv/Win32.h"
#include "duzAviv/Zolbase.h"

namespace duzAviv {

// Puts the protocol driver on the machine and takes it off again: the optional external installer, the driver
// files, the network component and the kernel service. Internal to the library; the steps are public so that the
// tests can drive each of them.
class NetworkDriverInstaller {
public:
    // The length of every path buffer the installer hands around, in UTF-16 units with the terminator.
    static constexpr unsigned int kPathLength = 260;

    NetworkDriverInstaller(bool useExternalInstaller, bool acceptRebootOnVista64,
                           const zol::String& installerExecutable, const zol::String& installArguments,
                           const zol::String& uninstallArguments);
    ~NetworkDriverInstaller();
    NetworkDriverInstaller(const NetworkDriverInstaller&) = default;
    NetworkDriverInstaller& operator=(const NetworkDriverInstaller&) = default;

    bool installAndStartDriver();
    bool stopAndUninstallDriver();

    // Service control.
    bool startService();
    bool stopService(unsigned int timeoutMs);

    // Driver files and platform checks; every buffer holds kPathLength units.
    bool getFullInfFilePath(WCHAR* path);
    bool getFullSysFilePath(WCHAR* path);
    bool getFullPnfFilePath(WCHAR* path);
    bool getModuleDirectory(WCHAR* directory);
    const zol::String& getWOW64DriverFilePath();
    bool isXP64OrLater();
    bool isPE();
    void deleteWOW64Driver();
    HRESULT getPnpId(const WCHAR* infFile, WCHAR** pnpId);
    HRESULT getInfKeyValue(HINF inf, const WCHAR* section, const WCHAR* key, unsigned int index, WCHAR** value);

    // Network component registration.
    HRESULT installDriver(const GUID* classGuid, const WCHAR* moduleDirectory);
    // The same from a package folder found anywhere (see DriverPackage), with its trailing backslash.
    HRESULT installDriverFromPackage(const GUID* classGuid, const WCHAR* packageFolder);
    HRESULT unInstallDriver();
    HRESULT getINetCfg(bool takeWriteLock, const WCHAR* clientDescription, INetCfg** netCfg, WCHAR** lockHolder);
    HRESULT releaseINetCfg(INetCfg* netCfg, bool writeLockHeld);
    void releaseInterface(IUnknown* object);

private:
    enum class ExternalStep { Install, Uninstall };

    void runExternalInstaller(ExternalStep step);
    // unInstallDriver's steps: taking the component away (infPath null when it could not be built), then the files.
    HRESULT removeComponent(INetCfg* netCfg, const WCHAR* infPath);
    void deleteDriverFiles();
    // A reboot-required answer counts as success on 64-bit Vista in a 32-bit process when the caller accepts it.
    HRESULT applyRebootRule(HRESULT result);

    bool acceptRebootOnVista64;
    zol::String installerExecutable;
    zol::String installArguments;
    zol::String uninstallArguments;
    bool useExternalInstaller;
};

}  // namespace duzAviv
