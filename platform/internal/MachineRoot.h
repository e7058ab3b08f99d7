#pragma once

#include <string>

namespace platform {

// The directory that holds all machine-wide state: $DUZAVIV_MACHINE, or a default that suits a system-wide install
// for root and a per-user state directory otherwise. Created owner-only on first use; a root owned by another user or
// writable by group or others is refused. Re-read whenever DUZAVIV_MACHINE changes, so a test can switch roots.
class MachineRoot {
public:
    // The root's absolute path, or "" when it is refused or cannot be made (then why() tells the reason).
    static std::string path();
    static std::string why();

    // root + "/" + relative, with the parent folders created owner-only; "" when there is no usable root.
    static std::string file(const std::string& relative);
};

}  // namespace platform
