#include "zol/FileSystem.h"

#include <windows.h>

#include "zol/windows/HostFolder.h"

namespace zol {

namespace {

bool pathExists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool FileSystem::exists(const String& path) {
    const std::wstring full = windows::resolveBesideHostProgram(path);
    return !full.empty() && pathExists(full.c_str());
}

bool System::exists(const String& path) { return pathExists(path.getUCS2Buffer()); }

}  // namespace zol
