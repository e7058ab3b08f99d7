#include "platform/internal/DamagedState.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/internal/MachineRoot.h"

namespace platform {
namespace {

constexpr int kDeepest = 8;
constexpr std::size_t kMostEntries = 20000;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Folders, relative to the root, whose every entry is a state file.
const std::set<std::string> kFilesOnly = {"services", "netcfg/components", "shared", "objects/mutex",
                                          "drive_c/Windows/inf"};
// State files that live among folders.
const std::set<std::string> kKnownFiles = {"netcfg/writelock", "identity",
                                           "drive_c/Windows/System32/drivers/ZolrNdisuio.sys",
                                           "drive_c/Windows/SysWOW64/drivers/ZolrNdisuio.sys"};

std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// What is wrong with an entry at relative (under folder), "" when nothing is.
std::string problemOf(const std::string& folder, const std::string& relative, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
        if (kFilesOnly.count(folder) || kKnownFiles.count(relative)) return "is a directory where a file belongs";
        return "";
    }
    if (S_ISLNK(info.st_mode)) return "is a symbolic link, which is never followed";
    if (!S_ISREG(info.st_mode)) return "is " + kindOf(info.st_mode) + ", not a regular file";
    if (info.st_nlink != 1) return "has " + std::to_string(info.st_nlink) + " hard links, not one";
    if (info.st_uid != geteuid()) return "is owned by another user (uid " + std::to_string(info.st_uid) + ")";
    return "";
}

struct Walk {
    std::string root;
    std::vector<DamagedState::Entry> found;
    std::size_t seen = 0;
};

void walk(Walk& w, int fd, const std::string& folder, int depth) {
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    std::vector<std::string> subfolders;
    for (dirent* entry = readdir(dir); entry && w.seen < kMostEntries; entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        ++w.seen;
        struct stat info {};
        if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string relative = folder.empty() ? name : folder + "/" + name;
        const std::string problem = problemOf(folder, relative, info);
        if (!problem.empty()) {
            w.found.push_back({w.root + "/" + relative, problem});
        } else if (S_ISDIR(info.st_mode) && depth < kDeepest) {
            subfolders.push_back(name);
        }
    }
    for (const std::string& name : subfolders) {
        const int child = openat(dirfd(dir), name.c_str(), kFolderFlags);
        if (child >= 0) walk(w, child, folder.empty() ? name : folder + "/" + name, depth + 1);
    }
    closedir(dir);
}

// Removes name in the folder fd, a directory with all it holds; links are removed, never followed.
bool removeAt(int fd, const std::string& name, int depth) {
    if (unlinkat(fd, name.c_str(), 0) == 0) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    const int child = openat(fd, name.c_str(), kFolderFlags);
    if (child < 0) return false;
    DIR* dir = fdopendir(child);
    if (!dir) {
        close(child);
        return false;
    }
    std::vector<std::string> names;
    for (dirent* entry = readdir(dir); entry && names.size() < kMostEntries; entry = readdir(dir)) {
        const std::string inner = entry->d_name;
        if (inner != "." && inner != "..") names.push_back(inner);
    }
    bool ok = depth < kDeepest;
    for (const std::string& inner : names) ok = ok && removeAt(dirfd(dir), inner, depth + 1);
    closedir(dir);
    return ok && unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

std::vector<DamagedState::Entry> DamagedState::find() {
    Walk w;
    w.root = MachineRoot::path();
    if (w.root.empty()) return w.found;
    const int fd = ::open(w.root.c_str(), kFolderFlags);
    if (fd >= 0) walk(w, fd, "", 0);
    return w.found;
}

bool DamagedState::clear(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (!MachineRoot::contains(path) || slash == std::string::npos) {
        errno = EPERM;
        return false;
    }
    const int parent = MachineRoot::openFolder(path.substr(0, slash));
    if (parent < 0) return false;
    const bool removed = removeAt(parent, path.substr(slash + 1), 0);
    const int error = errno;
    close(parent);
    errno = error;
    return removed;
}

}  // namespace platform
