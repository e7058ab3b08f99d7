// The behaviour file of a service: <root>/services/<KEY>.behaviour, where KEY is the service name in upper case as
// ObjectFileName encodes it (for ZolrNdisuio: services/ZOLRNDISUIO.behaviour). It is read when a start or a stop
// begins. One setting per line, words separated by blanks, '#' to the end of a line is a comment:
//
//   start-pending    none | forever | <ms> | queries <n>   START_PENDING after StartServiceW: not at all (default),
//                                                           for ever, for <ms> of clock time, or for <n> status queries
//   start-wait-hint  <ms>                                   dwWaitHint while start-pending (default 0)
//   start-checkpoint none | per-query | every <ms>          dwCheckPoint while start-pending: stays 0 (default), counts
//                                                           the status queries, or counts the periods of <ms> passed
//   start-outcome    running | stopped                      the state the start ends in (default running); "stopped"
//                                                           with no start-pending makes StartServiceW fail
//   stop-control     accept | refuse                        refuse: SERVICE_CONTROL_STOP fails with
//                                                           ERROR_INVALID_SERVICE_CONTROL (default accept)
//   stop-pending     none | forever | <ms> | queries <n>   STOP_PENDING after the stop control, as for the start
//   stop-wait-hint   <ms>
//   stop-checkpoint  none | per-query | every <ms>
//
// Numbers are decimal. An unknown setting or a malformed value makes the start or stop fail with
// ERROR_INVALID_DATA and a message on stderr, so a mistyped test setup cannot pass unnoticed.
#include "platform/testing/ServiceBehaviourFile.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/Advapi32.h"
#include "platform/setupapi/HostFiles.h"

namespace platform {
namespace {

std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream stream(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

bool number(const std::string& text, std::uint64_t* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    *value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

bool dword(const std::string& text, DWORD* value) {
    std::uint64_t wide = 0;
    if (!number(text, &wide) || wide > 0xFFFFFFFFull) return false;
    *value = static_cast<DWORD>(wide);
    return true;
}

// The words after the key.
bool pendingLength(const std::vector<std::string>& v, PendingPhase* phase) {
    if (v.size() == 1 && v[0] == "none") return phase->end = PendingPhase::End::Immediately, true;
    if (v.size() == 1 && v[0] == "forever") return phase->end = PendingPhase::End::Never, true;
    if (v.size() == 1 && number(v[0], &phase->length)) return phase->end = PendingPhase::End::AfterMilliseconds, true;
    if (v.size() == 2 && v[0] == "queries" && number(v[1], &phase->length))
        return phase->end = PendingPhase::End::AfterQueries, true;
    return false;
}

bool checkpointProgress(const std::vector<std::string>& v, PendingPhase* phase) {
    if (v.size() == 1 && v[0] == "none") return phase->progress = PendingPhase::Progress::None, true;
    if (v.size() == 1 && v[0] == "per-query") return phase->progress = PendingPhase::Progress::PerQuery, true;
    if (v.size() == 2 && v[0] == "every" && number(v[1], &phase->interval) && phase->interval > 0)
        return phase->progress = PendingPhase::Progress::Every, true;
    return false;
}

bool setting(const std::string& key, const std::vector<std::string>& v, ServiceBehaviour* b) {
    const bool single = v.size() == 1;
    if (key == "start-pending") return pendingLength(v, &b->start);
    if (key == "stop-pending") return pendingLength(v, &b->stop);
    if (key == "start-wait-hint") return single && dword(v[0], &b->start.waitHint);
    if (key == "stop-wait-hint") return single && dword(v[0], &b->stop.waitHint);
    if (key == "start-checkpoint") return checkpointProgress(v, &b->start);
    if (key == "stop-checkpoint") return checkpointProgress(v, &b->stop);
    if (key == "start-outcome" && single && (v[0] == "running" || v[0] == "stopped")) {
        b->startOutcome = v[0] == "running" ? SERVICE_RUNNING : SERVICE_STOPPED;
        return true;
    }
    if (key == "stop-control" && single && (v[0] == "accept" || v[0] == "refuse")) {
        b->refusesStop = v[0] == "refuse";
        return true;
    }
    return false;
}

// The testing library's services behave as their files say from the moment it is loaded.
[[maybe_unused]] const bool kInstalled = (ServiceBehaviour::installSource(&ServiceBehaviourFile::read), true);

}  // namespace

bool ServiceBehaviourFile::read(const std::string& path, ServiceBehaviour* out, std::string* problem) {
    *out = ServiceBehaviour{};
    out->startOutcome = SERVICE_RUNNING;
    std::string text;
    if (!HostFiles::read(path, text)) {
        if (errno == ENOENT) return true;
        *problem = path + ": cannot be opened";
        return false;
    }
    std::istringstream file(text);
    int lineNumber = 0;
    for (std::string line; std::getline(file, line);) {
        ++lineNumber;
        std::vector<std::string> words = wordsOf(line);
        if (words.empty()) continue;
        const std::string key = words[0];
        words.erase(words.begin());
        if (!setting(key, words, out)) {
            *problem = path + ":" + std::to_string(lineNumber) + ": cannot use \"" + line + "\"";
            return false;
        }
    }
    if (file.bad()) {
        *problem = path + ": cannot be read";
        return false;
    }
    return true;
}

}  // namespace platform
