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

// What a test asks of one service through the machine root: the settings of its behaviour file (see
// ServiceBehaviour.cpp for the format). A missing file is the default: starts and stops at once.
struct ServiceBehaviour {
    PendingPhase start;
    DWORD startOutcome = 0;  // the state a start ends in: SERVICE_RUNNING unless the file says "stopped"
    PendingPhase stop;
    bool refusesStop = false;

    // False with *problem set when the file exists but cannot be read or holds a malformed line.
    static bool read(const std::string& path, ServiceBehaviour* out, std::string* problem);
};

}  // namespace platform
