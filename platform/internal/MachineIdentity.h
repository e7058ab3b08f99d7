#pragma once

#include <string>

namespace platform {

// What kind of Windows this machine claims to be, kept in the machine root's "identity" file so that tests can play
// any Windows; without the file it is the real host: Linux (no Windows version), the host's architecture, no WOW64.
// The file is read afresh at every query.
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
    // The identity file, or the host when there is none. A file that cannot be parsed is told on stderr and the
    // host is used; when error is given, it receives the reason instead ("" when the identity is sound).
    static MachineIdentity current(std::string* error = nullptr);
    // Writes the file, replacing it in one step; false when there is no usable machine root.
    static bool write(const MachineIdentity& identity);
    // Removes the file, so the machine is the host again.
    static bool clear();

    // The file's text: lines "key=value" for major, distribution, architecture and wow64.
    std::string toText() const;
    // Keys that are missing keep the host's value; false with the reason for an unknown key or value.
    static bool fromText(const std::string& text, MachineIdentity* identity, std::string* error);
};

}  // namespace platform
