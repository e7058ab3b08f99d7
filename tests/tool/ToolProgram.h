#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "Process.h"
#include "TempDir.h"

namespace tool_tests {

// The program with a machine root of its own, as a user would start it.
class ToolProgram {
public:
    static constexpr std::chrono::milliseconds kTimeout{30000};

    explicit ToolProgram(const testing_support::TempDir& directory) : machine_(directory.file("machine")) {}

    std::vector<std::string> command(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {"env", "DUZAVIV_MACHINE=" + machine_, DUZAVIV_TOOL};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }
    testing_support::ProcessResult run(const std::vector<std::string>& arguments) const {
        return testing_support::Process::run(command(arguments), kTimeout);
    }

private:
    std::string machine_;
};

}  // namespace tool_tests
