#pragma once

#include "zol/Export.h"
#include "zol/Logger.h"

namespace zol {

// Logs the entry and every exit of a scope at detail priority; does nothing with a null logger.
class ZOL_API TraceLogger {
public:
    // With tracing off (a null logger) only the logger is stored: the rest is read by enter() and leave() alone.
    TraceLogger(Logger* logger, const char* function, const char* sourceFile, int sourceLine) : logger_(logger) {
        if (logger_ == nullptr) return;
        function_ = function;
        sourceFile_ = sourceFile;
        sourceLine_ = sourceLine;
        enter();
    }
    ~TraceLogger() {
        if (logger_ != nullptr) leave();
    }
    TraceLogger(const TraceLogger&) = delete;
    TraceLogger& operator=(const TraceLogger&) = delete;

private:
    void enter();
    void leave();

    Logger* logger_;
    // Set only with a logger.
    const char* function_;
    const char* sourceFile_;
    int sourceLine_;
};

}  // namespace zol
