#include "platform/internal/ServiceImagePath.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/Errors.h"
#include "platform/internal/Text.h"
#include "platform/internal/Win32Error.h"
#include "platform/internal/WindowsPath.h"

namespace platform {
namespace {

const std::u16string kSystemRootPrefix = u"\\SYSTEMROOT\\";
const std::u16string kNtDrivePrefix = u"\\??\\";
const std::u16string kSystemRoot = u"C:\\Windows\\";

// The folders of drive C: that Windows itself creates, each in its canonical case below its parent.
struct KnownFolder {
    const char16_t* parent;
    const char16_t* name;
};
constexpr KnownFolder kKnownFolders[] = {
    {u"C:", u"Windows"},          {u"C:\\Windows", u"System32"},          {u"C:\\Windows", u"SysWOW64"},
    {u"C:\\Windows", u"inf"},     {u"C:\\Windows\\System32", u"drivers"}, {u"C:\\Windows\\SysWOW64", u"drivers"},
};

bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

bool startsWithFolded(const std::u16string& text, const std::u16string& prefixUpper) {
    return text.size() >= prefixUpper.size() && Text::upper(text.substr(0, prefixUpper.size())) == prefixUpper;
}

std::vector<std::u16string> partsOf(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t unit : path) {
        if (!isSeparator(unit)) {
            part.push_back(unit);
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Spells the leading known folders of a path on drive C: in their canonical case.
std::u16string canonicalCase(const std::u16string& path) {
    std::vector<std::u16string> parts = partsOf(path);
    if (parts.empty() || Text::upper(parts[0]) != u"C:") return path;
    std::u16string parent = u"C:";
    std::u16string out = u"C:";
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::u16string part = parts[i];
        for (const KnownFolder& folder : kKnownFolders) {
            if (parent == folder.parent && Text::upper(part) == Text::upper(folder.name)) part = folder.name;
        }
        parent += u"\\" + part;
        out += u"\\" + part;
    }
    return out;
}

}  // namespace

std::u16string ServiceImagePath::full(const std::u16string& imagePath) {
    std::u16string path = imagePath;
    if (startsWithFolded(path, kSystemRootPrefix)) {
        path = kSystemRoot + path.substr(kSystemRootPrefix.size());
    } else if (path.compare(0, kNtDrivePrefix.size(), kNtDrivePrefix) == 0) {
        path = path.substr(kNtDrivePrefix.size());
    } else if (!path.empty() && !isSeparator(path[0]) && !(path.size() >= 2 && path[1] == u':')) {
        path = kSystemRoot + path;
    }
    return canonicalCase(path);
}

DWORD ServiceImagePath::check(const std::u16string& imagePath) {
    const std::u16string path = full(imagePath);
    std::string host;
    DWORD error = ERROR_SUCCESS;
    if (!WindowsPath::resolveFile(path.c_str(), &host, &error)) return error;
    struct stat info {};
    if (stat(host.c_str(), &info) != 0) return Win32Error::fromErrno(errno, host);
    return S_ISREG(info.st_mode) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

}  // namespace platform
