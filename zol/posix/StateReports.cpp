// The Win32 layer's reports about the machine's state go to the log, as the library's own messages do: shown only
// when asked for, so that a program (the tool included) tells its user in its own words.
#include "platform/Host.h"
#include "zol/LogFactory.h"

namespace zol {

namespace {

LogCategory platformLog{"duzAviv.Platform", nullptr};

void logReport(const char* line) { ZOL_LOG(platformLog, PRIORITY_FAILURE, line); }

// Set as the library loads, before any of its connections can meet the machine's state.
const bool kReportsLogged = (platform::setReportReceiver(&logReport), true);

}  // namespace

}  // namespace zol
