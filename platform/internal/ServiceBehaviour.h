#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace platform {

// How long a service stays in a pending state and how its status moves meanwhile.
struct PendingPhase {
    enum class End { Immediately, Never, AfterMilliseconds, AfterQueries };
    enum class Progress { None, PerQuery, Every };

    End end = End::Immediately;
    std::uint64_t length = 0;  // milliseconds of clock time, or status queries
    Progress progress = Progress::None;
    std::uint64_t interval = 0;  // milliseconds per checkpoint with Progress::Every
    DWORD waitHint = 0;          // milliseconds
};

// How one service answers its starts and stops. The default starts and stops at once; only a source installed by the
// testing library (a behaviour file in the machine root) asks for anything else.
struct ServiceBehaviour {
    PendingPhase start;
    DWORD startOutcome = 0;  // the state a start ends in: SERVICE_RUNNING unless the file says "stopped"
    PendingPhase stop;
    bool refusesStop = false;

    // The behaviour kept at path by the installed source, or the default when there is none. False with *problem
    // set when the source cannot give a behaviour.
    static bool read(const std::string& path, ServiceBehaviour* out, std::string* problem);

    // Where read() asks; only the testing library installs one, when it is loaded.
    using Source = bool (*)(const std::string& path, ServiceBehaviour* out, std::string* problem);
    static void installSource(Source source);
};

}  // namespace platform
