#pragma once

#include <stdexcept>
#include <string>

namespace duzaviv {

// Exit codes of every command, as ping and arping use them.
constexpr int kExitSuccess = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitFailure = 2;

// A one-line reason to stop, with the exit code it ends the program with; main prints it after "duzaviv: ".
class ToolError : public std::runtime_error {
public:
    ToolError(int exitCode, const std::string& message) : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

// Bad command-line input: the message names the mistake and points to the command's help.
class UsageError : public ToolError {
public:
    UsageError(const std::string& command, const std::string& mistake)
        : ToolError(kExitFailure, mistake + "; see 'duzaviv " + command + (command.empty() ? "" : " ") + "--help'") {}
};

// Thrown where a wait for input ends because Ctrl-C, SIGTERM or SIGHUP came: no error, but the end the user asked
// for. The command catches it to end through its normal path; main ends quietly with success when nothing did.
class StopSignalled : public std::exception {
public:
    const char* what() const noexcept override { return "stopped by a signal"; }
};

}  // namespace duzaviv
