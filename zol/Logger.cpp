#include "zol/Logger.h"

#include "zol/LogFactory.h"

namespace zol {

bool Logger::log(Int32 priority, const LoggerStream& message) {
    LogFactory::deliver(*this, priority, message);
    return true;
}

}  // namespace zol
