#pragma once

namespace duzaviv {

// Ctrl-C and SIGTERM as a flag that the command's loops look at between steps, and a wait that ends early when it
// is raised. The handler only sets the flag and writes one byte to a pipe, both safe in a signal handler.
class SignalFlag {
public:
    // Installs the handlers for SIGINT and SIGTERM; safe to call more than once.
    static void install();
    static bool raised();
    // Waits up to milliseconds; true when a signal came before or during the wait.
    static bool waitFor(unsigned int milliseconds);
};

}  // namespace duzaviv
