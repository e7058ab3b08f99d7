#include "platform/internal/ServiceRecord.h"

#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/Errors.h"
#include "platform/internal/Text.h"

namespace platform {
namespace {

std::string escaped(const std::u16string& text) {
    std::string utf8;
    Text::toUtf8(text, &utf8);
    std::string out;
    for (char c : utf8) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out.push_back(c);
    }
    return out;
}

std::u16string unescaped(const std::string& text) {
    std::string utf8;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            utf8.push_back(text[i] == 'n' ? '\n' : text[i]);
        } else {
            utf8.push_back(text[i]);
        }
    }
    return Text::fromUtf8(utf8);
}

std::uint64_t numberOf(const std::map<std::string, std::string>& fields, const std::string& key) {
    auto found = fields.find(key);
    return found == fields.end() ? 0 : std::strtoull(found->second.c_str(), nullptr, 10);
}

DWORD dwordOf(const std::map<std::string, std::string>& fields, const std::string& key) {
    return static_cast<DWORD>(numberOf(fields, key));
}

bool isPending(DWORD state) { return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING; }

}  // namespace

std::string ServiceRecord::serialize() const {
    std::ostringstream out;
    out << "name=" << escaped(name) << "\n"
        << "display-name=" << escaped(displayName) << "\n"
        << "image-path=" << escaped(imagePath) << "\n"
        << "type=" << type << "\n"
        << "start-type=" << startType << "\n"
        << "error-control=" << errorControl << "\n"
        << "marked-for-deletion=" << (markedForDeletion ? 1 : 0) << "\n"
        << "state=" << state << "\n"
        << "exit-code=" << exitCode << "\n"
        << "checkpoint=" << checkPoint << "\n"
        << "wait-hint=" << waitHint << "\n"
        << "refuses-stop=" << (refusesStop ? 1 : 0) << "\n"
        << "phase-end=" << static_cast<int>(phase.end) << "\n"
        << "phase-length=" << phase.length << "\n"
        << "phase-progress=" << static_cast<int>(phase.progress) << "\n"
        << "phase-interval=" << phase.interval << "\n"
        << "phase-wait-hint=" << phase.waitHint << "\n"
        << "phase-outcome=" << phaseOutcome << "\n"
        << "phase-start=" << phaseStart << "\n"
        << "phase-queries=" << phaseQueries << "\n";
    return out.str();
}

bool ServiceRecord::parse(const std::string& text, ServiceRecord* out) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) return false;
        fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (fields.count("name") == 0 || fields.count("state") == 0) return false;
    ServiceRecord r;
    r.name = unescaped(fields["name"]);
    r.displayName = unescaped(fields["display-name"]);
    r.imagePath = unescaped(fields["image-path"]);
    r.type = dwordOf(fields, "type");
    r.startType = dwordOf(fields, "start-type");
    r.errorControl = dwordOf(fields, "error-control");
    r.markedForDeletion = numberOf(fields, "marked-for-deletion") != 0;
    r.state = dwordOf(fields, "state");
    r.exitCode = dwordOf(fields, "exit-code");
    r.checkPoint = dwordOf(fields, "checkpoint");
    r.waitHint = dwordOf(fields, "wait-hint");
    r.refusesStop = numberOf(fields, "refuses-stop") != 0;
    r.phase.end = static_cast<PendingPhase::End>(numberOf(fields, "phase-end"));
    r.phase.length = numberOf(fields, "phase-length");
    r.phase.progress = static_cast<PendingPhase::Progress>(numberOf(fields, "phase-progress"));
    r.phase.interval = numberOf(fields, "phase-interval");
    r.phase.waitHint = dwordOf(fields, "phase-wait-hint");
    r.phaseOutcome = dwordOf(fields, "phase-outcome");
    r.phaseStart = numberOf(fields, "phase-start");
    r.phaseQueries = numberOf(fields, "phase-queries");
    if (r.state < SERVICE_STOPPED || r.state > SERVICE_PAUSED) return false;
    *out = r;
    return true;
}

void ServiceRecord::begin(DWORD pendingState, const PendingPhase& next, DWORD outcome, std::uint64_t now) {
    state = pendingState;
    phase = next;
    phaseOutcome = outcome;
    phaseStart = now;
    phaseQueries = 0;
    checkPoint = 0;
    waitHint = next.waitHint;
    exitCode = ERROR_SUCCESS;
    advance(now, false);
}

bool ServiceRecord::pending() const { return isPending(state); }

void ServiceRecord::advance(std::uint64_t now, bool statusQuery) {
    if (!isPending(state)) return;
    if (statusQuery) ++phaseQueries;
    const std::uint64_t elapsed = now >= phaseStart ? now - phaseStart : 0;
    bool ended = false;
    switch (phase.end) {
        case PendingPhase::End::Immediately: ended = true; break;
        case PendingPhase::End::Never: break;
        case PendingPhase::End::AfterMilliseconds: ended = elapsed >= phase.length; break;
        // The first <length> queries still see the pending state.
        case PendingPhase::End::AfterQueries: ended = phaseQueries > phase.length; break;
    }
    if (ended) {
        const bool startFailed = state == SERVICE_START_PENDING && phaseOutcome == SERVICE_STOPPED;
        state = phaseOutcome;
        checkPoint = 0;
        waitHint = 0;
        exitCode = startFailed ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
        return;
    }
    switch (phase.progress) {
        case PendingPhase::Progress::None: checkPoint = 0; break;
        case PendingPhase::Progress::PerQuery: checkPoint = static_cast<DWORD>(phaseQueries); break;
        case PendingPhase::Progress::Every: checkPoint = static_cast<DWORD>(elapsed / phase.interval); break;
    }
}

void ServiceRecord::fill(SERVICE_STATUS* status) const {
    status->dwServiceType = type;
    status->dwCurrentState = state;
    status->dwControlsAccepted = state == SERVICE_RUNNING && !refusesStop ? SERVICE_ACCEPT_STOP : 0;
    status->dwWin32ExitCode = exitCode;
    status->dwServiceSpecificExitCode = 0;
    status->dwCheckPoint = checkPoint;
    status->dwWaitHint = waitHint;
}

void ServiceRecord::fill(SERVICE_STATUS_PROCESS* status) const {
    SERVICE_STATUS head{};
    fill(&head);
    status->dwServiceType = head.dwServiceType;
    status->dwCurrentState = head.dwCurrentState;
    status->dwControlsAccepted = head.dwControlsAccepted;
    status->dwWin32ExitCode = head.dwWin32ExitCode;
    status->dwServiceSpecificExitCode = head.dwServiceSpecificExitCode;
    status->dwCheckPoint = head.dwCheckPoint;
    status->dwWaitHint = head.dwWaitHint;
    // Kernel drivers run in no process of their own.
    status->dwProcessId = 0;
    status->dwServiceFlags = 0;
}

}  // namespace platform
