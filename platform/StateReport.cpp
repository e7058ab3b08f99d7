/*
 * Hands each line to the receiver set last, or prints it on stderr while none is set.
 */
#include "platform/internal/StateReport.h"

#include <atomic>
#include <cstdio>

#include "platform/Host.h"

namespace platform {

namespace {

std::atomic<ReportReceiver> receiver{nullptr};

}  // namespace

void setReportReceiver(ReportReceiver newReceiver) { receiver.store(newReceiver); }

void StateReport::tell(const std::string& line) {
    // Loaded once, so the pointer tested is the one called even if another thread replaces it
    // meanwhile.
    const ReportReceiver current = receiver.load();
    if (current != nullptr) {
        current(line.c_str());
        return;
    }
    std::fprintf(stderr, "duzAviv: %s\n", line.c_str());
}

}  // namespace platform
