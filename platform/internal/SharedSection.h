#pragma once

#include "platform/Types.h"

namespace platform {

// The one 32-bit value of the library's shared data section: the same storage in every process of the machine that
// calls this (the file "shared/section" under the machine root, mapped by each), 0 for a process that maps it while
// no other process has it mapped. Change it only with the Interlocked functions. Null when the section cannot be
// used (no machine root, a file that is not a section, no descriptor left): the last error and a line on stderr
// tell why. The file is checked at every call, so a section cut short under the process is refused, not touched.
volatile LONG* SharedSectionValue();

// Places that the kernel gives back when the process holding them ends, however it ends: each one is a lock on one
// byte of the section file, held by this process's open description of it. Callers that change which places are
// held serialise among themselves; counting needs no lock.
class SectionPlaces {
public:
    // A free place, now held by this process; -1 with the last error set when none can be had.
    static int take();
    static void give(int place);
    // The places held by living processes, this one's included; -1 with the last error set on failure.
    static LONG living();

    // While an install is marked, every process sees that a living process installs.
    static bool beginInstall();
    static void endInstall();
    static bool othersInstalling();
};

}  // namespace platform
