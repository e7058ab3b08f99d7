#pragma once

#include <atomic>

#include "zol/Export.h"
#include "zol/Logger.h"

namespace zol {

// A category's name and its logger, created on first need.
struct LogCategory {
    const char* name;
    std::atomic<Logger*> logger;
};

class ZOL_API LogFactory {
public:
    // Receives every message that passed both thresholds; the default writes one line to the log output.
    typedef void (*Sink)(void* context, const Logger& logger, Int32 priority, const String& message);

    static LOGGER_PRIORITY getPriority() {
        const Int32 priority = globalPriority_.load(std::memory_order_relaxed);
        return static_cast<LOGGER_PRIORITY>(priority == kUnset ? priorityFromEnvironment() : priority);
    }
    static void setPriority(LOGGER_PRIORITY priority) { globalPriority_.store(priority, std::memory_order_relaxed); }

    // Sets logger to the one logger of that category.
    static void createLogger(const char* category, Logger*& logger);

    static void setSink(Sink sink, void* context);
    static void deliver(const Logger& logger, Int32 priority, const String& message);

    // True when a message of this priority is to be built; creates the category's logger when needed.
    static bool allows(LogCategory& category, Int32 priority) {
        if (getPriority() > priority) return false;
        return loggerOf(category)->getThreshold() <= priority;
    }
    // The logger a scope trace gets: null unless both thresholds allow detail.
    static Logger* traceLogger(LogCategory& category) {
        return allows(category, PRIORITY_DETAIL) ? category.logger.load(std::memory_order_acquire) : nullptr;
    }
    static Logger* loggerOf(LogCategory& category);

private:
    static constexpr Int32 kUnset = -1;
    static Int32 priorityFromEnvironment();
    static std::atomic<Int32> globalPriority_;
};

}  // namespace zol

// Builds and logs a message when both thresholds allow it:
//   ZOL_LOG(logCategory, 4, "Createfile failed. GetLastError: " << GetLastError());
#define ZOL_LOG(category, priority, pieces)                                        \
    do {                                                                           \
        if (::zol::LogFactory::allows((category), (priority))) {                   \
            ::zol::LoggerStream zolLogStream(__LINE__);                            \
            zolLogStream << pieces;                                                \
            ::zol::LogFactory::loggerOf(category)->log((priority), zolLogStream);  \
        }                                                                          \
    } while (0)

// Traces the enclosing scope under the given name.
#define ZOL_TRACE(category, name) \
    ::zol::TraceLogger zolScopeTrace(::zol::LogFactory::traceLogger(category), (name), __FILE__, __LINE__)
