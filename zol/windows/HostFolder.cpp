#include "zol/windows/HostFolder.h"

#include <windows.h>

namespace zol {
namespace windows {

namespace {

// Long enough for any path the system hands out, "\\?\" paths included.
constexpr DWORD kModulePathLength = 32768;

bool isAbsolute(const std::wstring& path) {
    return (path.size() >= 2 && path[1] == L':') || (!path.empty() && (path[0] == L'\\' || path[0] == L'/'));
}

// The host program's folder with its trailing backslash, or "".
std::wstring hostProgramFolder() {
    std::wstring path(kModulePathLength, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], kModulePathLength);
    if (length == 0 || length >= kModulePathLength) return std::wstring();
    path.resize(length);
    const std::size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

std::wstring resolveBesideHostProgram(const String& name) {
    const std::wstring text(name.getUCS2Buffer(), name.size());
    if (text.empty() || isAbsolute(text)) return text;
    const std::wstring folder = hostProgramFolder();
    return folder.empty() ? std::wstring() : folder + text;
}

}  // namespace windows
}  // namespace zol
