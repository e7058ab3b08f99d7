/*
 * Maps Windows paths to host paths and back. resolve sorts a path into device, drive or relative
 * form, picks a base folder and starting parts, and lets addParts fold the rest onto them before
 * joined builds the host path. Drive C: lives in a folder under the machine root, which driveC
 * creates on demand, while Z: is the host's own root. Failures are returned through the error
 * argument, and the output is written only on success.
 */
#include "platform/internal/WindowsPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Errors.h"
#include "platform/internal/MachineRoot.h"
#include "platform/internal/Text.h"

namespace platform {
namespace {

constexpr const char* kDriveCFolder = "drive_c";
// Each folder stands after its parent, and driveC creates them in this order.
constexpr const char* kStartingFolders[] = {
    "Windows", "Windows/System32", "Windows/System32/drivers", "Windows/inf", "Windows/SysWOW64",
    "Windows/SysWOW64/drivers",
};
constexpr mode_t kOwnerOnly = S_IRWXU;
constexpr char16_t kFirstPrintable = 0x20;
constexpr const char16_t* kForbiddenUnits = u"<>:\"|?*";
// Names that Windows takes for devices in every folder, with or without an extension.
constexpr const char16_t* kDosDevices[] = {u"CON", u"PRN", u"AUX", u"NUL"};
constexpr const char16_t* kNumberedDosDevices[] = {u"COM", u"LPT"};

bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }
bool isLetter(char16_t unit) { return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'); }

bool isForbidden(char16_t unit) {
    if (unit < kFirstPrintable) return true;
    for (const char16_t* f = kForbiddenUnits; *f; ++f) {
        if (*f == unit) return true;
    }
    return false;
}

// Compares the name up to its first dot, without trailing spaces and in upper case: "com1.txt" and
// "nul .log" are devices, "COM10" and "COM0" are not.
bool isDosDevice(const std::u16string& part) {
    std::u16string stem = Text::upper(part.substr(0, part.find(u'.')));
    while (!stem.empty() && stem.back() == u' ') stem.pop_back();
    for (const char16_t* name : kDosDevices) {
        if (stem == name) return true;
    }
    for (const char16_t* prefix : kNumberedDosDevices) {
        if (stem.size() == 4 && stem.compare(0, 3, prefix) == 0 && stem[3] >= u'1' && stem[3] <= u'9') return true;
    }
    return false;
}

// Adds the parts of text to parts, folding "." and "..", the way Windows normalises a path.
bool addParts(const std::u16string& text, std::vector<std::string>* parts, DWORD* error) {
    std::size_t start = 0;
    // The bound includes text.size(), so an empty text or one ending in a separator gives one last
    // empty part, which is skipped below.
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !isSeparator(text[end])) ++end;
        std::u16string part = text.substr(start, end - start);
        start = end + 1;
        // Tested before the trailing dots are stripped, which would turn ".." into nothing. At the
        // top there is nothing to pop, so "C:\..\..\x" stays inside the drive as "C:\x". Folding
        // works on the text alone and does not look at links on disk.
        if (part == u"..") {
            if (!parts->empty()) parts->pop_back();
            continue;
        }
        while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
        // Covers doubled separators as well as ".", which the stripping above has emptied.
        if (part.empty()) continue;
        for (char16_t unit : part) {
            if (isForbidden(unit)) {
                *error = ERROR_INVALID_NAME;
                return false;
            }
        }
        if (isDosDevice(part)) {
            *error = ERROR_CALL_NOT_IMPLEMENTED;
            return false;
        }
        std::string name;
        if (!Text::toUtf8(part, &name)) {
            *error = ERROR_INVALID_NAME;
            return false;
        }
        parts->push_back(name);
    }
    return true;
}

// Splits the current folder without the checks of addParts: it is a host path already and may hold
// names that Windows forbids.
std::vector<std::string> hostParts(const std::string& host) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < host.size()) {
        std::size_t end = host.find('/', start);
        if (end == std::string::npos) end = host.size();
        if (end > start) parts.push_back(host.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// An empty base stands for the host's root: no parts give "/", and the parts "home" and "a" give
// "/home/a".
std::string joined(const std::string& base, const std::vector<std::string>& parts) {
    if (parts.empty()) return base.empty() ? "/" : base;
    std::string out = base;
    for (const std::string& part : parts) out += "/" + part;
    return out;
}

bool resolveDevice(const std::u16string& name, ResolvedPath* out, DWORD* error) {
    if (name.empty()) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    for (char16_t unit : name) {
        // A file below a device (\\.\C:\x) is not served here.
        if (isSeparator(unit)) {
            *error = ERROR_CALL_NOT_IMPLEMENTED;
            return false;
        }
    }
    out->kind = ResolvedPath::Kind::Device;
    out->device = name;
    out->host.clear();
    return true;
}

}  // namespace

bool WindowsPath::resolve(LPCWSTR path, ResolvedPath* out, DWORD* error) {
    if (!path || !*path) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    const std::u16string text(path);
    // MAX_PATH counts the terminator, so 259 units is the longest path accepted.
    if (text.size() >= MAX_PATH) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
        if (text.size() >= 4 && text[2] == u'.' && isSeparator(text[3])) return resolveDevice(text.substr(4), out, error);
        // UNC shares and \\?\ paths.
        *error = ERROR_CALL_NOT_IMPLEMENTED;
        return false;
    }
    std::string base;
    std::vector<std::string> parts;
    // A path that starts with a single separator, such as "\x", passes both branches below
    // unchanged: base and parts stay empty and it resolves from the host's root, like "Z:\x".
    std::u16string rest = text;
    if (text.size() >= 2 && isLetter(text[0]) && text[1] == u':') {
        const char16_t drive = Text::upper(text.substr(0, 1))[0];
        if (drive == u'C') {
            // Cleared first because driveC can return an empty string without setting errno, and
            // an old EMFILE would then be reported as the cause.
            errno = 0;
            base = driveC();
            if (base.empty()) {
                // Out of descriptors is told as such, not as a missing drive.
                *error = errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_PATH_NOT_FOUND;
                return false;
            }
        } else if (drive != u'Z') {
            *error = ERROR_PATH_NOT_FOUND;
            return false;
        }
        // Each drive's current folder is its root, so "C:x" is "C:\x".
        rest = text.substr(2);
    } else if (!isSeparator(text[0])) {
        // Relative to the current folder, which is on the host's drive Z:.
        char current[PATH_MAX];
        if (!getcwd(current, sizeof current)) {
            *error = ERROR_PATH_NOT_FOUND;
            return false;
        }
        // The current folder's parts go in first, so a ".." in the path can climb out of it, up to
        // the host's root.
        parts = hostParts(current);
    }
    if (!addParts(rest, &parts, error)) return false;
    out->kind = ResolvedPath::Kind::File;
    out->host = joined(base, parts);
    out->device.clear();
    return true;
}

// For callers that can work only with files: a device path resolves but is refused here, and host
// stays untouched on any failure.
bool WindowsPath::resolveFile(LPCWSTR path, std::string* host, DWORD* error) {
    ResolvedPath where;
    if (!resolve(path, &where, error)) return false;
    if (where.kind != ResolvedPath::Kind::File) {
        *error = ERROR_CALL_NOT_IMPLEMENTED;
        return false;
    }
    *host = where.host;
    return true;
}

// Gives a Z: path even for a file inside the drive C folder. "/home/a" becomes "Z:\home\a", and an
// empty path becomes "Z:\" because a bare drive has no root.
std::u16string WindowsPath::fromHost(const std::string& host) {
    std::u16string out = u"Z:";
    const std::u16string text = Text::fromUtf8(host);
    for (char16_t unit : text) out.push_back(unit == u'/' ? u'\\' : unit);
    if (out.size() == 2) out.push_back(u'\\');
    return out;
}

std::string WindowsPath::driveC() {
    static std::mutex mutex;
    // Holds the roots whose folders were all made, so a changed machine root gets its own set. It
    // is never deleted, so calls during process exit still find it.
    static std::set<std::string>* prepared = new std::set<std::string>;
    const std::string root = MachineRoot::path();
    if (root.empty()) return "";
    const std::string drive = root + "/" + kDriveCFolder;
    std::lock_guard<std::mutex> guard(mutex);
    struct stat info {};
    // A remembered root is still checked on disk: if the drive folder has gone, everything is made
    // again.
    if (prepared->count(root) && MachineRoot::stat(drive, &info) && S_ISDIR(info.st_mode)) return drive;
    if (!MachineRoot::makeFolder(drive)) return "";
    for (const char* folder : kStartingFolders) {
        if (!MachineRoot::makeFolder(drive + "/" + folder)) return "";
    }
    // Remembered only after the last folder succeeded, so a failure halfway is retried on the next
    // call.
    prepared->insert(root);
    return drive;
}

}  // namespace platform
