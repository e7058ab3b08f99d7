#pragma once

#include <string>

#include "platform/internal/MachineIdentity.h"

namespace platform {

// The machine root's "identity" file, which the testing library makes the machine's identity: tests write it to play
// any Windows. Read afresh at every query; without the file the machine is the host.
struct MachineIdentityFile {
    // The file, or the host when there is none. A file that cannot be parsed is told on stderr and the host is
    // used; when error is given, it receives the reason instead ("" when the identity is sound).
    static MachineIdentity read(std::string* error);
    // Writes the file, replacing it in one step; false when there is no usable machine root.
    static bool write(const MachineIdentity& identity);
    // Removes the file, so the machine is the host again.
    static bool clear();

    // The file's text: lines "key=value" for major, distribution, architecture and wow64.
    static std::string toText(const MachineIdentity& identity);
    // Keys that are missing keep the host's value; false with the reason for an unknown key or value.
    static bool fromText(const std::string& text, MachineIdentity* identity, std::string* error);
};

}  // namespace platform
