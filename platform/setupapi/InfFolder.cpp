#include "platform/setupapi/InfFolder.h"

#include <algorithm>
#include <cerrno>

#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/SetupApi.h"
#include "platform/setupapi/HostFiles.h"

namespace platform {

namespace {

constexpr const char* kOemPrefix = "oem";
constexpr const char* kInfSuffix = ".inf";
constexpr const char* kPnfSuffix = ".pnf";
constexpr const char* kPnfHeader = "precompiled INF\n";
constexpr const char* kSourceKey = "source=";
constexpr const char* kNameKey = "name=";
// More OEM INF files than any machine holds; the search for a free name stops there.
constexpr unsigned int kMaxOemNumber = 100000;

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

bool isOemName(const std::string& name) {
    if (name.size() <= 7 || name.compare(0, 3, kOemPrefix) != 0 || !endsWithNoCase(name, kInfSuffix)) return false;
    return std::all_of(name.begin() + 3, name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string InfFolder::hostPath() {
    const std::string path = HostFiles::hostPath(HostFiles::kInfFolder);
    if (path.empty() || !HostFiles::makeFolders(path)) return "";
    return path;
}

std::string InfFolder::pnfPathOf(const std::string& infHostPath) {
    const std::size_t dot = infHostPath.rfind('.');
    const std::size_t slash = infHostPath.rfind('/');
    const bool hasSuffix = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasSuffix ? infHostPath.substr(0, dot) : infHostPath) + kPnfSuffix;
}

bool InfFolder::precompile(const std::string& infHostPath, const std::u16string& sourceLocation,
                           const std::u16string& originalName) {
    return HostFiles::write(pnfPathOf(infHostPath), std::string(kPnfHeader) + kSourceKey +
                                                        HostFiles::narrow(sourceLocation) + "\n" + kNameKey +
                                                        HostFiles::narrow(originalName) + "\n");
}

namespace {

std::u16string recorded(const std::string& pnfPath, const char* key) {
    std::string text;
    if (!HostFiles::read(pnfPath, text)) return std::u16string();
    const std::string wanted = std::string("\n") + key;
    const std::size_t at = text.find(wanted);
    if (at == std::string::npos) return std::u16string();
    const std::size_t begin = at + wanted.size();
    const std::size_t end = text.find('\n', begin);
    return HostFiles::widen(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

}  // namespace

std::u16string InfFolder::sourceLocation(const std::string& infHostPath) {
    return recorded(pnfPathOf(infHostPath), kSourceKey);
}

std::u16string InfFolder::originalName(const std::string& infHostPath) {
    return recorded(pnfPathOf(infHostPath), kNameKey);
}

std::vector<std::string> InfFolder::infFiles() {
    std::vector<std::string> found;
    const std::string folder = hostPath();
    if (folder.empty()) return found;
    for (const std::string& name : HostFiles::names(folder))
        if (endsWithNoCase(name, kInfSuffix)) found.push_back(folder + "/" + name);
    std::sort(found.begin(), found.end());
    return found;
}

std::u16string InfFolder::copyOem(const std::string& bytes, const std::u16string& sourceLocation,
                                  const std::u16string& originalName, bool noOverwrite, bool& alreadyThere) {
    alreadyThere = false;
    const std::string folder = hostPath();
    if (folder.empty()) return std::u16string();
    const std::u16string windowsFolder = std::u16string(HostFiles::kInfFolder) + u"\\";
    for (const std::string& name : HostFiles::names(folder)) {
        if (!isOemName(name)) continue;
        std::string existing;
        if (!HostFiles::read(folder + "/" + name, existing) || existing != bytes) continue;
        alreadyThere = true;
        if (noOverwrite) {
            SetLastError(ERROR_FILE_EXISTS);
        } else if (!precompile(folder + "/" + name, sourceLocation, originalName)) {
            return std::u16string();
        }
        return windowsFolder + HostFiles::widen(name);
    }
    for (unsigned int number = 0; number < kMaxOemNumber; ++number) {
        const std::string name = kOemPrefix + std::to_string(number) + kInfSuffix;
        if (HostFiles::exists(folder + "/" + name)) continue;
        if (!HostFiles::createExclusive(folder + "/" + name, bytes)) {
            if (errno == EEXIST) continue;
            return std::u16string();
        }
        if (!precompile(folder + "/" + name, sourceLocation, originalName)) return std::u16string();
        return windowsFolder + HostFiles::widen(name);
    }
    SetLastError(ERROR_FILE_EXISTS);
    return std::u16string();
}

}  // namespace platform
