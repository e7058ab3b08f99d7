#pragma once

#include <string>

namespace platform {

// What kind of Windows this machine claims to be: the real host (Linux, no Windows version, the host's architecture,
// no WOW64) unless a source installed by the testing library says otherwise, so that tests can play any Windows.
struct MachineIdentity {
    enum class Major { None, Windows2000, WindowsXP, WindowsServer2003, WindowsVista, Windows7 };
    enum class Distribution { Standard, WindowsPE };
    enum class Architecture { Unknown, X86_32, X86_64 };

    Major major = Major::None;
    Distribution distribution = Distribution::Standard;
    Architecture architecture = Architecture::Unknown;
    // A 32-bit process on 64-bit Windows.
    bool wow64 = false;

    bool operator==(const MachineIdentity& other) const {
        return major == other.major && distribution == other.distribution && architecture == other.architecture &&
               wow64 == other.wow64;
    }

    // The host as it is.
    static MachineIdentity host();
    // What the installed source says, or the host when there is none. When error is given it receives the
    // source's reason for falling back to the host ("" when the identity is sound).
    static MachineIdentity current(std::string* error = nullptr);

    // Where current() asks; only the testing library installs one, when it is loaded.
    using Source = MachineIdentity (*)(std::string* error);
    static void installSource(Source source);
};

}  // namespace platform
