/*
 * Locks single bytes of an open file with Linux open-file-description locks. They belong to the
 * open description, not the process, so separate opens within one process exclude each other too.
 */
#include "platform/internal/FileLock.h"

#include <fcntl.h>

#include <cerrno>

namespace platform {
namespace {

bool apply(int fd, off_t byte, short type, int command) {
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = byte;
    request.l_len = 1;
    // l_pid must be 0 for open-file-description locks.
    request.l_pid = 0;
    int result;
    do {
        // A blocking lock can be interrupted by a signal handler; it then simply waits again.
        result = fcntl(fd, command, &request);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

short typeOf(FileLock::Mode mode) { return mode == FileLock::Mode::Shared ? F_RDLCK : F_WRLCK; }

}  // namespace

bool FileLock::tryLock(int fd, off_t byte, Mode mode) { return apply(fd, byte, typeOf(mode), F_OFD_SETLK); }

bool FileLock::lock(int fd, off_t byte, Mode mode) { return apply(fd, byte, typeOf(mode), F_OFD_SETLKW); }

void FileLock::unlock(int fd, off_t byte) { apply(fd, byte, F_UNLCK, F_OFD_SETLK); }

}  // namespace platform
