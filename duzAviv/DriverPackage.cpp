#include "duzAviv/internal/DriverPackage.h"

#include <cstring>

#include "duzAviv/NdisDriver.h"

#ifndef DUZAVIV_INSTALLED_PACKAGE
// The installed package's folder relative to the library's own folder, as the build installs both.
#define DUZAVIV_INSTALLED_PACKAGE "../share/duzAviv/drivers/zolrndisuio"
#endif

namespace duzAviv {

namespace {

const zol::String kBesideProgramFolder("drivers\\zolrndisuio\\");
const zol::String kSearchSeparator("; ");
// Variable values and module paths longer than this are not taken: no Win32 path is.
constexpr DWORD kValueLength = 1024;

zol::String withTrailingBackslash(const zol::String& folder) {
    if (folder.size() == 0 || folder[folder.size() - 1] == '\\' || folder[folder.size() - 1] == '/') return folder;
    return folder + "\\";
}

// The relative path as Windows writes it.
zol::String backslashed(const char* path) {
    zol::String text;
    for (const char* c = path; *c != 0; ++c) {
        const char unit[2] = {*c == '/' ? '\\' : *c, 0};
        text.append(unit);
    }
    return text;
}

}  // namespace

const char DriverPackage::kFolderVariable[] = "DUZAVIV_DRIVER_PACKAGE";

zol::String DriverPackage::architectureFolder() {
    if (zol::OperatingSystem::getCurrentOperatingSystem().getArchitecture() ==
        zol::OperatingSystemArchitecture::X86_64())
        return "x64";
    if (zol::OperatingSystem::getCurrentOperatingSystem().getMajor() == zol::OperatingSystemMajorVersion::WIN_2000())
        return "w2k";
    return "x86";
}

zol::String DriverPackage::besideProgram(const WCHAR* moduleDirectory) {
    return zol::String(moduleDirectory) + kBesideProgramFolder;
}

zol::String DriverPackage::fromVariable() {
    const zol::String name(kFolderVariable);
    WCHAR value[kValueLength];
    const DWORD length = GetEnvironmentVariableW(reinterpret_cast<LPCWSTR>(name.getUCS2Buffer()), value, kValueLength);
    if (length == 0 || length >= kValueLength) return zol::String();
    return withTrailingBackslash(zol::String(value));
}

zol::String DriverPackage::installedWithLibrary() {
    HMODULE library = nullptr;
    // Any address inside the library names its module; this function's own is one.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&DriverPackage::installedWithLibrary), &library))
        return zol::String();
    WCHAR path[kValueLength];
    const DWORD length = GetModuleFileNameW(library, path, kValueLength);
    if (length == 0 || length >= kValueLength) return zol::String();
    // The library's folder, with its trailing backslash; each ".." that the relative path starts with takes one
    // folder off it.
    DWORD end = length;
    while (end > 0 && path[end - 1] != '\\') --end;
    const char* relative = DUZAVIV_INSTALLED_PACKAGE "/";
    while (end > 1 && std::strncmp(relative, "../", 3) == 0) {
        --end;
        while (end > 0 && path[end - 1] != '\\') --end;
        relative += 3;
    }
    if (end == 0) return zol::String();
    path[end] = 0;
    return zol::String(path) + backslashed(relative);
}

bool DriverPackage::holdsArchitecture(const zol::String& folder) {
    const zol::String architecture = folder + architectureFolder();
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(architecture.getUCS2Buffer()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool DriverPackage::find(const WCHAR* moduleDirectory, zol::String* folder, zol::String* searched) {
    const zol::String candidates[] = {
        moduleDirectory != nullptr ? besideProgram(moduleDirectory) : zol::String(),
        fromVariable(),
        installedWithLibrary(),
    };
    *searched = zol::String();
    for (const zol::String& candidate : candidates) {
        if (candidate.size() == 0) continue;
        if (holdsArchitecture(candidate)) {
            *folder = candidate;
            return true;
        }
        if (searched->size() != 0) searched->append(kSearchSeparator);
        searched->append(candidate);
    }
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
}

}  // namespace duzAviv
