#include "zol/posix/HostFolder.h"

#include "platform/Host.h"
#include "platform/Win32.h"

namespace zol {
namespace posix {

namespace {

constexpr DWORD kModulePathLength = 32768;

bool hasDrive(const std::u16string& text) { return text.size() >= 2 && text[1] == u':'; }

// The host program's folder as a Windows path with its trailing backslash, or "".
std::u16string hostProgramFolder() {
    std::u16string path(kModulePathLength, u'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], kModulePathLength);
    if (length == 0 || length >= kModulePathLength) return std::u16string();
    path.resize(length);
    const std::size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

}  // namespace

std::string resolveBesideHostProgram(const String& name) {
    const std::u16string text(name.getUCS2Buffer(), name.size());
    if (text.empty()) return "";
    if (text[0] == u'/') return std::string(name.getUTF8String().c_str());
    std::u16string windowsPath = text;
    if (!hasDrive(text)) {
        const std::u16string folder = hostProgramFolder();
        if (folder.empty()) return "";
        windowsPath = folder + text;
    }
    std::string host;
    DWORD error = 0;
    return platform::hostPathOfFile(windowsPath.c_str(), &host, &error) ? host : "";
}

}  // namespace posix
}  // namespace zol
