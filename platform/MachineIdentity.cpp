#include "platform/internal/MachineIdentity.h"

#include <sys/utsname.h>

namespace platform {
namespace {

// Constant-initialised, so a source installed while the testing library loads is never overwritten.
MachineIdentity::Source installedSource = nullptr;

MachineIdentity::Architecture hostArchitecture() {
    utsname system {};
    if (uname(&system) != 0) return MachineIdentity::Architecture::Unknown;
    const std::string machine = system.machine;
    if (machine == "x86_64") return MachineIdentity::Architecture::X86_64;
    if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0)
        return MachineIdentity::Architecture::X86_32;
    return MachineIdentity::Architecture::Unknown;
}

}  // namespace

MachineIdentity MachineIdentity::host() {
    MachineIdentity identity;
    identity.architecture = hostArchitecture();
    return identity;
}

MachineIdentity MachineIdentity::current(std::string* error) {
    if (installedSource) return installedSource(error);
    if (error) error->clear();
    return host();
}

void MachineIdentity::installSource(Source source) { installedSource = source; }

}  // namespace platform
