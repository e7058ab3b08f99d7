#include "zol/OperatingSystem.h"

#include "platform/internal/MachineIdentity.h"

namespace zol {

namespace {

const OperatingSystemMajorVersion& majorOf(platform::MachineIdentity::Major major) {
    using Major = platform::MachineIdentity::Major;
    switch (major) {
    case Major::Windows2000: return OperatingSystemMajorVersion::WIN_2000();
    case Major::WindowsXP: return OperatingSystemMajorVersion::WIN_XP();
    case Major::WindowsServer2003: return OperatingSystemMajorVersion::WIN_SERVER_2003();
    case Major::WindowsVista: return OperatingSystemMajorVersion::WIN_VISTA();
    case Major::Windows7: return OperatingSystemMajorVersion::WIN_7();
    case Major::None: break;
    }
    return OperatingSystemMajorVersion::UNKNOWN();
}

const OperatingSystemArchitecture& architectureOf(platform::MachineIdentity::Architecture architecture) {
    using Architecture = platform::MachineIdentity::Architecture;
    switch (architecture) {
    case Architecture::X86_32: return OperatingSystemArchitecture::X86_32();
    case Architecture::X86_64: return OperatingSystemArchitecture::X86_64();
    case Architecture::Unknown: break;
    }
    return OperatingSystemArchitecture::UNKNOWN();
}

}  // namespace

OperatingSystem OperatingSystem::getCurrentOperatingSystem() {
    const platform::MachineIdentity identity = platform::MachineIdentity::current();
    const bool pe = identity.distribution == platform::MachineIdentity::Distribution::WindowsPE;
    return OperatingSystem(majorOf(identity.major),
                           pe ? OperatingSystemDistribution::WIN_PE() : OperatingSystemDistribution::STANDARD(),
                           architectureOf(identity.architecture));
}

}  // namespace zol
