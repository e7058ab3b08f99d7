#pragma once

#include <limits.h>

#include <cstddef>

namespace duzaviv {

// Standard output and error as streams whose writes wait on their descriptor beside a stop signal: a command whose
// output nobody reads still ends on Ctrl-C or SIGTERM, dropping what its reader never took, instead of blocking in a
// write for ever. Files and devices that never make a writer wait are written as they were.
class StandardStreams {
public:
    // Once the descriptor is ready, a pipe takes this much without making the writer wait.
    static constexpr std::size_t kReadyWrite = PIPE_BUF;

    // Call once, after SignalFlag::install() and before anything is written.
    static void install();
    // Whether a write to the descriptor can make the writer wait for a reader: pipes, sockets and terminals.
    static bool mayWait(int descriptor);
};

}  // namespace duzaviv
