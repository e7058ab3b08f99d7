#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "zol/LogFactory.h"

namespace testing_support {

// Collects every log message while it lives, with the global threshold set to the given priority.
class LogCapture {
public:
    struct Entry {
        std::string category;
        int priority;
        std::string sourceLine;  // the leading line number of the message
        std::string text;        // the message after the line number
    };

    explicit LogCapture(zol::LOGGER_PRIORITY threshold = zol::PRIORITY_TRACE);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> entries() const;
    // Texts logged in the category at the priority, in order.
    std::vector<std::string> texts(const std::string& category, int priority) const;
    bool contains(const std::string& category, int priority, const std::string& text) const;
    void clear();

private:
    static void receive(void* context, const zol::Logger& logger, zol::Int32 priority, const zol::String& message);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    zol::LOGGER_PRIORITY previous_;
};

}  // namespace testing_support
