#pragma once

#include <sys/types.h>

namespace platform {

// Record locks on single bytes of a file, held by an open file description (OFD locks): every thread of the process
// shares them, a conversion between shared and exclusive is atomic, and the kernel drops them when the description's
// last descriptor closes, so a process that dies leaves nothing locked.
class FileLock {
public:
    enum class Mode { Shared, Exclusive };

    // False when another description holds a conflicting lock, or on an error (errno tells).
    static bool tryLock(int fd, off_t byte, Mode mode);
    // Blocks until granted; false only on an error.
    static bool lock(int fd, off_t byte, Mode mode);
    static void unlock(int fd, off_t byte);
};

}  // namespace platform
