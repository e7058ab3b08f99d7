#include "platform/internal/MachineRoot.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/internal/StateReport.h"

namespace platform {
namespace {

constexpr const char* kRootVariable = "DUZAVIV_MACHINE";
constexpr const char* kSystemRoot = "/var/lib/duzaviv";
constexpr const char* kUserStateFolder = "/.local/state";
constexpr const char* kRootName = "/duzaviv";
constexpr mode_t kOwnerOnly = S_IRWXU;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr unsigned long long kBeneathWithoutLinks = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;

// The root's directory, held open while it is the current root; every rooted call starts from it.
struct RootFolder {
    std::string path;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    ~RootFolder() {
        if (fd >= 0) close(fd);
    }
};

struct State {
    std::mutex mutex;
    std::string why;
    // (root, reason) pairs already told on stderr.
    std::set<std::string> told;
    std::shared_ptr<RootFolder> folder;
    // Folders under folder that passed the check, relative to it; openat2 alone reaches files in them.
    std::set<std::string> checked;
    // The folders that hold the root, from its parent up to "/", as they really are (links resolved), for the root
    // named rootOfParents.
    std::string rootOfParents;
    std::vector<std::string> parents;
    // How many of parents, counted from "/", are owned by the system's owner and passed the check while we are
    // someone else: nobody we could meet can change them or their names, so they are not walked again.
    std::size_t steadyParents = 0;
};

State& state() {
    static State* instance = new State;
    return *instance;
}

std::atomic<bool> kernelHasOpenat2{true};

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return home;
    const passwd* entry = getpwuid(geteuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string defaultRoot() {
    if (geteuid() == 0) return kSystemRoot;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + kRootName;
    const std::string home = homeFolder();
    return home.empty() ? "" : home + kUserStateFolder + kRootName;
}

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer)) return "";
    return std::string(buffer) + "/" + path;
}

// mkdir -p for the root itself; missing folders are made owner-only. False with errno set when one cannot be made.
bool makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), kOwnerOnly) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// "" when a folder with this status is safe to keep machine state in, else why it is not.
std::string unsafeFolderBecause(const struct stat& info, uid_t caller) {
    if (!S_ISDIR(info.st_mode)) return "is not a directory";
    if (info.st_uid != caller)
        return "is owned by another user (uid " + std::to_string(info.st_uid) + ", we are " +
               std::to_string(caller) + ")";
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return "is writable by group or others";
    return "";
}

std::string unsafeBecause(const std::string& root, struct stat* info, uid_t caller) {
    if (::stat(root.c_str(), info) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    return unsafeFolderBecause(*info, caller);
}

// The folders that hold the real root, nearest first.
std::vector<std::string> parentsOf(const std::string& root) {
    std::vector<std::string> parents;
    char real[PATH_MAX];
    if (!realpath(root.c_str(), real)) return parents;
    std::string path = real;
    while (path.size() > 1) {
        const std::size_t slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
        parents.push_back(path);
    }
    return parents;
}

// "" when nobody but us (and the system's owner) can change what a folder holds; a sticky folder such as /tmp lets
// others add names but not replace ours.
std::string unsafeParentBecause(const std::string& folder, const struct stat& info, uid_t caller) {
    if (info.st_uid != 0 && info.st_uid != caller)
        return "lies in " + folder + ", which is owned by another user (uid " + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
        return "lies in " + folder + ", which is writable by group or others and not sticky";
    return "";
}

// With the state held: why a folder that holds the root lets others replace it, else "". A folder of the system's
// owner can be changed only by that owner, and its names only by that owner too (a sticky bit keeps others to their
// own names), so for any other caller such folders from "/" down stay as they were seen. The caller's own folders,
// and every folder when the caller is the system's owner, are looked at anew each time.
std::string unsafeParentsBecause(State& s, const std::string& root, uid_t caller) {
    if (s.rootOfParents != root) {
        s.parents = parentsOf(root);
        s.rootOfParents = root;
        s.steadyParents = 0;
    }
    const std::size_t changeable = s.parents.size() - s.steadyParents;
    std::vector<bool> ownedBySystem(changeable);
    for (std::size_t i = 0; i < changeable; ++i) {
        const std::string& folder = s.parents[i];
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) return "lies in " + folder + ", which cannot be read: " + std::strerror(errno);
        const std::string reason = unsafeParentBecause(folder, info, caller);
        if (!reason.empty()) return reason;
        ownedBySystem[i] = info.st_uid == 0;
    }
    if (caller == 0) return "";
    while (s.steadyParents < s.parents.size() && ownedBySystem[s.parents.size() - 1 - s.steadyParents])
        ++s.steadyParents;
    return "";
}

// For a root not made yet: why the folder it would be made in lets others replace it, else "". The nearest folder
// on its path that exists is judged with all that hold it, so nothing is made where it could not be kept.
std::string unsafePlaceBecause(const std::string& root) {
    std::string existing = root;
    struct stat info {};
    while (existing.size() > 1 && ::stat(existing.c_str(), &info) != 0) {
        const std::size_t slash = existing.rfind('/');
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
    if (::stat(existing.c_str(), &info) != 0) return "";
    const uid_t caller = geteuid();
    std::string reason = unsafeParentBecause(existing, info, caller);
    for (const std::string& folder : parentsOf(existing)) {
        if (!reason.empty()) break;
        if (::stat(folder.c_str(), &info) == 0) reason = unsafeParentBecause(folder, info, caller);
    }
    return reason;
}

void tellOnce(State& s, const std::string& root, const std::string& reason) {
    if (!s.told.insert(root + "\n" + reason).second) return;
    StateReport::tell("refusing the machine root " + root + ": it " + reason);
}

// With the state held: the open directory of the root just checked, opened anew when the root changed.
void keepFolder(State& s, const std::string& root, const struct stat& info) {
    if (s.folder && s.folder->path == root && s.folder->device == info.st_dev && s.folder->inode == info.st_ino) return;
    auto folder = std::make_shared<RootFolder>();
    folder->path = root;
    folder->fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat opened {};
    if (folder->fd >= 0 && fstat(folder->fd, &opened) == 0) {
        folder->device = opened.st_dev;
        folder->inode = opened.st_ino;
    }
    s.folder = folder;
    s.checked.clear();
}

// A host path split into the folders under the root and the last name; false when it is not under the root.
struct Rooted {
    std::shared_ptr<RootFolder> root;
    std::vector<std::string> folders;
    std::string leaf;
    std::string folderPath() const {
        std::string joined;
        for (const std::string& folder : folders) joined += (joined.empty() ? "" : "/") + folder;
        return joined;
    }
};

// root is the current root as MachineRoot::path() gave it for this call.
bool splitUnderRoot(const std::string& root, const std::string& host, Rooted* out) {
    if (root.empty() || host.size() <= root.size() + 1 || host.compare(0, root.size(), root) != 0 ||
        host[root.size()] != '/')
        return false;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.mutex);
        out->root = s.folder;
    }
    if (!out->root || out->root->fd < 0 || out->root->path != root) return false;
    std::vector<std::string> parts;
    std::string last;
    for (std::size_t begin = root.size() + 1; begin <= host.size();) {
        std::size_t end = host.find('/', begin);
        if (end == std::string::npos) end = host.size();
        last = host.substr(begin, end - begin);
        begin = end + 1;
        if (last != "..") {
            if (!last.empty() && last != ".") parts.push_back(last);
            continue;
        }
        // Taken lexically: a path that climbs above the root is not under it.
        if (parts.empty()) return false;
        parts.pop_back();
    }
    if (parts.empty()) return false;
    // "folder/." and "folder/" name the folder itself, whose parts are all folders.
    out->leaf = last.empty() || last == "." || last == ".." ? "." : parts.back();
    if (out->leaf != ".") parts.pop_back();
    out->folders = parts;
    return true;
}

bool isChecked(const std::shared_ptr<RootFolder>& root, const std::string& folder) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.folder == root && s.checked.count(folder) != 0;
}

void markChecked(const std::shared_ptr<RootFolder>& root, const std::string& folder) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.folder == root) s.checked.insert(folder);
}

void forget(const std::shared_ptr<RootFolder>& root, const std::string& folder) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.folder == root) s.checked.erase(folder);
}

// A descriptor that owns itself, or borrows the root's.
class Folder {
public:
    Folder() = default;
    Folder(int fd, bool owned) : fd_(fd), owned_(owned) {}
    Folder(Folder&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.fd_ = -1; }
    Folder& operator=(Folder&& other) noexcept {
        std::swap(fd_, other.fd_);
        std::swap(owned_, other.owned_);
        return *this;
    }
    ~Folder() {
        if (owned_ && fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }
    int release() {
        const int fd = owned_ ? fd_ : fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (owned_) fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
    bool owned_ = false;
};

bool badName(const std::string& name) { return name == ".." || name == "."; }

// One folder down from parent, made owner-only when missing and create is set; refused (EPERM) when it is not ours
// alone, ELOOP when it is a link.
int stepInto(int parent, const std::string& name, bool create) {
    if (badName(name)) {
        errno = EPERM;
        return -1;
    }
    int fd = openat(parent, name.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT && create) {
        if (mkdirat(parent, name.c_str(), kOwnerOnly) != 0 && errno != EEXIST) return -1;
        fd = openat(parent, name.c_str(), kFolderFlags);
    }
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !unsafeFolderBecause(info, geteuid()).empty()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

long openat2Call(int dirfd, const char* path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = kBeneathWithoutLinks;
    return syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

// The folder that holds r's leaf: reached by openat2 when it passed the check before, else one step at a time.
Folder folderOf(const Rooted& r, bool create) {
    if (r.folders.empty()) return Folder(r.root->fd, false);
    const std::string folder = r.folderPath();
    if (kernelHasOpenat2 && isChecked(r.root, folder)) {
        // One step to the folder, no link on the way; the folder itself is checked again, as the root is each time.
        const long fd = openat2Call(r.root->fd, folder.c_str(), kFolderFlags, 0);
        struct stat info {};
        if (fd >= 0 && fstat(static_cast<int>(fd), &info) == 0 && unsafeFolderBecause(info, geteuid()).empty())
            return Folder(static_cast<int>(fd), true);
        if (fd >= 0) close(static_cast<int>(fd));
        if (fd < 0 && errno == ENOSYS) kernelHasOpenat2 = false;
        forget(r.root, folder);
    }
    Folder current(r.root->fd, false);
    std::string walked;
    for (const std::string& name : r.folders) {
        const int next = stepInto(current.fd(), name, create);
        if (next < 0) return Folder();
        current = Folder(next, true);
        walked += (walked.empty() ? "" : "/") + name;
        markChecked(r.root, walked);
    }
    return current;
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

// "" when a file with this status may hold machine state: a regular file of the root's owner with no other name,
// so that nothing written to it lands anywhere else and nothing read from it can block.
std::string unusableFileBecause(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return std::string("is ") + kindOf(info.st_mode) + ", not a regular file";
    if (info.st_nlink != 1) return "has " + std::to_string(info.st_nlink) + " hard links, not one";
    if (info.st_uid != geteuid()) return "is owned by another user (uid " + std::to_string(info.st_uid) + ")";
    return "";
}

// Tells once per file and reason, and leaves EISDIR for a directory (as opening one to write does) or EUCLEAN.
int refuseFile(const Rooted& r, const std::string& reason, const struct stat& info) {
    State& s = state();
    std::string folder = r.folderPath();
    const std::string host = r.root->path + "/" + (folder.empty() ? "" : folder + "/") + r.leaf;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        if (s.told.insert(host + "\n" + reason).second)
            StateReport::tell("refusing the state file " + host + ": it " + reason);
    }
    errno = S_ISDIR(info.st_mode) ? EISDIR : EUCLEAN;
    return -1;
}

// Opened without blocking and checked before anything is read or written: a FIFO, a device, a hard link or another
// user's file fails at once with EUCLEAN, a directory with EISDIR. O_TRUNC is applied only after the check.
int openRooted(const Rooted& r, int flags, mode_t mode) {
    if (badName(r.leaf)) {
        errno = EPERM;
        return -1;
    }
    const Folder parent = folderOf(r, false);
    if (parent.fd() < 0) return -1;
    struct stat info {};
    if (fstatat(parent.fd(), r.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(info.st_mode)) {
        const std::string reason = unusableFileBecause(info);
        if (!reason.empty()) return refuseFile(r, reason, info);
    }
    const int truncate = flags & O_TRUNC;
    const int fd = openat(parent.fd(), r.leaf.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          mode & S_IRWXU);
    if (fd < 0) return -1;
    const std::string reason = fstat(fd, &info) == 0 ? unusableFileBecause(info) : std::strerror(errno);
    if (!reason.empty()) {
        close(fd);
        return refuseFile(r, reason, info);
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || (truncate && ftruncate(fd, 0) != 0)) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

std::string MachineRoot::path() {
    const char* chosen = std::getenv(kRootVariable);
    const std::string root = absolute(chosen && *chosen ? chosen : defaultRoot());
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (root.empty()) {
        s.why = "no machine root: set DUZAVIV_MACHINE";
        tellOnce(s, "(none)", "cannot be chosen: set DUZAVIV_MACHINE");
        return "";
    }
    struct stat info {};
    const bool existed = ::stat(root.c_str(), &info) == 0;
    const std::string place = existed ? "" : unsafePlaceBecause(root);
    if (!place.empty()) {
        s.why = root + " " + place;
        tellOnce(s, root, place);
        return "";
    }
    if (!existed && !makeFolders(root)) {
        s.why = root + " cannot be created: " + std::strerror(errno);
        tellOnce(s, root, std::string("cannot be created: ") + std::strerror(errno));
        return "";
    }
    const uid_t caller = geteuid();
    std::string reason = existed ? unsafeFolderBecause(info, caller) : unsafeBecause(root, &info, caller);
    if (reason.empty()) reason = unsafeParentsBecause(s, root, caller);
    if (!reason.empty()) {
        s.why = root + " " + reason;
        tellOnce(s, root, reason);
        return "";
    }
    keepFolder(s, root, info);
    s.why.clear();
    return root;
}

std::string MachineRoot::why() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.why;
}

std::string MachineRoot::file(const std::string& relative) {
    const std::string root = path();
    if (root.empty()) return "";
    const std::string whole = root + "/" + relative;
    Rooted r;
    if (!splitUnderRoot(root, whole, &r)) return "";
    if (!r.folders.empty() && folderOf(r, true).fd() < 0) return "";
    return whole;
}

bool MachineRoot::contains(const std::string& host) {
    Rooted r;
    return splitUnderRoot(MachineRoot::path(), host, &r);
}

int MachineRoot::open(const std::string& host, int flags, mode_t mode) {
    Rooted r;
    if (!splitUnderRoot(MachineRoot::path(), host, &r)) return ::open(host.c_str(), flags | O_CLOEXEC, mode);
    return openRooted(r, flags, mode);
}

bool MachineRoot::unlink(const std::string& host) {
    Rooted r;
    if (!splitUnderRoot(MachineRoot::path(), host, &r)) return ::unlink(host.c_str()) == 0;
    const Folder parent = folderOf(r, false);
    return parent.fd() >= 0 && unlinkat(parent.fd(), r.leaf.c_str(), 0) == 0;
}

bool MachineRoot::rename(const std::string& from, const std::string& to) {
    Rooted a;
    Rooted b;
    const std::string root = path();
    const bool rootedFrom = splitUnderRoot(root, from, &a);
    const bool rootedTo = splitUnderRoot(root, to, &b);
    if (!rootedFrom && !rootedTo) return ::rename(from.c_str(), to.c_str()) == 0;
    if (rootedFrom != rootedTo) {
        errno = EXDEV;
        return false;
    }
    const Folder source = folderOf(a, false);
    const Folder target = folderOf(b, false);
    return source.fd() >= 0 && target.fd() >= 0 &&
           renameat(source.fd(), a.leaf.c_str(), target.fd(), b.leaf.c_str()) == 0;
}

bool MachineRoot::stat(const std::string& host, struct stat* info) {
    Rooted r;
    if (!splitUnderRoot(MachineRoot::path(), host, &r)) return ::stat(host.c_str(), info) == 0;
    const Folder parent = folderOf(r, false);
    return parent.fd() >= 0 && fstatat(parent.fd(), r.leaf.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool MachineRoot::makeFolder(const std::string& host) {
    Rooted r;
    if (!splitUnderRoot(MachineRoot::path(), host, &r)) return makeFolders(host);
    if (r.leaf != ".") r.folders.push_back(r.leaf);
    return folderOf(r, true).fd() >= 0;
}

int MachineRoot::openFolder(const std::string& host) {
    Rooted r;
    if (!splitUnderRoot(MachineRoot::path(), host, &r)) return ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r.leaf != ".") r.folders.push_back(r.leaf);
    return folderOf(r, false).release();
}

}  // namespace platform
