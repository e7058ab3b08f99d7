#include "MeasuredChild.h"

#include <fcntl.h>
#include <unistd.h>

#include "CpuPair.h"

namespace bench_support {
namespace {

constexpr int kNoOutput = -1;

pid_t start(const std::string& ns, const std::vector<std::string>& argv, int output, const std::string& path) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const testing_support::CpuPair::Pin pin(testing_support::CpuPair::Role::Measured);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(output == kNoOutput ? file : output, STDOUT_FILENO);
    dup2(file, STDERR_FILENO);
    std::vector<std::string> full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> pointers;
    for (std::string& word : full) pointers.push_back(&word[0]);
    pointers.push_back(nullptr);
    execvp(pointers[0], pointers.data());
    _exit(127);
}

}  // namespace

pid_t startMeasured(const std::string& ns, const std::vector<std::string>& argv, int output,
                    const std::string& messagesPath) {
    return start(ns, argv, output, messagesPath);
}

pid_t startMeasured(const std::string& ns, const std::vector<std::string>& argv, const std::string& logPath) {
    return start(ns, argv, kNoOutput, logPath);
}

}  // namespace bench_support
