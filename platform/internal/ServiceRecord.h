#pragma once

#include <cstdint>
#include <string>

#include "platform/Advapi32.h"
#include "platform/internal/ServiceBehaviour.h"

namespace platform {

// One service of the database: its configuration and its current state, as kept in its record file.
struct ServiceRecord {
    std::u16string name;  // as created; lookups ignore the case of ASCII letters
    std::u16string displayName;
    std::u16string imagePath;
    DWORD type = SERVICE_KERNEL_DRIVER;
    DWORD startType = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    bool markedForDeletion = false;

    DWORD state = SERVICE_STOPPED;
    DWORD exitCode = ERROR_SERVICE_NEVER_STARTED;
    DWORD checkPoint = 0;
    DWORD waitHint = 0;
    bool refusesStop = false;

    // The pending phase in progress (state START_PENDING or STOP_PENDING) and where it leads.
    PendingPhase phase;
    DWORD phaseOutcome = SERVICE_STOPPED;
    std::uint64_t phaseStart = 0;  // clock milliseconds of the process that began it
    std::uint64_t phaseQueries = 0;

    // "key=value" lines; text in UTF-8 with backslash and newline escaped.
    std::string serialize() const;
    static bool parse(const std::string& text, ServiceRecord* out);

    // Enters pendingState under phase, or goes straight to outcome when the phase ends at once.
    void begin(DWORD pendingState, const PendingPhase& phase, DWORD outcome, std::uint64_t now);
    // In START_PENDING or STOP_PENDING, where the clock may move the state on.
    bool pending() const;
    // Brings a pending phase up to now (clock milliseconds); a status query also counts as one query.
    void advance(std::uint64_t now, bool statusQuery);
    void fill(SERVICE_STATUS* status) const;
    void fill(SERVICE_STATUS_PROCESS* status) const;
};

}  // namespace platform
