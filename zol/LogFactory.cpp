#include "zol/LogFactory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zol/PreservedLastError.h"

namespace zol {

std::atomic<Int32> LogFactory::globalPriority_{LogFactory::kUnset};

namespace {

// Without a setting nothing is logged: a library writes to its program's standard error only when asked to.
constexpr Int32 kDefaultPriority = PRIORITY_OFF;
constexpr char kPriorityVariable[] = "DUZAVIV_LOG_PRIORITY";
constexpr char kFileVariable[] = "DUZAVIV_LOG_FILE";

struct NamedPriority {
    const char* name;
    Int32 priority;
};
constexpr NamedPriority kPriorityNames[] = {
    {"trace", PRIORITY_TRACE},     {"detail", PRIORITY_DETAIL},   {"info", PRIORITY_INFO},
    {"warning", PRIORITY_WARNING}, {"failure", PRIORITY_FAILURE}, {"fatal", PRIORITY_FATAL},
    {"off", PRIORITY_OFF},
};

Int32 parsePriority(const char* text) {
    if (text == nullptr || *text == '\0') return kDefaultPriority;
    for (const NamedPriority& named : kPriorityNames)
        if (std::strcmp(text, named.name) == 0) return named.priority;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (*end != '\0' || number < PRIORITY_TRACE || number > PRIORITY_OFF) return kDefaultPriority;
    return static_cast<Int32>(number);
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Logger>> loggers;
    LogFactory::Sink sink = nullptr;
    void* sinkContext = nullptr;
};

// Never destroyed: loggers must outlive every static object that may log while the process ends.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

void writeLine(const Logger& logger, Int32 priority, const String& message) {
    const std::string line = std::string(logger.getCategory().getUTF8String()) + " [" + std::to_string(priority) +
                             "] " + message.getUTF8String().c_str() + "\n";
    const char* path = std::getenv(kFileVariable);
    FILE* out = (path != nullptr && *path != '\0') ? std::fopen(path, "a") : nullptr;
    std::fwrite(line.data(), 1, line.size(), out != nullptr ? out : stderr);
    if (out != nullptr) std::fclose(out);
}

}  // namespace

Int32 LogFactory::priorityFromEnvironment() {
    const Int32 priority = parsePriority(std::getenv(kPriorityVariable));
    Int32 expected = kUnset;
    globalPriority_.compare_exchange_strong(expected, priority, std::memory_order_relaxed);
    return globalPriority_.load(std::memory_order_relaxed);
}

void LogFactory::createLogger(const char* category, Logger*& logger) {
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    std::unique_ptr<Logger>& slot = all.loggers[category];
    if (!slot) slot.reset(new Logger(category));
    logger = slot.get();
}

Logger* LogFactory::loggerOf(LogCategory& category) {
    Logger* logger = category.logger.load(std::memory_order_acquire);
    if (logger == nullptr) {
        createLogger(category.name, logger);
        category.logger.store(logger, std::memory_order_release);
    }
    return logger;
}

void LogFactory::setSink(Sink sink, void* context) {
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.sink = sink;
    all.sinkContext = context;
}

void LogFactory::deliver(const Logger& logger, Int32 priority, const String& message) {
    const PreservedLastError unchanged;
    Registry& all = registry();
    Sink sink;
    void* context;
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        sink = all.sink;
        context = all.sinkContext;
    }
    if (sink != nullptr)
        sink(context, logger, priority, message);
    else
        writeLine(logger, priority, message);
}

}  // namespace zol
