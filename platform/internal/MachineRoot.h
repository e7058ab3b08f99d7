#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace platform {

// The directory that holds all machine-wide state: $DUZAVIV_MACHINE, or a default that suits a system-wide install
// for root and a per-user state directory otherwise. Created owner-only on first use; a root owned by another user or
// writable by group or others is refused, and so is one inside a folder that someone else could change (owned by
// another user than us or the system's owner, or writable by group or others without the sticky bit). The checks are
// made at every call, except that for a caller who is not the system's owner the folders of the system's owner from
// "/" down are looked at once: only their owner could change them. Re-read whenever DUZAVIV_MACHINE changes, so a
// test can switch roots.
//
// Every file under the root is reached from the root's own directory without following a link anywhere on the way
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or openat with O_NOFOLLOW one folder at a time where the
// kernel lacks openat2), and every folder on the way must pass the root's own test; files are created owner-only.
class MachineRoot {
public:
    // The root's absolute path, or "" when it is refused or cannot be made (then why() tells the reason).
    static std::string path();
    static std::string why();

    // root + "/" + relative, with the parent folders created owner-only and checked; "" when there is no usable
    // root or a folder on the way is refused (errno tells; ELOOP for a link).
    static std::string file(const std::string& relative);

    // For host paths under the current root: the rooted forms of open, unlink, rename, stat (of the name itself,
    // never of a link's target), mkdir -p and opendir (an O_DIRECTORY descriptor). Paths outside the root get the
    // plain calls. Failures return -1 or false with errno set, as the calls themselves do.
    static int open(const std::string& host, int flags, mode_t mode = S_IRUSR | S_IWUSR);
    static bool unlink(const std::string& host);
    static bool rename(const std::string& from, const std::string& to);
    static bool stat(const std::string& host, struct stat* info);
    static bool makeFolder(const std::string& host);
    static int openFolder(const std::string& host);
    // Whether a host path lies under the current root.
    static bool contains(const std::string& host);
};

}  // namespace platform
