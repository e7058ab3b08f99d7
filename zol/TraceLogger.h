#pragma once

#include "zol/Export.h"
#include "zol/Logger.h"

namespace zol {

// Logs the entry and every exit of a scope at detail priority; does nothing with a null logger.
class ZOL_API TraceLogger {
public:
    TraceLogger(Logger* logger, const char* function, const char* sourceFile, int sourceLine)
        : logger_(logger), function_(function), sourceFile_(sourceFile), sourceLine_(sourceLine) {
        if (logger_ != nullptr) enter();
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
    const char* function_;
    const char* sourceFile_;
    int sourceLine_;
};

}  // namespace zol
