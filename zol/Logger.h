#pragma once

#include "zol/Export.h"
#include "zol/LoggerStream.h"
#include "zol/String.h"
#include "zol/Types.h"

namespace zol {

// Message priorities: a message of priority p is built only when both thresholds are at most p.
enum LOGGER_PRIORITY : Int32 {
    PRIORITY_TRACE = 0,
    PRIORITY_DETAIL = 1,
    PRIORITY_INFO = 2,
    PRIORITY_WARNING = 3,
    PRIORITY_FAILURE = 4,
    PRIORITY_FATAL = 5,
    PRIORITY_OFF = 6
};

// One log category; every logger of a category is the same object for the life of the process.
class ZOL_API Logger {
public:
    explicit Logger(const char* category) : category_(category) {}

    const String& getCategory() const { return category_; }
    Int32 getThreshold() const { return threshold_; }
    void setThreshold(Int32 threshold) { threshold_ = threshold; }

    bool log(Int32 priority, const LoggerStream& message);

private:
    String category_;
    // Each category passes everything by default; the global threshold decides.
    Int32 threshold_ = PRIORITY_TRACE;
};

}  // namespace zol
