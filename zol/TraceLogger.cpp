#include "zol/TraceLogger.h"

#include "zol/LoggerStream.h"

namespace zol {

void TraceLogger::enter() {
    LoggerStream message(static_cast<unsigned int>(sourceLine_));
    message << "Entering " << function_ << " (" << sourceFile_ << ")";
    logger_->log(PRIORITY_DETAIL, message);
}

void TraceLogger::leave() {
    LoggerStream message(static_cast<unsigned int>(sourceLine_));
    message << "Leaving " << function_;
    logger_->log(PRIORITY_DETAIL, message);
}

}  // namespace zol
