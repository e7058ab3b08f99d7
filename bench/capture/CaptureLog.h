#pragma once

#include <string>

// The kernel's drops a capture reported at its end in the log file it wrote its messages to: "N dropped by kernel"
// (duzaviv) or "N packets dropped by kernel" (tcpdump); 0 when it reported none.
unsigned long long kernelDropsIn(const std::string& log);
