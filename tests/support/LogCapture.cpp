#include "LogCapture.h"

#include <algorithm>

namespace testing_support {

LogCapture::LogCapture(zol::LOGGER_PRIORITY threshold) : previous_(zol::LogFactory::getPriority()) {
    zol::LogFactory::setSink(&LogCapture::receive, this);
    zol::LogFactory::setPriority(threshold);
}

LogCapture::~LogCapture() {
    zol::LogFactory::setSink(nullptr, nullptr);
    zol::LogFactory::setPriority(previous_);
}

void LogCapture::receive(void* context, const zol::Logger& logger, zol::Int32 priority, const zol::String& message) {
    auto* self = static_cast<LogCapture*>(context);
    const std::string whole = message.getUTF8String().c_str();
    const std::size_t blank = whole.find(' ');
    Entry entry{logger.getCategory().getUTF8String().c_str(), priority, whole.substr(0, blank),
                blank == std::string::npos ? std::string() : whole.substr(blank + 1)};
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->entries_.push_back(std::move(entry));
}

std::vector<LogCapture::Entry> LogCapture::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<std::string> LogCapture::texts(const std::string& category, int priority) const {
    std::vector<std::string> found;
    for (const Entry& entry : entries())
        if (entry.category == category && entry.priority == priority) found.push_back(entry.text);
    return found;
}

bool LogCapture::contains(const std::string& category, int priority, const std::string& text) const {
    const std::vector<std::string> all = texts(category, priority);
    return std::find(all.begin(), all.end(), text) != all.end();
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

}  // namespace testing_support
