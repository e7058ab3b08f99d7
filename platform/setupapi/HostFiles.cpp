#include "platform/setupapi/HostFiles.h"

#include "platform/internal/MachineRoot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/Errors.h"
#include "platform/Kernel32.h"
#include "platform/SetupApi.h"
#include "platform/internal/Text.h"
#include "platform/internal/WindowsPath.h"

namespace platform {
namespace HostFiles {

const char16_t* const kInfFolder = u"C:\\Windows\\inf";

namespace {

constexpr mode_t kOwnerOnlyFolder = S_IRWXU;
constexpr mode_t kOwnerOnlyFile = S_IRUSR | S_IWUSR;

}  // namespace

std::u16string widen(const std::string& utf8) { return Text::fromUtf8(utf8); }

std::string narrow(const std::u16string& text) { return Text::toUtf8Replacing(text); }

std::string hostPath(const std::u16string& windowsPath) {
    std::string host;
    DWORD error = 0;
    if (WindowsPath::resolveFile(windowsPath.c_str(), &host, &error)) return host;
    SetLastError(error);
    return "";
}

std::u16string windowsFolderOf(const std::u16string& windowsPath) {
    const std::size_t slash = windowsPath.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : windowsPath.substr(0, slash);
}

DWORD lastErrorFromErrno(int error) {
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_INVALID_FUNCTION;
    }
}

bool read(const std::string& path, std::string& bytes) {
    bytes.clear();
    const int fd = MachineRoot::open(path, O_RDONLY);
    if (fd < 0) {
        SetLastError(lastErrorFromErrno(errno));
        return false;
    }
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            SetLastError(lastErrorFromErrno(errno));
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

namespace {

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::string temporaryBeside(const std::string& path) {
    static std::atomic<unsigned long> serial{0};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial.fetch_add(1));
}

bool writeTemporary(const std::string& temporary, const std::string& bytes) {
    const int fd = MachineRoot::open(temporary, O_WRONLY | O_CREAT | O_TRUNC, kOwnerOnlyFile);
    if (fd < 0) return false;
    const bool written = writeAll(fd, bytes);
    ::close(fd);
    if (!written) MachineRoot::unlink(temporary);
    return written;
}

}  // namespace

bool write(const std::string& path, const std::string& bytes) {
    const std::string temporary = temporaryBeside(path);
    if (!writeTemporary(temporary, bytes) || !MachineRoot::rename(temporary, path)) {
        SetLastError(lastErrorFromErrno(errno));
        MachineRoot::unlink(temporary);
        return false;
    }
    return true;
}

bool createExclusive(const std::string& path, const std::string& bytes) {
    const std::string temporary = temporaryBeside(path);
    if (!writeTemporary(temporary, bytes)) {
        SetLastError(lastErrorFromErrno(errno));
        return false;
    }
    // link() never replaces, so two processes cannot both take one name.
    const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
    const int error = errno;
    MachineRoot::unlink(temporary);
    errno = error;
    if (!linked) SetLastError(error == EEXIST ? ERROR_FILE_EXISTS : lastErrorFromErrno(error));
    return linked;
}

bool exists(const std::string& path) {
    struct stat info {};
    return MachineRoot::stat(path, &info);
}

std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> found;
    const int fd = MachineRoot::openFolder(folder);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) ::close(fd);
        return found;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") found.push_back(name);
    }
    ::closedir(dir);
    return found;
}

bool makeFolders(const std::string& path) {
    if (MachineRoot::contains(path)) {
        if (MachineRoot::makeFolder(path)) return true;
        SetLastError(lastErrorFromErrno(errno));
        return false;
    }
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), kOwnerOnlyFolder) != 0 && errno != EEXIST) {
            SetLastError(lastErrorFromErrno(errno));
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

}  // namespace HostFiles
}  // namespace platform
