#include "zol/OperatingSystem.h"

#include <windows.h>

namespace zol {

namespace {

constexpr DWORD kNt5 = 5;
constexpr DWORD kNt6 = 6;
// A preinstallation environment (WinPE) is the system that has this key.
const wchar_t kPreinstallationKey[] = L"SYSTEM\\CurrentControlSet\\Control\\MiniNT";

typedef void(WINAPI* GetNativeSystemInfoFunction)(LPSYSTEM_INFO info);

// Releases from Windows 8 on, which report at least 6.2, are none of the known ones.
const OperatingSystemMajorVersion& majorOf(const OSVERSIONINFOEXW& version) {
    if (version.dwMajorVersion == kNt5) {
        switch (version.dwMinorVersion) {
        case 0: return OperatingSystemMajorVersion::WIN_2000();
        case 1: return OperatingSystemMajorVersion::WIN_XP();
        // 5.2 is both Server 2003 and the x64 edition of XP, which is a workstation.
        case 2:
            return version.wProductType == VER_NT_WORKSTATION ? OperatingSystemMajorVersion::WIN_XP()
                                                              : OperatingSystemMajorVersion::WIN_SERVER_2003();
        }
    } else if (version.dwMajorVersion == kNt6) {
        switch (version.dwMinorVersion) {
        case 0: return OperatingSystemMajorVersion::WIN_VISTA();
        case 1: return OperatingSystemMajorVersion::WIN_7();
        }
    }
    return OperatingSystemMajorVersion::UNKNOWN();
}

const OperatingSystemMajorVersion& currentMajor() {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return OperatingSystemMajorVersion::UNKNOWN();
    return majorOf(version);
}

const OperatingSystemDistribution& currentDistribution() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPreinstallationKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return OperatingSystemDistribution::STANDARD();
    RegCloseKey(key);
    return OperatingSystemDistribution::WIN_PE();
}

// The system's own processor architecture, also for a 32-bit process under WOW64. GetNativeSystemInfo is looked up
// at run time: Windows 2000 lacks it, and runs on 32-bit processors only.
const OperatingSystemArchitecture& currentArchitecture() {
    SYSTEM_INFO info{};
    const auto getNativeSystemInfo = reinterpret_cast<GetNativeSystemInfoFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo")));
    if (getNativeSystemInfo != nullptr) getNativeSystemInfo(&info);
    else GetSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: return OperatingSystemArchitecture::X86_32();
    case PROCESSOR_ARCHITECTURE_AMD64: return OperatingSystemArchitecture::X86_64();
    }
    return OperatingSystemArchitecture::UNKNOWN();
}

}  // namespace

OperatingSystem OperatingSystem::getCurrentOperatingSystem() {
    return OperatingSystem(currentMajor(), currentDistribution(), currentArchitecture());
}

}  // namespace zol
