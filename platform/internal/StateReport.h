#pragma once

#include <string>

namespace platform {

// The layer's own one-line reports about the machine's state (a refused machine root, a corrupt record): to the
// receiver that setReportReceiver (platform/Host.h) set, else to standard error after "duzAviv: ".
class StateReport {
public:
    static void tell(const std::string& line);
};

}  // namespace platform
