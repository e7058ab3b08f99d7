#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench_support {

// Starts argv in the network namespace ns on the measured CPU, its standard output into output and its standard
// error into a fresh file messagesPath; the child's process ID (the caller waits for it).
pid_t startMeasured(const std::string& ns, const std::vector<std::string>& argv, int output,
                    const std::string& messagesPath);

// As startMeasured, standard output and error both into a fresh file logPath.
pid_t startMeasured(const std::string& ns, const std::vector<std::string>& argv, const std::string& logPath);

}  // namespace bench_support
