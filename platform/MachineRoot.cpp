#include "platform/internal/MachineRoot.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace platform {
namespace {

constexpr const char* kRootVariable = "DUZAVIV_MACHINE";
constexpr const char* kSystemRoot = "/var/lib/duzaviv";
constexpr const char* kUserStateFolder = "/.local/state";
constexpr const char* kRootName = "/duzaviv";
constexpr mode_t kOwnerOnly = S_IRWXU;

struct State {
    std::mutex mutex;
    std::string why;
    // (root, reason) pairs already told on stderr.
    std::set<std::string> told;
};

State& state() {
    static State* instance = new State;
    return *instance;
}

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

// mkdir -p; missing folders are made owner-only. False with errno set when one cannot be made.
bool makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), kOwnerOnly) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// "" when the folder is a safe root, else why it is not.
std::string unsafeBecause(const std::string& root) {
    struct stat info {};
    if (stat(root.c_str(), &info) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return "is not a directory";
    if (info.st_uid != geteuid())
        return "is owned by another user (uid " + std::to_string(info.st_uid) + ", we are " +
               std::to_string(geteuid()) + ")";
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return "is writable by group or others";
    return "";
}

void tellOnce(State& s, const std::string& root, const std::string& reason) {
    if (!s.told.insert(root + "\n" + reason).second) return;
    std::fprintf(stderr, "duzAviv: refusing the machine root %s: it %s\n", root.c_str(), reason.c_str());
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
    if (stat(root.c_str(), &info) != 0 && !makeFolders(root)) {
        s.why = root + " cannot be created: " + std::strerror(errno);
        tellOnce(s, root, std::string("cannot be created: ") + std::strerror(errno));
        return "";
    }
    const std::string reason = unsafeBecause(root);
    if (!reason.empty()) {
        s.why = root + " " + reason;
        tellOnce(s, root, reason);
        return "";
    }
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
    const std::size_t slash = whole.rfind('/');
    if (slash > root.size() && !makeFolders(whole.substr(0, slash))) return "";
    return whole;
}

}  // namespace platform
